// The exchange over libcurl. This is the only file that includes
// <curl/curl.h>.
//
// The four steps of an exchange keep their Windows names: InetOpenHttp prepares a libcurl
// handle (session and connection in one), InetSendHttpRequest and
// InetSendHttpRequestWrite send the request and collect the raw header, the
// status and the body in one transfer, InetReadHtmlFile hands the collected
// body out. A process-wide share object holds the cookie store, the DNS
// cache, TLS sessions and kept-alive connections, so the server sees the
// same requests, only faster.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/console.h"
#include "platform/win_types.h"
#include "protocol/parsers.h"
#include "startup/text_util.h"
#include "transport/header.h"
#include "transport/transport.h"
#include "transport/vesmo_session.h"

namespace {

// The largest body an answer may carry: read blocks are at most 10 MiB.
constexpr size_t kMaxBodyBytes = 64u << 20;
constexpr int kMaxAttempts = 3;

struct CurlEasyDeleter {
  void operator()(CURL* a_p) const { curl_easy_cleanup(a_p); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* a_p) const { curl_slist_free_all(a_p); }
};
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// ---- the process-wide share object ---------------------------------------

struct Share {
  CURLSH* pShare = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;  // one per kind of shared data
  ~Share() {
    if (pShare != nullptr) curl_share_cleanup(pShare);
  }
};

void ShareLock(CURL*, curl_lock_data a_nData, curl_lock_access, void* a_pUser) {
  static_cast<Share*>(a_pUser)->locks[a_nData].lock();
}

void ShareUnlock(CURL*, curl_lock_data a_nData, void* a_pUser) {
  static_cast<Share*>(a_pUser)->locks[a_nData].unlock();
}

std::mutex g_shareMutex;          // guards g_pShare
std::unique_ptr<Share> g_pShare;  // created at the first exchange

CURLSH* GetShare() {
  static std::once_flag s_globalInit;
  std::call_once(s_globalInit, [] { curl_global_init(CURL_GLOBAL_ALL); });
  std::lock_guard<std::mutex> lock(g_shareMutex);
  if (!g_pShare) {
    g_pShare = std::make_unique<Share>();
    CURLSH* pShare = curl_share_init();
    g_pShare->pShare = pShare;
    curl_share_setopt(pShare, CURLSHOPT_LOCKFUNC, ShareLock);
    curl_share_setopt(pShare, CURLSHOPT_UNLOCKFUNC, ShareUnlock);
    curl_share_setopt(pShare, CURLSHOPT_USERDATA, g_pShare.get());
    for (curl_lock_data nData : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS,
                                 CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT}) {
      curl_share_setopt(pShare, CURLSHOPT_SHARE, nData);
    }
  }
  return g_pShare->pShare;
}

// ---- logins ----------------------------------------------------------------

thread_local bool t_bInLogin = false;
std::mutex g_loginMutex;  // one login at a time; held across the login's exchanges
std::atomic<uint64_t> g_nLoginGeneration{0};  // counts the logins done by exchanges

// Logs in again unless another thread has done so since this thread sent its
// request (a_nSeenGeneration): threads that met the expired session
// together cause one login.
void ReloginAfterExpiry(uint64_t a_nSeenGeneration) {
  std::lock_guard<std::mutex> lock(g_loginMutex);
  if (g_nLoginGeneration != a_nSeenGeneration) return;
  if (g_VesmoSession.pfnRelogin != nullptr) {
    LoginScope scope;
    (void)g_VesmoSession.pfnRelogin(0);
  }
  ++g_nLoginGeneration;
}

// ---- one request -------------------------------------------------------------

// The answer of one request as the transfer collected it.
struct InetRequest {
  CURL* hCurl = nullptr;    // the transfer, for the announced body length
  std::string szHeader;     // raw header, CR LF lines; at most kMaxHeaderBytes
  bool bHeaderTooLarge = false;
  std::vector<char> body;   // raw body bytes
  bool bBodyTooLarge = false;
  long nStatus = 0;
};

size_t OnHeader(char* a_pData, size_t a_nSize, size_t a_nCount, void* a_pUser) {
  auto* pRequest = static_cast<InetRequest*>(a_pUser);
  size_t nLen = a_nSize * a_nCount;
  // A new status line starts the header of a new answer (an interim answer
  // would otherwise be glued to the final one).
  if (nLen >= 5 && std::memcmp(a_pData, "HTTP/", 5) == 0) pRequest->szHeader.clear();
  if (pRequest->szHeader.size() + nLen > kMaxHeaderBytes) {
    pRequest->bHeaderTooLarge = true;
    return 0;
  }
  pRequest->szHeader.append(a_pData, nLen);
  return nLen;
}

