// One server round trip of the client against the floor of the same server:
// a trial server on 127.0.0.1 in this process, then
//   - a bare loop: one kept-alive socket sending "cmd=getinfo" requests the
//     server refuses at once, and reading the answers (the server's and the
//     loopback's cost, nothing of the client's);
//   - the client: information queries of names no cache knows, through the
//     file system of a logged-in mount (exchange, session, answer parsing).
// Prints microseconds per request for both and their difference, the
// client's own cost per request.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/connection.h"
#include "tests/support/live_server.h"

namespace {

constexpr int kRequests = 4000;

double micros_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

// Requests the server answers at once, with an error, in one session (the
// cookie of the first answer), all on one kept-alive connection, as the
// client sends them (the server keeps a connection for far more requests).
double bare_loop_micros(int port) {
  hv::bench::Connection connection(port);
  std::string session;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) {
    hv::bench::Answer answer = connection.exchange(
        "GET /connect.php?cmd=getinfo HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
        (session.empty() ? std::string() : "Cookie: VESMOSESSID=" + session + "\r\n") + "\r\n");
    if (!answer.whole) return -1;
    session = answer.session;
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
