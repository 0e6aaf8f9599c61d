// One kept-alive HTTP/1.1 connection to a server on 127.0.0.1, spoken by
// hand: the benches measure the server without any client library in the
// way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv::bench {

// One answer as far as the benches need it.
struct Answer {
  bool whole = false;    // a whole answer came
  bool ok = false;       // ... with status 200 and X-Vesmo-Response: OK
  bool closing = false;  // the server ends the connection after it
  std::string session;   // X-Vesmo-Session
  std::string body;      // kept only when small
  size_t body_bytes = 0;
};

// Taken anew when the server ends it.
class Connection {
 public:
  explicit Connection(int port) : port_(port), buffer_(1 << 20) {}
  ~Connection() { disconnect(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connections the server ended after an answer (its keep-alive count).
  int closed_by_server() const { return closed_by_server_; }

  // Ends the connection from this side: an idle one would be ended by the
  // server's keep-alive time-out while other servers take their turn.
  void drop() { disconnect(); }

  // Sends one request (the head, then the body when there is one) and
  // reads its answer; an Answer that is not whole when that failed.
  Answer exchange(const std::string& head, std::string_view body = {});

 private:
  bool connect_now();
  void disconnect();
  bool send_all(std::string_view data);
  bool fill();
  bool read_answer(Answer* answer);

  int port_;
  int fd_ = -1;
  int closed_by_server_ = 0;
  std::string pending_;
  std::vector<char> buffer_;
};

}  // namespace hv::bench
