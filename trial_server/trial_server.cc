// The HTTP side of the trial server: routing, sessions and the login proof,
// the command dispatch over the store, fault injection and the request log.
// This is the only file of the server that includes httplib.h.
#include "trial_server/trial_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>

#include "base/text.h"
#include "trial_server/trial_query.h"
#include "trial_server/trial_store.h"

namespace {

constexpr size_t kMaxBodyBytes = 16u * 1024 * 1024;  // larger request bodies are refused
constexpr size_t kMaxLoginBodyBytes = 4096;
constexpr uint64_t kInlineReadBytes = 256 * 1024;  // larger reads are streamed
constexpr size_t kStreamChunkBytes = 256 * 1024;
constexpr size_t kMaxSessions = 100000;
constexpr size_t kMaxErrorTextBytes = 300;
constexpr const char* kCookieName = "VESMOSESSID";
constexpr const char* kTextType = "text/plain; charset=utf-8";

struct SessionRecord {
  bool bLoggedIn = false;
  std::string szLogin;
  int64_t nLastUsed = 0;  // server clock, seconds
};

}  // namespace

struct TrialServer {
  TrialServerOptions options;
  TrialStore store;
  std::unique_ptr<httplib::Server> pHttp;
  std::thread listenThread;
  uint16_t nPort = 0;
  bool bTls = false;
  std::string szScriptPath;                     // "/connect.php" or "/prefix/connect.php"
  std::map<std::string, std::string> userKeys;  // login -> SHA-1 of the password, 40 hex digits
  std::chrono::steady_clock::time_point tStart = std::chrono::steady_clock::now();

  std::mutex sessionMutex;  // guards sessions
  std::unordered_map<std::string, SessionRecord> sessions;

  std::mutex faultMutex;  // guards faults and rng
  TrialFaults faults;
  std::mt19937_64 rng;

  std::mutex logMutex;  // guards log and pLogFile
  std::deque<TrialLogRecord> log;
  std::unique_ptr<FILE, int (*)(FILE*)> pLogFile{nullptr, &std::fclose};

  std::mutex stopMutex;            // guards the two flags
  std::condition_variable stopCv;  // wakes slow-fault delays at stop
  bool bStopping = false;
  bool bStopped = false;
};

namespace {

// ---------------------------------------------------------------- helpers

int64_t NowSeconds(const TrialServer& a_server) {
  if (a_server.options.fnNowSeconds) return a_server.options.fnNowSeconds();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Sha1Hex(const std::string& a_szText) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int nLen = 0;
  if (EVP_Digest(a_szText.data(), a_szText.size(), digest, &nLen, EVP_sha1(), nullptr) != 1) {
    return std::string();
  }
  std::string szHex;
  for (unsigned int i = 0; i < nLen; ++i) szHex += hv::format("%02X", digest[i]);
  return szHex;
}

std::string RandomSessionText() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
    // Without the system's generator fall back to the library's; the text
    // only has to be unguessable enough for trials.
    std::random_device device;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
  }
  std::string szText;
  for (unsigned char b : bytes) szText += hv::format("%02X", b);
  return szText;
}

// Control characters and bytes that would break a log line become \xNN.
std::string LogEscape(const std::string& a_szText) {
  std::string szOut;
  for (unsigned char c : a_szText) {
    if (c < 0x20 || c == 0x7F || c == '\\') {
      szOut += hv::format("\\x%02X", c);
    } else {
      szOut += static_cast<char>(c);
    }
  }
  return szOut;
}

// The text of an ERROR line: one line, bounded, and never holding "OK" (a
// client looks for "OK" anywhere in the line before it looks for ERROR).
std::string HeaderErrorText(const std::string& a_szText) {
  std::string szOut;
  for (char c : a_szText) {
    unsigned char uc = static_cast<unsigned char>(c);
    szOut += (uc < 0x20 || uc == 0x7F) ? ' ' : c;
  }
  if (szOut.size() > kMaxErrorTextBytes) {
    size_t nCut = kMaxErrorTextBytes;
    while (nCut > 0 && (static_cast<unsigned char>(szOut[nCut]) & 0xC0) == 0x80) --nCut;
    szOut.resize(nCut);
  }
  for (size_t nAt = szOut.find("OK"); nAt != std::string::npos; nAt = szOut.find("OK", nAt)) {
    szOut[nAt + 1] = 'k';
  }
  if (szOut.empty()) szOut = "error";
  return szOut;
}

// Session texts are echoed in a header: only short alphanumeric texts are.
bool IsSafeSessionText(const std::string& a_szText) {
  if (a_szText.empty() || a_szText.size() > 128) return false;
  for (char c : a_szText) {
    bool bAlnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!bAlnum) return false;
  }
  return true;
}

// ---------------------------------------------------------------- log

void LogWrite(TrialServer* a_pServer, TrialLogRecord a_record) {
  a_record.nMillis = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - a_pServer->tStart)
                         .count();
  std::string szLine = TrialLogLine(a_record) + "\n";
  std::lock_guard<std::mutex> lock(a_pServer->logMutex);
  if (a_pServer->pLogFile) {
    std::fwrite(szLine.data(), 1, szLine.size(), a_pServer->pLogFile.get());
    std::fflush(a_pServer->pLogFile.get());
  }
  if (a_pServer->options.nMemoryLogLimit > 0) {
    a_pServer->log.push_back(std::move(a_record));
    while (a_pServer->log.size() > a_pServer->options.nMemoryLogLimit) a_pServer->log.pop_front();
  }
}

// ---------------------------------------------------------------- one request

// Everything one request needs while it is answered.
struct Exchange {
  TrialServer* pServer = nullptr;
  const httplib::Request* pReq = nullptr;
  httplib::Response* pRes = nullptr;
  const httplib::ContentReader* pReader = nullptr;  // POST only
  bool bBodyRead = false;
  std::vector<QueryParam> params;
  std::string szSession;  // session text of this request (for the header)
  TrialLogRecord record;
  bool bLogLater = false;  // a streamed answer logs when it has been sent
};