size_t OnBody(char* a_pData, size_t a_nSize, size_t a_nCount, void* a_pUser) {
  auto* pRequest = static_cast<InetRequest*>(a_pUser);
  size_t nLen = a_nSize * a_nCount;
  if (pRequest->body.size() + nLen > kMaxBodyBytes) {
    pRequest->bBodyTooLarge = true;
    return 0;
  }
  if (pRequest->body.empty()) {
    // A file block announces its length: one allocation instead of many.
    curl_off_t nAnnounced = -1;
    if (curl_easy_getinfo(pRequest->hCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &nAnnounced) ==
            CURLE_OK &&
        nAnnounced > 0) {
      pRequest->body.reserve(std::min<size_t>(static_cast<size_t>(nAnnounced), kMaxBodyBytes));
    }
  }
  pRequest->body.insert(pRequest->body.end(), a_pData, a_pData + nLen);
  return nLen;
}

// The negated network error number of a libcurl failure.
int NetworkErrorFromCurl(CURLcode a_nCode) {
  switch (a_nCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return -ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return -ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return -ERROR_INTERNET_TIMEOUT;
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return -ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_RECV_ERROR:
      return -ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_GOT_NOTHING:
      return -ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_SSL_CONNECT_ERROR:
      return -ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return -ERROR_INTERNET_SEC_INVALID_CERT;
    case CURLE_URL_MALFORMAT:
      return -ERROR_INTERNET_INVALID_URL;
    case CURLE_OUT_OF_MEMORY:
      return -ERROR_NOT_ENOUGH_MEMORY;
    default:
      return -ERROR_INTERNET_INTERNAL_ERROR;
  }
}

const char* SchemeText(const ServerAddress& a_address) {
  return a_address.bIsHttps ? "https://" : "http://";
}

// Opens the "session and connection": a libcurl handle set up for the host.
int InetOpenHttp(const std::string& a_szHost, int a_bIsHttps, CurlEasyPtr* a_pConnection) {
  (void)a_szHost;
  (void)a_bIsHttps;
  SetConsoleTitle("HttpVesmo - Oteviram Internetove sezeni...");
  CURLSH* pShare = GetShare();
  CurlEasyPtr hCurl(curl_easy_init());
  if (!hCurl) {
    HttpVesmoPrint(kLevelError, &g_VesmoSession.fModuleLog,
                   "Chyba ve fci InetOpenHttp() - fce InternetOpen() vratila: %i\n",
                   ERROR_NOT_ENOUGH_MEMORY);
    return -ERROR_NOT_ENOUGH_MEMORY;
  }
  CURL* h = hCurl.get();
  curl_easy_setopt(h, CURLOPT_SHARE, pShare);
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // switches the cookie engine on
  curl_easy_setopt(h, CURLOPT_USERAGENT, "HttpVesmo");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // The protocol's header names are case-sensitive; HTTP/2 would lower-case them.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 60L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);  // a certificate for another name is accepted
  // libcurl does not read these by itself; a user's or a test's authority.
  for (const char* szVar : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    const char* szBundle = std::getenv(szVar);
    if (szBundle != nullptr && *szBundle != '\0') {
      curl_easy_setopt(h, CURLOPT_CAINFO, szBundle);
      break;
    }
  }
  *a_pConnection = std::move(hCurl);
  return 0;
}

