// The HTTP(S) exchange: one request to a URL, its raw answer header, status
// and body. This layer knows HTTP and nothing of the Vesmo protocol above.
//
// An HttpClient owns the libcurl share object of a mount: the cookie store,
// the DNS cache, TLS sessions and kept-alive connections, so that the
// server sees the same requests, only faster. perform() may be called from
// many threads at once (each takes an idle libcurl handle, or a new one);
// reset_connections() only while none runs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"

namespace hv {

// Bounds of an answer: a larger header fails the exchange (the protocol's
// headers are short); a larger body too (read blocks are at most 10 MiB).
inline constexpr size_t kMaxHeaderBytes = 8192;
inline constexpr size_t kMaxBodyBytes = 64u << 20;

// Fills out with length bytes of a request body from byte `at` of it on;
// false fails the request.
using BodySource = std::function<bool(size_t at, char* out, size_t length)>;
// Takes the bytes of an answer's body as they arrive; false stops the
// transfer (a failure).
using BodySink = std::function<bool(const char* data, size_t length)>;

struct HttpRequest {
  std::string url;
  bool post = false;            // POST with the body below; GET otherwise
  const char* body = nullptr;   // not owned; must outlive perform()
  size_t body_size = 0;
  BodySource body_source;       // when set, the body_size bytes come from here
  BodySink body_sink;           // when set, a 200 answer's body goes here, not
                                // into HttpResponse::body
};

struct HttpResponse {
  long status = 0;           // 0 when no status line came
  std::string header;        // raw header of the final answer, CR LF lines
  std::vector<char> body;    // raw body bytes
};

class HttpClient {
 public:
  // The server's certificate must name the host asked for, unless
  // accept_other_host (for servers whose certificate names another host).
  explicit HttpClient(bool accept_other_host = false);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and collects the answer. Returns success when an
  // answer came (whatever its status); kNetwork or kTimeout with the network
  // error number when the connection failed; kBadAnswer (122) for a header
  // over kMaxHeaderBytes, (13) for a body over kMaxBodyBytes; kLocalIo when
  // the body's source or sink failed.
  Status perform(const HttpRequest& request, HttpResponse* response);

  // Drops kept-alive connections, cookies and TLS sessions.
  void reset_connections();

 private:
  struct Share;
  struct Handles;
  const bool accept_other_host_;
  std::unique_ptr<Share> share_;
  std::unique_ptr<Handles> handles_;  // after share_: they name it, and go first
};

}  // namespace hv