// Reads the whole request body, keeping at most a_nKeep bytes in *a_pBody.
// Returns false when the body was larger than a_nKeep or did not arrive.
bool ReadBody(Exchange* a_pEx, size_t a_nKeep, std::string* a_pBody) {
  a_pEx->bBodyRead = true;
  uint64_t nTotal = 0;
  bool bOk = true;
  if (a_pEx->pReader) {
    bOk = (*a_pEx->pReader)([&](const char* a_pData, size_t a_nLen) {
      if (nTotal + a_nLen <= a_nKeep && a_pBody) a_pBody->append(a_pData, a_nLen);
      nTotal += a_nLen;
      return true;  // keep reading, so the connection stays in step
    });
  } else {
    nTotal = a_pEx->pReq->body.size();
    if (a_pBody) *a_pBody = a_pEx->pReq->body.substr(0, a_nKeep);
  }
  a_pEx->record.nBytesIn = nTotal;
  return bOk && nTotal <= a_nKeep;
}

// A POST whose body nobody asked for still has its body read, so that the
// next request on the connection starts where it should.
void DrainBody(Exchange* a_pEx) {
  if (!a_pEx->bBodyRead && a_pEx->pReader) (void)ReadBody(a_pEx, 0, nullptr);
}

void SetCommonHeaders(Exchange* a_pEx) {
  a_pEx->pRes->status = 200;
  a_pEx->pRes->set_header("X-Vesmo-Session", a_pEx->szSession);
  a_pEx->pRes->set_header("Cache-Control", "no-cache");
}

void AnswerOk(Exchange* a_pEx, std::string a_szBody, const char* a_szType = kTextType) {
  SetCommonHeaders(a_pEx);
  a_pEx->pRes->set_header("X-Vesmo-Response", "OK");
  a_pEx->record.nBytesOut = a_szBody.size();
  a_pEx->pRes->set_content(a_szBody, a_szType);
  a_pEx->record.szOutcome = "OK";
}

void AnswerError(Exchange* a_pEx, int a_nError, const std::string& a_szText) {
  SetCommonHeaders(a_pEx);
  a_pEx->pRes->set_header("X-Vesmo-Response",
                          hv::format("ERROR %d %s", a_nError, HeaderErrorText(a_szText).c_str()));
  a_pEx->pRes->set_content("", kTextType);
  a_pEx->record.nBytesOut = 0;
  a_pEx->record.szOutcome = hv::format("ERROR %d", a_nError);
}

// Answers a negated store result (r < 0) as an ERROR.
void AnswerStoreError(Exchange* a_pEx, int a_nResult, const std::string& a_szText) {
  AnswerError(a_pEx, -a_nResult, a_szText);
}

// The raw value of a parameter. Result 0, -1 missing, -2 given twice.
int FindParam(const Exchange& a_ex, const char* a_szKey, std::string* a_pRaw) {
  int nFound = 0;
  for (const QueryParam& param : a_ex.params) {
    if (param.szKey != a_szKey) continue;
    if (++nFound > 1) return -2;
    *a_pRaw = param.szRawValue;
  }
  return nFound == 1 ? 0 : -1;
}

int ParamError(int a_nFind, const char* a_szKey, std::string* a_pErrorText) {
  *a_pErrorText =
      hv::format(a_nFind == -2 ? "parameter %s given twice" : "parameter %s missing", a_szKey);
  return -kErrInvalidParameter;
}

// A decoded text parameter (no UTF-8 check).
int TextParam(const Exchange& a_ex, const char* a_szKey, std::string* a_pValue,
              std::string* a_pErrorText) {
  std::string szRaw;
  int nFind = FindParam(a_ex, a_szKey, &szRaw);
  if (nFind != 0) return ParamError(nFind, a_szKey, a_pErrorText);
  if (PercentDecode(szRaw, a_pValue) != 0) {
    *a_pErrorText = hv::format("malformed percent escape in parameter %s", a_szKey);
    return -kErrInvalidParameter;
  }
  return 0;
}

int NumberParam(const Exchange& a_ex, const char* a_szKey, uint32_t* a_pValue,
                std::string* a_pErrorText) {
  std::string szText;
  int r = TextParam(a_ex, a_szKey, &szText, a_pErrorText);
  if (r != 0) return r;
  if (ParseU32Strict(szText, a_pValue) != 0) {
    *a_pErrorText = hv::format("parameter %s is not a number from 0 to 4294967295", a_szKey);
    return -kErrInvalidParameter;
  }
  return 0;
}

// A path parameter: strictly decoded UTF-8, checked, relative to the root.
int PathParam(const Exchange& a_ex, const char* a_szKey, std::string* a_pRel,
              std::string* a_pErrorText) {
  std::string szRaw, szPath;
  int nFind = FindParam(a_ex, a_szKey, &szRaw);
  if (nFind != 0) return ParamError(nFind, a_szKey, a_pErrorText);
  if (PercentDecode(szRaw, &szPath) != 0) {
    *a_pErrorText = hv::format("malformed percent escape in %s", a_szKey);
    return -kErrInvalidName;
  }
  if (!IsValidUtf8(szPath)) {
    *a_pErrorText = hv::format("%s is not valid UTF-8", a_szKey);
    return -kErrInvalidName;
  }
  return StoreCheckPath(szPath, a_pRel, a_pErrorText);
}

