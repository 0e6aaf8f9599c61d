// A small HTTP server for tests that need answers the trial server never
// gives (odd headers, wrong counts, huge headers): it serves one request per
// connection on 127.0.0.1, records the request, sends the answer the test's
// function makes for it (verbatim) and closes the connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RecordedRequest {
  std::string method;  // GET, POST
  std::string target;  // "/connect.php?cmd=..."
  std::string body;
};

class ScriptedServer {
 public:
  using Answerer = std::function<std::string(const RecordedRequest&)>;
  explicit ScriptedServer(Answerer answer);
  // Every request gets the same answer.
  explicit ScriptedServer(const std::string& answer)
      : ScriptedServer([answer](const RecordedRequest&) { return answer; }) {}
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  uint16_t port() const { return port_; }
  std::vector<RecordedRequest> requests() const;

 private:
  void serve();
  void answer_one(int fd);

  Answerer answer_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;  // guards requests_
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

// A complete answer of the server script: status 200, the protocol's lines
// (response "OK" or "ERROR <n> <text>", the session text, extra header lines
// ending in CR LF) and the body.
std::string protocol_answer(const std::string& response, const std::string& session,
                            const std::string& body, const std::string& extra_headers = "");
