// The HTTP(S) exchange with the server script: one request, its answer
// header checked against the response protocol, its body handed back.
//
// Every exchange builds the object name from the server's folder and the
// caller's query ("connect.php?cmd=...&session=..."), sends it with libcurl
// and closes what it opened (kept-alive connections and the cookie store are
// shared process-wide). When the server says that the session is not logged
// in (12015), the exchange logs in again through g_VesmoSession.pfnRelogin
// and repeats the request, at most three attempts in all; threads that meet
// an expired session together cause one login. Safe to call from any thread.
//
// Results: 0 success; minus a network error (12000 and above, see
// NetworkErrorFromCurl); minus the HTTP status when it is not 200; minus
// the server's error number; -12015 when the session stays unrenewed; -13
// for an answer that makes no sense; -122 for a header over 8192 bytes;
// -123 for a query that does not fit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "startup/diag.h"

inline constexpr size_t kMaxHeaderBytes = 8192;

// The read exchange (GET). Out-values are optional and set to empty first:
// the body as text (UTF-8), as raw bytes, and its length in bytes.
[[nodiscard]] int InetSendRequestAndReadData(const std::string& a_szQuery, LogFile* a_pLog,
                                             std::string* a_pText,
                                             std::vector<char>* a_pBytes,
                                             uint32_t* a_pLength);

// The write exchange (POST with the raw block as the body). The answer body
// carries the count of bytes the server wrote, handed back as it came.
[[nodiscard]] int InetSendRequestAndWriteData(const std::string& a_szQuery, LogFile* a_pLog,
                                              const void* a_pData, uint32_t a_nLength,
                                              int32_t* a_pWritten);

// Marks the calling thread as running a login: its exchanges do not start
// another login when the server answers 12015.
class LoginScope {
 public:
  LoginScope();
  ~LoginScope();
  LoginScope(const LoginScope&) = delete;
  LoginScope& operator=(const LoginScope&) = delete;

 private:
  bool m_bOuter;
};

// Drops the kept-alive connections and the cookies (at shutdown, and between
// tests). Only while no exchange runs.
void InetResetConnections();