// What the log shows as the object: the decoded path, or the handle.
void NoteObject(Exchange* a_pEx) {
  std::string szRaw, szPath, szNew;
  auto decoded = [](const std::string& a_szRaw) {
    std::string szOut;
    return PercentDecode(a_szRaw, &szOut) == 0 ? szOut : a_szRaw;
  };
  if (FindParam(*a_pEx, "path", &szRaw) == 0) {
    szPath = decoded(szRaw);
    if (FindParam(*a_pEx, "pathnew", &szRaw) == 0) szPath += " -> " + decoded(szRaw);
    a_pEx->record.szObject = LogEscape(szPath);
  } else if (FindParam(*a_pEx, "handle", &szRaw) == 0) {
    a_pEx->record.szObject = LogEscape(szRaw);
  }
  if (FindParam(*a_pEx, "pos", &szRaw) == 0) a_pEx->record.szPos = LogEscape(szRaw);
  if (FindParam(*a_pEx, "size", &szRaw) == 0) a_pEx->record.szSize = LogEscape(szRaw);
}

// ---------------------------------------------------------------- sessions

// The session a request names: its cookie when that names a known session,
// else its session= parameter. After a new login a client repeats a request
// whose query still names the old session; its cookie names the new one.
std::string NamedSession(Exchange* a_pEx) {
  std::string szCookieSession;
  const httplib::Request& req = *a_pEx->pReq;
  size_t nCount = req.get_header_value_count("Cookie");
  for (size_t k = 0; k < nCount && szCookieSession.empty(); ++k) {
    std::string szHeader = req.get_header_value("Cookie", k);
    size_t nStart = 0;
    while (nStart < szHeader.size()) {
      size_t nEnd = szHeader.find(';', nStart);
      if (nEnd == std::string::npos) nEnd = szHeader.size();
      std::string szPair = szHeader.substr(nStart, nEnd - nStart);
      nStart = nEnd + 1;
      size_t nFirst = szPair.find_first_not_of(' ');
      if (nFirst == std::string::npos) continue;
      szPair.erase(0, nFirst);
      size_t nEq = szPair.find('=');
      if (nEq != std::string::npos && szPair.compare(0, nEq, kCookieName) == 0) {
        szCookieSession = szPair.substr(nEq + 1);
      }
    }
  }
  std::string szParamSession;
  std::string szRaw;
  if (FindParam(*a_pEx, "session", &szRaw) == 0) {
    if (PercentDecode(szRaw, &szParamSession) != 0) szParamSession.clear();
  }
  if (!szCookieSession.empty()) {
    std::lock_guard<std::mutex> lock(a_pEx->pServer->sessionMutex);
    if (a_pEx->pServer->sessions.count(szCookieSession)) return szCookieSession;
  }
  return szParamSession.empty() ? szCookieSession : szParamSession;
}

// Checks that the session is known, logged in and not idle for too long,
// and marks it used. Result 0 or -12015 with a text.
int CheckSession(TrialServer* a_pServer, const std::string& a_szSession,
                 std::string* a_pErrorText) {
  int64_t nNow = NowSeconds(*a_pServer);
  std::lock_guard<std::mutex> lock(a_pServer->sessionMutex);
  auto it = a_pServer->sessions.find(a_szSession);
  if (it == a_pServer->sessions.end()) {
    *a_pErrorText = "unknown session";
    return -kErrNotLoggedIn;
  }
  if (nNow - it->second.nLastUsed > a_pServer->options.nSessionTtlSeconds) {
    a_pServer->sessions.erase(it);
    *a_pErrorText = "session expired";
    return -kErrNotLoggedIn;
  }
  if (!it->second.bLoggedIn) {
    *a_pErrorText = "not logged in";
    return -kErrNotLoggedIn;
  }
  it->second.nLastUsed = nNow;
  return 0;
}

void LogOutSession(TrialServer* a_pServer, const std::string& a_szSession) {
  std::lock_guard<std::mutex> lock(a_pServer->sessionMutex);
  auto it = a_pServer->sessions.find(a_szSession);
  if (it != a_pServer->sessions.end()) it->second.bLoggedIn = false;
}

void HandleCookie(Exchange* a_pEx) {
  TrialServer* pServer = a_pEx->pServer;
  int64_t nNow = NowSeconds(*pServer);
  std::string szSession = RandomSessionText();
  {
    std::lock_guard<std::mutex> lock(pServer->sessionMutex);
    auto& sessions = pServer->sessions;
    // Forget idle sessions; keep the table bounded even under a flood.
    for (auto it = sessions.begin(); it != sessions.end();) {
      if (nNow - it->second.nLastUsed > pServer->options.nSessionTtlSeconds) {
        it = sessions.erase(it);
      } else {
        ++it;
      }
    }
    if (sessions.size() >= kMaxSessions) {
      auto oldest = sessions.begin();
      for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        if (it->second.nLastUsed < oldest->second.nLastUsed) oldest = it;
      }
      sessions.erase(oldest);
    }
    SessionRecord record;
    record.nLastUsed = nNow;
    sessions.emplace(szSession, record);
  }
  a_pEx->szSession = szSession;
  a_pEx->pRes->set_header("Set-Cookie", std::string(kCookieName) + "=" + szSession + "; Path=/");
  AnswerOk(a_pEx, "");
}

