// The exchange over libcurl. This is the only file that includes
// <curl/curl.h>.
#include "http/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace hv {

namespace {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;

// libcurl's process-wide initialisation, once.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// A body below 64 KiB goes out in the same packet as the request's header
// when it sits in libcurl's memory; one pulled from a source goes in a send
// of its own, and the server wakes twice. Such bodies are gathered first.
constexpr size_t kSmallBodyBytes = 64 * 1024 - 1;

// The answer as the transfer collects it.
struct Collector {
  CURL* handle = nullptr;  // for the announced body length and the status
  HttpResponse* response = nullptr;
  const HttpRequest* request = nullptr;
  size_t sent = 0;  // bytes of the request body handed to libcurl
  bool header_too_large = false;
  bool body_too_large = false;
  bool local_failure = false;  // the body's source or sink failed
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* collector = static_cast<Collector*>(user);
  std::string& header = collector->response->header;
  size_t length = size * count;
  // A new status line starts the header of a new answer (an interim answer
  // would otherwise be glued to the final one).
  if (length >= 5 && std::memcmp(data, "HTTP/", 5) == 0) header.clear();
  if (header.size() + length > kMaxHeaderBytes) {
    collector->header_too_large = true;
    return 0;
  }
  header.append(data, length);
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* collector = static_cast<Collector*>(user);
  std::vector<char>& body = collector->response->body;
  size_t length = size * count;
  if (collector->request->body_sink) {
    long status = 0;
    curl_easy_getinfo(collector->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) {
      if (collector->request->body_sink(data, length)) return length;
      collector->local_failure = true;
      return 0;
    }
  }
  if (body.size() + length > kMaxBodyBytes) {
    collector->body_too_large = true;
    return 0;
  }
  if (body.empty()) {
    // A file block announces its length: one allocation instead of many.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(collector->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
            CURLE_OK &&
        announced > 0) {
      body.reserve(std::min<size_t>(static_cast<size_t>(announced), kMaxBodyBytes));
    }
  }
  body.insert(body.end(), data, data + length);
  return length;
}

size_t on_upload(char* out, size_t size, size_t count, void* user) {
  auto* collector = static_cast<Collector*>(user);
  size_t length = std::min(size * count, collector->request->body_size - collector->sent);
  if (length == 0) return 0;
  if (!collector->request->body_source(collector->sent, out, length)) {
    collector->local_failure = true;
    return CURL_READFUNC_ABORT;
  }
  collector->sent += length;
  return length;
}

// libcurl rewinds a body when it sends the request again on a new
// connection (a kept-alive one that had closed).
int on_upload_seek(void* user, curl_off_t offset, int origin) {
  auto* collector = static_cast<Collector*>(user);
  if (origin != SEEK_SET || offset < 0 ||
      static_cast<size_t>(offset) > collector->request->body_size) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  collector->sent = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Sockets are not handed to child processes (the mount helper that stays
// for the mount's life, a browser opened from the dialog): a kept-alive
// connection would otherwise stay open in them after the client closed it.
int on_socket_options(void*, curl_socket_t socket, curlsocktype) {
  int flags = ::fcntl(socket, F_GETFD);
  if (flags >= 0) ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC);
  return CURL_SOCKOPT_OK;
}

// The status of a libcurl failure, with the network error number the
// retries and the messages know.
Status network_failure(CURLcode code) {
  using namespace error_number;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Status(ErrorKind::kNetwork, kNetNameNotResolved);
    case CURLE_COULDNT_CONNECT:
      return Status(ErrorKind::kNetwork, kNetCannotConnect);
    case CURLE_OPERATION_TIMEDOUT:
      return Status(ErrorKind::kTimeout, kNetTimeout);
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return Status(ErrorKind::kNetwork, kNetConnectionAborted);
    case CURLE_RECV_ERROR:
      return Status(ErrorKind::kNetwork, kNetConnectionReset);
    case CURLE_GOT_NOTHING:
      return Status(ErrorKind::kNetwork, kNetInvalidResponse);
    case CURLE_SSL_CONNECT_ERROR:
      return Status(ErrorKind::kNetwork, kNetTlsFailure);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return Status(ErrorKind::kNetwork, kNetInvalidCertificate);
    case CURLE_URL_MALFORMAT:
      return Status(ErrorKind::kNetwork, kNetInvalidUrl);
    case CURLE_OUT_OF_MEMORY:
      return Status(ErrorKind::kLocalIo, kOutOfMemory);
    default:
      return Status(ErrorKind::kNetwork, kNetInternal);
  }
}

}  // namespace

