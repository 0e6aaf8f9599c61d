// A minimal HTTP server for tests that need answers the trial server never
// gives (odd headers, wrong counts, huge headers): every request on
// 127.0.0.1 gets the same canned answer, and the connection is closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class CannedServer {
 public:
  // a_szAnswer is sent verbatim (status line, headers, blank line, body).
  explicit CannedServer(std::string a_szAnswer);
  ~CannedServer();
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  uint16_t Port() const { return m_nPort; }
  int Requests() const { return m_nRequests; }

 private:
  void Serve();
  std::string m_szAnswer;
  int m_nListen = -1;
  uint16_t m_nPort = 0;
  std::atomic<bool> m_bStop{false};
  std::atomic<int> m_nRequests{0};
  std::thread m_thread;
};

// "HTTP/1.1 200 OK" with the protocol's OK lines and the body.
std::string CannedOkAnswer(const std::string& a_szBody, const std::string& a_szExtraHeaders = "");