void HandleLogin(Exchange* a_pEx) {
  TrialServer* pServer = a_pEx->pServer;
  if (a_pEx->pReq->method != "POST") {
    AnswerError(a_pEx, kErrInvalidParameter, "cmd=login must be a POST");
    return;
  }
  std::string szBody;
  if (!ReadBody(a_pEx, kMaxLoginBodyBytes, &szBody)) {
    AnswerError(a_pEx, kErrInvalidParameter, "login body too large or incomplete");
    return;
  }
  std::string szText, szRaw;
  uint32_t nMaxHandle = 0;
  if (FindParam(*a_pEx, "maxhandle", &szRaw) != -1 &&
      NumberParam(*a_pEx, "maxhandle", &nMaxHandle, &szText) != 0) {
    AnswerError(a_pEx, kErrInvalidParameter, szText);
    return;
  }
  std::string szLogin, szProof;
  bool bHasLogin = false, bHasProof = false;
  size_t nStart = 0;
  while (nStart < szBody.size()) {
    size_t nEnd = szBody.find('\n', nStart);
    if (nEnd == std::string::npos) nEnd = szBody.size();
    std::string szLine = szBody.substr(nStart, nEnd - nStart);
    nStart = nEnd + 1;
    if (!szLine.empty() && szLine.back() == '\r') szLine.pop_back();
    if (szLine.compare(0, 6, "login=") == 0) {
      szLogin = szLine.substr(6);
      bHasLogin = true;
    } else if (szLine.compare(0, 9, "password=") == 0) {
      szProof = szLine.substr(9);
      bHasProof = true;
    }
  }
  if (!bHasLogin || !bHasProof) {
    AnswerError(a_pEx, kErrInvalidParameter, "login body needs a login= and a password= line");
    return;
  }
  int64_t nNow = NowSeconds(*pServer);
  {
    std::lock_guard<std::mutex> lock(pServer->sessionMutex);
    auto it = pServer->sessions.find(a_pEx->szSession);
    if (it == pServer->sessions.end() ||
        nNow - it->second.nLastUsed > pServer->options.nSessionTtlSeconds) {
      if (it != pServer->sessions.end()) pServer->sessions.erase(it);
      AnswerError(a_pEx, kErrNotLoggedIn, "unknown or expired session, ask for a new cookie");
      return;
    }
    auto user = pServer->userKeys.find(szLogin);
    if (user == pServer->userKeys.end()) {
      it->second.bLoggedIn = false;
      AnswerError(a_pEx, kErrAccessDenied, "unknown login");
      return;
    }
    std::string szExpected = Sha1Hex(user->second + a_pEx->szSession);
    bool bMatch = szExpected.size() == szProof.size();
    for (size_t i = 0; bMatch && i < szProof.size(); ++i) {
      bMatch = hv::ascii_lower(szProof[i]) == hv::ascii_lower(szExpected[i]);
    }
    if (!bMatch) {
      it->second.bLoggedIn = false;
      AnswerError(a_pEx, kErrInvalidPassword, "wrong password");
      return;
    }
    it->second.bLoggedIn = true;
    it->second.szLogin = szLogin;
    it->second.nLastUsed = nNow;
  }
  AnswerOk(a_pEx, "1\n");
}

// ---------------------------------------------------------------- commands

void HandleRead(Exchange* a_pEx) {
  std::string szText;
  uint32_t nHandle = 0, nPos = 0, nSize = 0;
  int r = NumberParam(*a_pEx, "handle", &nHandle, &szText);
  if (r == 0) r = NumberParam(*a_pEx, "pos", &nPos, &szText);
  if (r == 0) r = NumberParam(*a_pEx, "size", &nSize, &szText);
  std::shared_ptr<StoreFile> pFile;
  uint64_t nLength = 0;
  if (r == 0)
    r = StoreReadPrepare(&a_pEx->pServer->store, nHandle, nPos, nSize, &pFile, &nLength, &szText);
  if (r != 0) {
    AnswerStoreError(a_pEx, r, szText);
    return;
  }
  if (nLength <= kInlineReadBytes) {
    std::string szData(static_cast<size_t>(nLength), '\0');
    size_t nGot = 0;
    r = StoreReadAt(*pFile, nPos, szData.data(), szData.size(), &nGot);
    if (r != 0) {
      AnswerStoreError(a_pEx, r, "read failed");
      return;
    }
    szData.resize(nGot);
    AnswerOk(a_pEx, std::move(szData), "application/octet-stream");
    return;
  }
  // Large blocks are streamed straight from the file: the answer promises
  // nLength bytes; should the file shrink meanwhile, the answer is cut short
  // and the client sees a broken transfer rather than wrong data.
  SetCommonHeaders(a_pEx);
  a_pEx->pRes->set_header("X-Vesmo-Response", "OK");
  a_pEx->record.nBytesOut = nLength;
  a_pEx->bLogLater = true;
  TrialServer* pServer = a_pEx->pServer;
  TrialLogRecord record = a_pEx->record;
  auto pBuffer = std::make_shared<std::vector<char>>(kStreamChunkBytes);
  uint64_t nStart = nPos;
  a_pEx->pRes->set_content_provider(
      static_cast<size_t>(nLength), "application/octet-stream",
      [pFile, pBuffer, nStart](size_t a_nOffset, size_t a_nLen, httplib::DataSink& a_sink) {
        size_t nWant = std::min(a_nLen, pBuffer->size());
        size_t nGot = 0;
        if (StoreReadAt(*pFile, nStart + a_nOffset, pBuffer->data(), nWant, &nGot) != 0 ||
            nGot == 0) {
          return false;
        }
        return a_sink.write(pBuffer->data(), nGot);
      },
      [pServer, record](bool a_bSuccess) mutable {
        record.szOutcome = a_bSuccess ? "OK" : "ABORTED";
        LogWrite(pServer, std::move(record));
      });
}