struct HttpClient::Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;  // one per kind of shared data
  curl_slist* headers = nullptr;  // the request headers every request sends

  Share() {
    for (const char* line :
         {"Accept:", "Content-Type:", "Expect:", "Pragma: no-cache", "Cache-Control: no-cache"}) {
      headers = curl_slist_append(headers, line);
    }
    handle = curl_share_init();
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    for (curl_lock_data data : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS,
                                CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT}) {
      curl_share_setopt(handle, CURLSHOPT_SHARE, data);
    }
  }
  ~Share() {
    curl_share_cleanup(handle);
    curl_slist_free_all(headers);
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[data].unlock();
  }
};

// Easy handles kept between requests with their constant options set: a
// new handle per request would also make libcurl build its internal
// machinery (a wake-up socket pair among it) every time.
struct HttpClient::Handles {
  std::mutex mutex;  // guards idle
  std::vector<CurlEasyPtr> idle;

  CurlEasyPtr take(const Share& share, bool accept_other_host);
  void give_back(CurlEasyPtr curl) {
    std::lock_guard<std::mutex> lock(mutex);
    idle.push_back(std::move(curl));
  }
};

CurlEasyPtr HttpClient::Handles::take(const Share& share, bool accept_other_host) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!idle.empty()) {
      CurlEasyPtr curl = std::move(idle.back());
      idle.pop_back();
      return curl;
    }
  }
  CurlEasyPtr curl(curl_easy_init());
  if (!curl) return curl;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_SHARE, share.handle);
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // switches the cookie engine on
  curl_easy_setopt(h, CURLOPT_USERAGENT, "HttpVesmo");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &on_socket_options);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // The protocol's header names are case-sensitive; HTTP/2 would lower-case them.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 60L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, accept_other_host ? 0L : 2L);
  // libcurl does not read these by itself; a user's or a test's authority.
  for (const char* variable : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    const char* bundle = std::getenv(variable);
    if (bundle != nullptr && *bundle != '\0') {
      curl_easy_setopt(h, CURLOPT_CAINFO, bundle);
      break;
    }
  }
  // Block bodies pass through these buffers on their way between the
  // connection and the file's buffer: larger pieces, fewer copies.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, share.headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  return curl;
}

HttpClient::HttpClient(bool accept_other_host)
    : accept_other_host_(accept_other_host) {
  init_curl_once();
  share_ = std::make_unique<Share>();
  handles_ = std::make_unique<Handles>();
}

HttpClient::~HttpClient() = default;

void HttpClient::reset_connections() {
  handles_.reset();  // they name the share
  share_ = std::make_unique<Share>();
  handles_ = std::make_unique<Handles>();
}

Status HttpClient::perform(const HttpRequest& request, HttpResponse* response) {
  *response = HttpResponse{};
  std::vector<char> small_body;
  if (request.post && request.body_source && request.body_size <= kSmallBodyBytes) {
    small_body.resize(request.body_size);
    if (request.body_size > 0 && !request.body_source(0, small_body.data(), request.body_size)) {
      return Status(ErrorKind::kLocalIo);
    }
  }
  CurlEasyPtr curl = handles_->take(*share_, accept_other_host_);
  if (!curl) return Status(ErrorKind::kLocalIo, error_number::kOutOfMemory);
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  Collector collector{h, response, &request};
  if (request.post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    if (request.body_source && request.body_size > kSmallBodyBytes) {
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_upload);
      curl_easy_setopt(h, CURLOPT_READDATA, &collector);
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &on_upload_seek);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, &collector);
    } else {
      const char* body = request.body_source ? small_body.data() : request.body;
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body != nullptr ? body : "");
    }
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_size));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &collector);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &collector);

  CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response->status);
  // Nothing of this request may reach the next one.
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, nullptr);
  curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, nullptr);
  curl_easy_setopt(h, CURLOPT_SEEKDATA, nullptr);
  handles_->give_back(std::move(curl));
  if (collector.header_too_large) return Status(ErrorKind::kBadAnswer, error_number::kHeaderTooLarge);
  if (collector.body_too_large) return Status(ErrorKind::kBadAnswer);
  if (collector.local_failure) return Status(ErrorKind::kLocalIo);
  if (code != CURLE_OK) return network_failure(code);
  return Status();
}

}  // namespace hv
