// One server round trip of the client against the floor of the same server:
// a trial server on 127.0.0.1 in this process, then
//   - a bare loop: one kept-alive socket sending "cmd=cookie" requests and
//     reading the answers (the server's and the loopback's cost, nothing of
//     the client's);
//   - the client: information queries of names no cache knows, through the
//     file system of a logged-in mount (exchange, session, answer parsing).
// Prints microseconds per request for both and their difference, the
// client's own cost per request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/live_server.h"

namespace {

constexpr int kRequests = 4000;

double micros_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

// The value of a header of the answer at the start of pending.
std::string header_value(const std::string& pending, size_t end, const std::string& name) {
  size_t at = pending.find(name + ": ");
  if (at == std::string::npos || at > end) return "";
  at += name.size() + 2;
  return pending.substr(at, pending.find("\r\n", at) - at);
}

// Reads one answer with a Content-Length (the trial server always sends
// one); *session gets the session it names.
bool read_answer(int fd, std::string* pending, std::string* session) {
  for (;;) {
    size_t end = pending->find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string length = header_value(*pending, end, "Content-Length");
      if (length.empty()) return false;
      size_t total = end + 4 + std::stoul(length);
      if (pending->size() >= total) {
        *session = header_value(*pending, end, "X-Vesmo-Session");
        pending->erase(0, total);
        return true;
      }
    }
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending->append(buffer, static_cast<size_t>(n));
  }
}

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Requests the server answers at once, with an error, in one session (the
// cookie of the first answer), all on one kept-alive connection, as the
// client sends them (the server keeps a connection for far more requests).
double bare_loop_micros(int port) {
  constexpr int kPerConnection = kRequests;
  std::string session;
  auto request = [&] {
    return "GET /connect.php?cmd=getinfo HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (session.empty() ? std::string() : "Cookie: VESMOSESSID=" + session + "\r\n") +
           "\r\n";
  };
  auto start = std::chrono::steady_clock::now();
  for (int done = 0; done < kRequests; done += kPerConnection) {
    int fd = connect_to(port);
    if (fd < 0) return -1;
    std::string pending;
    for (int i = 0; i < kPerConnection; ++i) {
      const std::string text = request();
      if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
          !read_answer(fd, &pending, &session)) {
        ::close(fd);
        return -1;
      }
    }
    ::close(fd);
  }
  return micros_since(start) / kRequests;
}

double client_micros(LiveServer& server) {
  std::unique_ptr<hv::Mount> mount = server.mount(server.settings());
  if (!mount->login(false).ok()) return -1;
  struct stat st;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) {
    // Each name is new: every call is one information query.
    (void)mount->fs().getattr("/missing" + std::to_string(i), &st);
  }
  return micros_since(start) / kRequests;
}

}  // namespace

int main() {
  LiveServer server;
  std::string address = server.address();
  int port = std::stoi(address.substr(address.find(':') + 1));
  server.server();  // started
  // Warm both paths once, then measure.
  bare_loop_micros(port);
  client_micros(server);
  double bare = bare_loop_micros(port);
  server.clear_log();
  double client = client_micros(server);
  std::printf("one round trip on 127.0.0.1, %d requests each, microseconds per request\n",
              kRequests);
  std::printf("  bare kept-alive loop (the server's floor)  %8.1f\n", bare);
  std::printf("  the client's information query            %8.1f\n", client);
  std::printf("  the client's own cost                      %8.1f\n", client - bare);
  return bare < 0 || client < 0 ? 1 : 0;
}