void HandleWrite(Exchange* a_pEx) {
  if (a_pEx->pReq->method != "POST") {
    AnswerError(a_pEx, kErrInvalidParameter, "cmd=write must be a POST");
    return;
  }
  std::string szText;
  uint32_t nHandle = 0, nPos = 0, nSize = 0;
  int r = NumberParam(*a_pEx, "handle", &nHandle, &szText);
  if (r == 0) r = NumberParam(*a_pEx, "pos", &nPos, &szText);
  if (r == 0) r = NumberParam(*a_pEx, "size", &nSize, &szText);
  if (r == 0 && nSize > kMaxBodyBytes) {
    r = -kErrInvalidParameter;
    szText = "size larger than 16 MiB";
  }
  const httplib::Request& req = *a_pEx->pReq;
  if (r == 0 && req.has_header("Content-Length")) {
    std::string szLength = req.get_header_value("Content-Length");
    uint64_t nLength = 0;
    for (char c : szLength) {
      nLength = (c >= '0' && c <= '9' && nLength <= kMaxBodyBytes) ? nLength * 10 + (c - '0')
                                                                   : kMaxBodyBytes + 1;
    }
    if (nLength > kMaxBodyBytes) {
      r = -kErrInvalidParameter;
      szText = "request body larger than 16 MiB";
    } else if (nLength != nSize) {
      r = -kErrInvalidParameter;
      szText = "body length differs from size";
    }
  }
  std::shared_ptr<StoreFile> pFile;
  if (r == 0) r = StoreWritePrepare(&a_pEx->pServer->store, nHandle, &pFile, &szText);
  if (r != 0) {
    DrainBody(a_pEx);
    AnswerStoreError(a_pEx, r, szText);
    return;
  }
  // The body goes to the file as it arrives.
  a_pEx->bBodyRead = true;
  uint64_t nTotal = 0;
  int nWriteError = 0;
  bool bRead = (*a_pEx->pReader)([&](const char* a_pData, size_t a_nLen) {
    if (nWriteError == 0) {
      if (nTotal + a_nLen > kMaxBodyBytes) {
        nWriteError = -kErrInvalidParameter;
        szText = "request body larger than 16 MiB";
      } else {
        nWriteError =
            StoreWriteAt(*pFile, static_cast<uint64_t>(nPos) + nTotal, a_pData, a_nLen, &szText);
      }
    }
    nTotal += a_nLen;
    return true;
  });
  a_pEx->record.nBytesIn = nTotal;
  if (!bRead && nWriteError == 0) {
    nWriteError = -kErrInvalidParameter;
    szText = "request body too large or incomplete";
  }
  if (nWriteError != 0) {
    AnswerStoreError(a_pEx, nWriteError, szText);
    return;
  }
  AnswerOk(a_pEx, hv::format("%llu\n", static_cast<unsigned long long>(nTotal)));
}

void HandleOpen(Exchange* a_pEx) {
  std::string szText, szMode, szSubmode, szRel, szBody;
  int r = TextParam(*a_pEx, "mode", &szMode, &szText);
  StoreOpenMode nMode = StoreOpenMode::kRead;
  if (r == 0) {
    if (szMode == "read") {
      nMode = StoreOpenMode::kRead;
    } else if (szMode == "write") {
      nMode = StoreOpenMode::kWrite;
    } else if (szMode == "readwrite") {
      nMode = StoreOpenMode::kReadWrite;
    } else {
      r = -kErrInvalidParameter;
      szText = "mode must be read, write or readwrite";
    }
  }
  bool bNew = false;
  if (r == 0) {
    int nFind = FindParam(*a_pEx, "submode", &szSubmode);
    if (nFind == -2) {
      r = ParamError(nFind, "submode", &szText);
    } else if (nFind == 0) {
      if (szSubmode != "new" || nMode != StoreOpenMode::kWrite) {
        r = -kErrInvalidParameter;
        szText = "submode may only be new, with mode=write";
      }
      bNew = true;
    }
  }
  if (r == 0) r = PathParam(*a_pEx, "path", &szRel, &szText);
  if (r == 0) r = StoreOpen(&a_pEx->pServer->store, szRel, nMode, bNew, &szBody, &szText);
  if (r != 0) {
    AnswerStoreError(a_pEx, r, szText);
    return;
  }
  AnswerOk(a_pEx, std::move(szBody));
}

// Runs one logged-in command. a_szCmd is known to be one of the set.
void RunCommand(Exchange* a_pEx, const std::string& a_szCmd) {
  TrialStore* pStore = &a_pEx->pServer->store;
  std::string szText, szBody, szRel, szRelNew;
  uint32_t nHandle = 0, nPos = 0;
  int r = 0;
  if (a_szCmd != "write" && a_pEx->pReq->method != "GET") {
    AnswerError(a_pEx, kErrInvalidParameter, "this command must be a GET");
    return;
  }
  if (a_szCmd == "read") {
    HandleRead(a_pEx);
    return;
  }
  if (a_szCmd == "write") {
    HandleWrite(a_pEx);
    return;
  }
  if (a_szCmd == "open") {
    HandleOpen(a_pEx);
    return;
  }
  if (a_szCmd == "list") {
    r = PathParam(*a_pEx, "path", &szRel, &szText);
    if (r == 0) r = StoreList(pStore, szRel, &szBody, &szText);
  } else if (a_szCmd == "close") {
    r = NumberParam(*a_pEx, "handle", &nHandle, &szText);
    if (r == 0) r = StoreClose(pStore, nHandle, &szText);
  } else if (a_szCmd == "getinfo") {
    std::string szRaw;
    bool bByPath = FindParam(*a_pEx, "path", &szRaw) != -1;
    bool bByHandle = FindParam(*a_pEx, "handle", &szRaw) != -1;
    if (bByPath == bByHandle) {
      r = -kErrInvalidParameter;
      szText = "getinfo needs either path or handle";
    } else if (bByPath) {
      r = PathParam(*a_pEx, "path", &szRel, &szText);
      if (r == 0) r = StoreGetInfoByPath(pStore, szRel, &szBody, &szText);
    } else {
      r = NumberParam(*a_pEx, "handle", &nHandle, &szText);
      if (r == 0) r = StoreGetInfoByHandle(pStore, nHandle, &szBody, &szText);
    }
  } else if (a_szCmd == "mkdir") {
    r = PathParam(*a_pEx, "path", &szRel, &szText);
    if (r == 0) r = StoreMakeDir(pStore, szRel, &szText);
  } else if (a_szCmd == "delete") {
    r = PathParam(*a_pEx, "path", &szRel, &szText);
    if (r == 0) r = StoreDelete(pStore, szRel, &szText);
  } else if (a_szCmd == "move") {
    std::string szReplace;
    r = PathParam(*a_pEx, "path", &szRel, &szText);
    if (r == 0) r = PathParam(*a_pEx, "pathnew", &szRelNew, &szText);
    if (r == 0) r = TextParam(*a_pEx, "replace", &szReplace, &szText);
    if (r == 0 && szReplace != "0" && szReplace != "1") {
      r = -kErrInvalidParameter;
      szText = "replace must be 0 or 1";
    }
    if (r == 0) r = StoreMove(pStore, szRel, szRelNew, szReplace == "1", &szText);
  } else if (a_szCmd == "setendoffile") {
    r = NumberParam(*a_pEx, "handle", &nHandle, &szText);
    if (r == 0) r = NumberParam(*a_pEx, "pos", &nPos, &szText);
    if (r == 0) r = StoreSetEndOfFile(pStore, nHandle, nPos, &szText);
  } else if (a_szCmd == "diskinfo") {
    r = StoreDiskInfo(pStore, &szBody, &szText);
  }
  if (r != 0) {
    AnswerStoreError(a_pEx, r, szText);
    return;
  }
  AnswerOk(a_pEx, std::move(szBody));
}