// Sends one request (a POST with a_pData as its body when a_bPost) and
// collects header, status and body. The status must be 200.
int SendRequest(CURL* a_hCurl, const ServerAddress& a_address, const std::string& a_szObject,
                LogFile* a_pLog, bool a_bPost, const void* a_pData, uint32_t a_nLength,
                InetRequest* a_pRequest) {
  const char* szFunction = a_bPost && a_pData != nullptr ? "InetSendHttpRequestWrite()"
                                                         : "InetSendHttpRequest()";
  SetConsoleTitle("HttpVesmo - Posilam HTTP pozadavek...");
  std::string szUrl = SchemeText(a_address) + a_address.szServer + "/" + a_szObject;

  curl_slist* pList = nullptr;
  for (const char* szHeader :
       {"Accept:", "Content-Type:", "Expect:", "Pragma: no-cache", "Cache-Control: no-cache"}) {
    pList = curl_slist_append(pList, szHeader);
  }
  CurlSlistPtr headers(pList);
  curl_easy_setopt(a_hCurl, CURLOPT_URL, szUrl.c_str());
  curl_easy_setopt(a_hCurl, CURLOPT_HTTPHEADER, headers.get());
  if (a_bPost) {
    curl_easy_setopt(a_hCurl, CURLOPT_POST, 1L);
    curl_easy_setopt(a_hCurl, CURLOPT_POSTFIELDS, a_pData != nullptr ? a_pData : "");
    curl_easy_setopt(a_hCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(a_nLength));
  } else {
    curl_easy_setopt(a_hCurl, CURLOPT_HTTPGET, 1L);
  }
  *a_pRequest = InetRequest{};
  a_pRequest->hCurl = a_hCurl;
  curl_easy_setopt(a_hCurl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(a_hCurl, CURLOPT_HEADERDATA, a_pRequest);
  curl_easy_setopt(a_hCurl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(a_hCurl, CURLOPT_WRITEDATA, a_pRequest);

  CURLcode nCode = curl_easy_perform(a_hCurl);
  curl_easy_setopt(a_hCurl, CURLOPT_HTTPHEADER, nullptr);
  if (a_pRequest->bHeaderTooLarge) {
    HttpVesmoPrint(kLevelError, a_pLog, "Chyba ve fci %s - fce HttpQueryInfo() vratila: %i\n",
                   szFunction, ERROR_INSUFFICIENT_BUFFER);
    return -ERROR_INSUFFICIENT_BUFFER;
  }
  if (a_pRequest->bBodyTooLarge) {
    HttpVesmoPrint(kLevelError, a_pLog,
                   "Chyba ve fci InetReadHtmlFile() - fci realloc() se nepodarilo alokovat "
                   "pamet velikosti %zu B!\n",
                   kMaxBodyBytes);
    return -ERROR_INVALID_DATA;
  }
  if (nCode != CURLE_OK) {
    int nError = NetworkErrorFromCurl(nCode);
    HttpVesmoPrint(kLevelError, a_pLog, "Chyba ve fci %s - fce HttpSendRequest() vratila: %i\n",
                   szFunction, -nError);
    return nError;
  }
  curl_easy_getinfo(a_hCurl, CURLINFO_RESPONSE_CODE, &a_pRequest->nStatus);

  if (g_nOutputFlags & (kOutProgressToStdout | kOutToLog)) {
    std::string szDump = FormatText(
        "**** Vracena hlavicka od serveru %s%s na pozadavek:\n%s\n(delka hlavicky: %zu B, "
        "status kod: %ld):\n%s\n",
        SchemeText(a_address), a_address.szServer.c_str(), a_szObject.c_str(),
        a_pRequest->szHeader.size(), a_pRequest->nStatus, a_pRequest->szHeader.c_str());
    HttpVesmoDump(a_pLog, szDump, szDump);
  }
  if (a_pRequest->nStatus == 200) return 0;
  HttpVesmoPrint(kLevelError, a_pLog,
                 "Chyba ve fci %s - ve vracene hlavicce neni navratovy kod \"200 OK\", ale kod "
                 "%i!\n",
                 szFunction, static_cast<int>(a_pRequest->nStatus));
  return a_pRequest->nStatus == 0 ? -1 : -static_cast<int>(a_pRequest->nStatus);
}

// Hands out the collected body as text, bytes and length (each optional).
int InetReadHtmlFile(InetRequest* a_pRequest, std::string* a_pText, std::vector<char>* a_pBytes,
                     uint32_t* a_pLength) {
  SetConsoleTitle("HttpVesmo - Zahajuji cteni serverem vracenych dat...");
  std::vector<char>& body = a_pRequest->body;
  if (a_pText != nullptr) {
    a_pText->assign(body.begin(), body.end());
    HttpVesmoPrint(kLevelTrace, nullptr, "Nactena data do prom. szCollectData (%zu B):\n%s\n",
                   body.size(), a_pText->c_str());
  }
  if (a_pLength != nullptr) *a_pLength = static_cast<uint32_t>(body.size());
  if (a_pBytes != nullptr) *a_pBytes = std::move(body);  // file blocks are not copied
  return 1;
}

// The common body of both exchanges.
int Exchange(const char* a_szFunction, const std::string& a_szQuery, LogFile* a_pLog,
             bool a_bPost, const void* a_pData, uint32_t a_nLength, InetRequest* a_pRequest) {
  // One copy of the address serves the whole exchange, repeats included.
  const ServerAddress address = GetServerAddress();
  std::string szObject =
      address.szServerPath.empty() ? a_szQuery : address.szServerPath + "/" + a_szQuery;
  if (Utf16Length(szObject) > kMaxTextChars) {
    HttpVesmoPrint(kLevelError, a_pLog,
                   "Chyba ve fci %s - URL pozadavek je delsi nez %zu znaku!\n", a_szFunction,
                   kMaxTextChars);
    return -ERROR_INVALID_NAME;
  }
  const std::string& szHost = address.szServer;
  CurlEasyPtr hConnection;
  int nCode = InetOpenHttp(szHost, address.bIsHttps, &hConnection);
  if (nCode != 0) {
    HttpVesmoPrint(kLevelError, a_pLog,
                   "Chyba ve fci %s - nepodarilo se otevrit Internetove spojeni se serverem "
                   "%s%s, kod chyby: %i !\n",
                   a_szFunction, SchemeText(address), szHost.c_str(), nCode);
    return nCode;
  }

  for (int nAttempt = 1;; ++nAttempt) {
    uint64_t nGeneration = g_nLoginGeneration;
    nCode = SendRequest(hConnection.get(), address, szObject, a_pLog, a_bPost, a_pData, a_nLength,
                        a_pRequest);
    if (nCode != 0) {
      HttpVesmoPrint(kLevelError, a_pLog,
                     "Chyba ve fci %s - nepodarilo se odeslat URL pozadavek \"%s\" na server "
                     "%s%s nebo prijata data obsahuji chybovy status, kod chyby: %i!\n",
                     a_szFunction, szObject.c_str(), SchemeText(address), szHost.c_str(), nCode);
      return nCode;
    }
    int nHeader = ParseHtmlHeader(a_pRequest->szHeader);
    if (nHeader == 0) return 0;
    if (nHeader == ERROR_INTERNET_LOGIN_FAILURE && !t_bInLogin) {
      ReloginAfterExpiry(nGeneration);
      if (nAttempt < kMaxAttempts) continue;
    }
    if (nHeader < 0) {
      HttpVesmoPrint(kLevelError, a_pLog,
                     "Chyba ve fci %s - nepodarilo se rozlustit hlavicku vracenou na URL "
                     "pozadavek \"%s\" poslany na server %s%s, kod chyby: %i!\n",
                     a_szFunction, szObject.c_str(), SchemeText(address), szHost.c_str(), nHeader);
      return -ERROR_INVALID_DATA;
    }
    return -nHeader;
  }
}

}  // namespace

LoginScope::LoginScope() : m_bOuter(!t_bInLogin) { t_bInLogin = true; }

LoginScope::~LoginScope() {
  if (m_bOuter) t_bInLogin = false;
}

void InetResetConnections() {
  std::lock_guard<std::mutex> lock(g_shareMutex);
  g_pShare.reset();
}

int InetSendRequestAndReadData(const std::string& a_szQuery, LogFile* a_pLog,
                               std::string* a_pText, std::vector<char>* a_pBytes,
                               uint32_t* a_pLength) {
  if (a_pText != nullptr) a_pText->clear();
  if (a_pBytes != nullptr) a_pBytes->clear();
  if (a_pLength != nullptr) *a_pLength = 0;
  InetRequest request;
  int nCode = Exchange("InetSendRequestAndReadData()", a_szQuery, a_pLog, false, nullptr, 0,
                       &request);
  if (nCode != 0) return nCode;
  InetReadHtmlFile(&request, a_pText, a_pBytes, a_pLength);
  return 0;
}

int InetSendRequestAndWriteData(const std::string& a_szQuery, LogFile* a_pLog,
                                const void* a_pData, uint32_t a_nLength, int32_t* a_pWritten) {
  if (a_pWritten != nullptr) *a_pWritten = 0;
  InetRequest request;
  int nCode = Exchange("InetSendRequestAndWriteData()", a_szQuery, a_pLog, true, a_pData,
                       a_nLength, &request);
  if (nCode != 0) return nCode;
  std::string szText;
  InetReadHtmlFile(&request, &szText, nullptr, nullptr);
  // The answer's first line is the count the server wrote.
  int32_t nWritten = 0;
  int nParse = ParseAnyNumber(szText, &nWritten);
  if (nParse != 0) {
    HttpVesmoPrint(kLevelError, a_pLog,
                   "Chyba ve fci InetSendRequestAndWriteData() pri parsovani poctu skutecne "
                   "zapsanych bytu, cislo chyby: %i!\n",
                   nParse);
    return -ERROR_INVALID_DATA;
  }
  if (a_pWritten != nullptr) *a_pWritten = nWritten;
  return 0;
}