bool IsCommand(const std::string& a_szCmd) {
  static const char* const kCommands[] = {"list",    "open",         "read",    "close",
                                          "getinfo", "mkdir",        "delete",  "write",
                                          "move",    "setendoffile", "diskinfo"};
  for (const char* szCmd : kCommands) {
    if (a_szCmd == szCmd) return true;
  }
  return false;
}

// ---------------------------------------------------------------- faults

TrialFaultKind PickFault(TrialServer* a_pServer, uint32_t* a_pDelayMs) {
  std::lock_guard<std::mutex> lock(a_pServer->faultMutex);
  const TrialFaults& faults = a_pServer->faults;
  if (faults.nKind == TrialFaultKind::kNone || faults.fRate <= 0.0) return TrialFaultKind::kNone;
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  if (chance(a_pServer->rng) >= faults.fRate) return TrialFaultKind::kNone;
  if (faults.nKind == TrialFaultKind::kSlow) {
    uint32_t nMin = std::min(faults.nSlowMinMs, faults.nSlowMaxMs);
    uint32_t nMax = std::max(faults.nSlowMinMs, faults.nSlowMaxMs);
    *a_pDelayMs = std::uniform_int_distribution<uint32_t>(nMin, nMax)(a_pServer->rng);
  }
  return faults.nKind;
}

// Applies a fault; true when the request has been answered by it.
bool ApplyFault(Exchange* a_pEx) {
  uint32_t nDelayMs = 0;
  TrialFaultKind nKind = PickFault(a_pEx->pServer, &nDelayMs);
  if (nKind == TrialFaultKind::kNone) return false;
  a_pEx->record.szFault = TrialFaultKindName(nKind);
  switch (nKind) {
    case TrialFaultKind::kHttp500:
      DrainBody(a_pEx);
      a_pEx->pRes->status = 500;
      a_pEx->pRes->set_content("injected fault\n", kTextType);
      a_pEx->record.szOutcome = "HTTP500";
      return true;
    case TrialFaultKind::kDrop:
      // The status line and headers go out, then the connection is closed
      // before the promised body: a provider that fails at once makes the
      // library close the connection. (Closing without any answer is not
      // enough: HTTP clients repeat such a request on a fresh connection.)
      DrainBody(a_pEx);
      a_pEx->pRes->status = 200;
      a_pEx->pRes->set_content_provider(64, "application/octet-stream",
                                        [](size_t, size_t, httplib::DataSink&) { return false; });
      a_pEx->record.szOutcome = "DROP";
      return true;
    case TrialFaultKind::kExpire:
      DrainBody(a_pEx);
      LogOutSession(a_pEx->pServer, a_pEx->szSession);
      AnswerError(a_pEx, kErrNotLoggedIn, "session expired");
      return true;
    case TrialFaultKind::kSlow: {
      TrialServer* pServer = a_pEx->pServer;
      std::unique_lock<std::mutex> lock(pServer->stopMutex);
      pServer->stopCv.wait_for(lock, std::chrono::milliseconds(nDelayMs),
                               [pServer] { return pServer->bStopping; });
      return false;
    }
    case TrialFaultKind::kNone:
      break;
  }
  return false;
}

// ---------------------------------------------------------------- routing

void Serve(TrialServer* a_pServer, const httplib::Request& a_req, httplib::Response& a_res,
           const httplib::ContentReader* a_pReader) {
  Exchange ex;
  ex.pServer = a_pServer;
  ex.pReq = &a_req;
  ex.pRes = &a_res;
  ex.pReader = a_pReader;
  ex.record.szMethod = a_req.method;

  std::string szTarget = a_req.target;
  size_t nQuestion = szTarget.find('?');
  std::string szPath = szTarget.substr(0, nQuestion);
  std::string szQuery = nQuestion == std::string::npos ? "" : szTarget.substr(nQuestion + 1);

  if (szPath != a_pServer->szScriptPath) {
    DrainBody(&ex);
    a_res.status = 404;
    a_res.set_content("not found\n", kTextType);
    ex.record.szObject = LogEscape(szPath);
    ex.record.szOutcome = "HTTP404";
    LogWrite(a_pServer, std::move(ex.record));
    return;
  }
  if (a_req.method != "GET" && a_req.method != "POST") {
    DrainBody(&ex);
    a_res.status = 405;
    a_res.set_header("Allow", "GET, POST");
    a_res.set_content("only GET and POST\n", kTextType);
    ex.record.szOutcome = "HTTP405";
    LogWrite(a_pServer, std::move(ex.record));
    return;
  }

  ex.params = SplitQuery(szQuery);
  NoteObject(&ex);
  std::string szRawCmd, szCmd, szText;
  int nFindCmd = FindParam(ex, "cmd", &szRawCmd);
  bool bCmdDecoded = nFindCmd == 0 && PercentDecode(szRawCmd, &szCmd) == 0;
  if (nFindCmd == 0) ex.record.szCmd = LogEscape(bCmdDecoded ? szCmd : szRawCmd);
  std::string szNamed = NamedSession(&ex);
  ex.szSession = IsSafeSessionText(szNamed) ? szNamed : std::string();

  if (nFindCmd == -1) {
    AnswerError(&ex, kErrInvalidFunction, "no command given");
  } else if (nFindCmd == -2) {
    AnswerError(&ex, kErrInvalidParameter, "parameter cmd given twice");
  } else if (!bCmdDecoded) {
    AnswerError(&ex, kErrInvalidFunction, "unknown command");
  } else if (szCmd == "cookie") {
    HandleCookie(&ex);
  } else if (szCmd == "login") {
    HandleLogin(&ex);
  } else if (!IsCommand(szCmd)) {
    AnswerError(&ex, kErrInvalidFunction, "unknown command");
  } else {
    int r = -kErrNotLoggedIn;
    if (ex.szSession.empty()) {
      szText = szNamed.empty() ? "no session" : "malformed session text";
    } else {
      r = CheckSession(a_pServer, ex.szSession, &szText);
    }
    if (r != 0) {
      AnswerError(&ex, -r, szText);
    } else if (!ApplyFault(&ex)) {
      RunCommand(&ex, szCmd);
    }
  }
  DrainBody(&ex);
  if (!ex.bLogLater) LogWrite(a_pServer, std::move(ex.record));
}

}  // namespace

// ---------------------------------------------------------------- public API

void TrialServerDeleter::operator()(TrialServer* a_pServer) const {
  TrialServerStop(a_pServer);
  std::unique_ptr<TrialServer> pOwned(a_pServer);
}

int TrialServerStart(const TrialServerOptions& a_options, TrialServerPtr* a_pServer,
                     std::string* a_pErrorText) {
  if (a_options.szRoot.empty()) {
    *a_pErrorText = "no root folder given";
    return -1;
  }
  if (a_options.szTlsCert.empty() != a_options.szTlsKey.empty()) {
    *a_pErrorText = "TLS needs both a certificate and a key";
    return -1;
  }
  if (a_options.nSessionTtlSeconds < 1 || a_options.nThreads < 1 ||
      a_options.nKeepAliveSeconds < 1) {
    *a_pErrorText = "session time-out, thread count and keep-alive time must be at least 1";
    return -1;
  }
  if (!(a_options.faults.fRate >= 0.0 && a_options.faults.fRate <= 1.0)) {
    *a_pErrorText = "fault rate must lie between 0 and 1";
    return -1;
  }
  std::string szPrefix = a_options.szPrefix;
  while (!szPrefix.empty() && szPrefix.front() == '/') szPrefix.erase(0, 1);
  while (!szPrefix.empty() && szPrefix.back() == '/') szPrefix.pop_back();
  for (char c : szPrefix) {
    bool bPlain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                  c == '.' || c == '_' || c == '~' || c == '-' || c == '/';
    if (!bPlain) {
      *a_pErrorText = "the prefix may hold only letters, digits, '.', '_', '~', '-' and '/'";
      return -1;
    }
  }
  for (const TrialUser& user : a_options.users) {
    if (user.szLogin.empty() || user.szLogin.find_first_of("\r\n") != std::string::npos) {
      *a_pErrorText = "a login must be a non-empty single line";
      return -1;
    }
  }

  TrialServerPtr pServer(std::make_unique<TrialServer>().release());
  TrialServer& server = *pServer;
  server.options = a_options;
  server.options.szPrefix = szPrefix;
  server.szScriptPath = szPrefix.empty() ? "/connect.php" : "/" + szPrefix + "/connect.php";
  if (StoreInit(&server.store, a_options.szRoot, a_options.szVolumeName, a_pErrorText) != 0) {
    return -1;
  }
  std::vector<TrialUser> users = a_options.users;
  if (users.empty()) users.push_back(TrialUser{"sampleuser", "Tk4rW9pLz"});
  for (const TrialUser& user : users) server.userKeys[user.szLogin] = Sha1Hex(user.szPassword);
  TrialServerSetFaults(&server, a_options.faults);

  if (!a_options.szLogFile.empty()) {
    server.pLogFile.reset(std::fopen(a_options.szLogFile.c_str(), "w"));
    if (!server.pLogFile) {
      *a_pErrorText = hv::format("cannot write the log file \"%s\": %s",
                                 a_options.szLogFile.c_str(), std::strerror(errno));
      return -1;
    }
    std::fprintf(server.pLogFile.get(), "%s\n", kTrialLogHeader);
    std::fflush(server.pLogFile.get());
  }

  if (!a_options.szTlsCert.empty()) {
    auto pTls = std::make_unique<httplib::SSLServer>(a_options.szTlsCert.c_str(),
                                                     a_options.szTlsKey.c_str());
    if (!pTls->is_valid()) {
      *a_pErrorText = hv::format("cannot load the TLS certificate \"%s\" or key \"%s\"",
                                 a_options.szTlsCert.c_str(), a_options.szTlsKey.c_str());
      return -1;
    }
    server.pHttp = std::move(pTls);
    server.bTls = true;
  } else {
    server.pHttp = std::make_unique<httplib::Server>();
  }
  httplib::Server& http = *server.pHttp;
  int nThreads = a_options.nThreads;
  // One thread serves one connection for as long as it is kept alive, so
  // the pool is large and idle connections are closed soon.
  http.new_task_queue = [nThreads] {
    return std::make_unique<httplib::ThreadPool>(static_cast<size_t>(nThreads)).release();
  };
  http.set_keep_alive_timeout(a_options.nKeepAliveSeconds);
  http.set_keep_alive_max_count(1000);
  http.set_read_timeout(30);
  http.set_write_timeout(30);
  http.set_tcp_nodelay(true);
  http.set_payload_max_length(kMaxBodyBytes);
  // Plain SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which
  // would let a second server share a port that is already in use.
  http.set_socket_options([](socket_t a_nSock) {
    int nYes = 1;
    setsockopt(a_nSock, SOL_SOCKET, SO_REUSEADDR, &nYes, sizeof(nYes));
  });
  TrialServer* pRaw = pServer.get();
  http.Get(".*", [pRaw](const httplib::Request& a_req, httplib::Response& a_res) {
    Serve(pRaw, a_req, a_res, nullptr);
  });
  http.Post(".*", [pRaw](const httplib::Request& a_req, httplib::Response& a_res,
                         const httplib::ContentReader& a_reader) {
    Serve(pRaw, a_req, a_res, &a_reader);
  });
  http.set_exception_handler(
      [pRaw](const httplib::Request& a_req, httplib::Response& a_res, std::exception_ptr) {
        a_res.status = 500;
        a_res.set_content("internal error\n", kTextType);
        TrialLogRecord record;
        record.szMethod = a_req.method;
        record.szOutcome = "HTTP500";
        LogWrite(pRaw, std::move(record));
      });

  if (a_options.nPort == 0) {
    int nPort = http.bind_to_any_port(a_options.szListen);
    if (nPort <= 0) {
      *a_pErrorText = hv::format("cannot listen on %s", a_options.szListen.c_str());
      return -1;
    }
    server.nPort = static_cast<uint16_t>(nPort);
  } else {
    if (!http.bind_to_port(a_options.szListen, a_options.nPort)) {
      *a_pErrorText = hv::format("cannot listen on %s port %u (in use or not allowed)",
                                 a_options.szListen.c_str(), a_options.nPort);
      return -1;
    }
    server.nPort = a_options.nPort;
  }
  server.listenThread = std::thread([pRaw] { pRaw->pHttp->listen_after_bind(); });
  // Stop only works once the loop runs; wait for it (it starts at once).
  for (int i = 0; i < 5000 && !http.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  *a_pServer = std::move(pServer);
  return 0;
}

void TrialServerStop(TrialServer* a_pServer) {
  if (!a_pServer) return;
  {
    std::lock_guard<std::mutex> lock(a_pServer->stopMutex);
    if (a_pServer->bStopped) return;
    a_pServer->bStopping = true;
    a_pServer->bStopped = true;
  }
  a_pServer->stopCv.notify_all();
  if (a_pServer->pHttp && a_pServer->listenThread.joinable()) {
    // Start waited for the listening loop; should it still be starting up,
    // give it a moment, as stopping takes effect only once it runs.
    for (int i = 0; i < 5000 && !a_pServer->pHttp->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    a_pServer->pHttp->stop();
    a_pServer->listenThread.join();
  }
  std::lock_guard<std::mutex> lock(a_pServer->store.handleMutex);
  a_pServer->store.handles.clear();
}

uint16_t TrialServerPort(const TrialServer* a_pServer) { return a_pServer->nPort; }

std::string TrialServerBaseUrl(const TrialServer* a_pServer) {
  std::string szHost = a_pServer->options.szListen;
  if (szHost.find(':') != std::string::npos) szHost = "[" + szHost + "]";
  return hv::format("%s://%s:%u", a_pServer->bTls ? "https" : "http", szHost.c_str(),
                    a_pServer->nPort);
}

std::string TrialServerScriptUrl(const TrialServer* a_pServer) {
  return TrialServerBaseUrl(a_pServer) + a_pServer->szScriptPath;
}

void TrialServerSetFaults(TrialServer* a_pServer, const TrialFaults& a_faults) {
  std::lock_guard<std::mutex> lock(a_pServer->faultMutex);
  a_pServer->faults = a_faults;
  a_pServer->rng.seed(a_faults.nSeed);
}

std::vector<TrialLogRecord> TrialServerLog(TrialServer* a_pServer) {
  std::lock_guard<std::mutex> lock(a_pServer->logMutex);
  return std::vector<TrialLogRecord>(a_pServer->log.begin(), a_pServer->log.end());
}

void TrialServerClearLog(TrialServer* a_pServer) {
  std::lock_guard<std::mutex> lock(a_pServer->logMutex);
  a_pServer->log.clear();
}

std::string TrialLogLine(const TrialLogRecord& a_record) {
  return hv::format("%s\t%s\t%s\t%s\t%s\t%s\t%llu\t%llu\t%s\t%lld", a_record.szMethod.c_str(),
                    a_record.szCmd.c_str(), a_record.szObject.c_str(), a_record.szPos.c_str(),
                    a_record.szSize.c_str(), a_record.szOutcome.c_str(),
                    static_cast<unsigned long long>(a_record.nBytesIn),
                    static_cast<unsigned long long>(a_record.nBytesOut), a_record.szFault.c_str(),
                    static_cast<long long>(a_record.nMillis));
}

size_t TrialServerOpenHandles(TrialServer* a_pServer) {
  return StoreOpenHandleCount(&a_pServer->store);
}

int ParseTrialFaultKind(const std::string& a_szName, TrialFaultKind* a_pKind) {
  static const struct {
    const char* szName;
    TrialFaultKind nKind;
  } kKinds[] = {{"http500", TrialFaultKind::kHttp500},
                {"drop", TrialFaultKind::kDrop},
                {"expire", TrialFaultKind::kExpire},
                {"slow", TrialFaultKind::kSlow}};
  for (const auto& kind : kKinds) {
    if (a_szName == kind.szName) {
      *a_pKind = kind.nKind;
      return 0;
    }
  }
  return -1;
}

const char* TrialFaultKindName(TrialFaultKind a_nKind) {
  switch (a_nKind) {
    case TrialFaultKind::kHttp500:
      return "http500";
    case TrialFaultKind::kDrop:
      return "drop";
    case TrialFaultKind::kExpire:
      return "expire";
    case TrialFaultKind::kSlow:
      return "slow";
    case TrialFaultKind::kNone:
      break;
  }
  return "-";
}
