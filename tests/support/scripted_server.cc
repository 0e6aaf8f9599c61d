/*
 * Serves canned HTTP answers from one background thread. The constructor binds a loopback socket
 * on a port the kernel picks and starts serve, which accepts one connection at a time, reads a
 * single request, records it under the mutex and writes back the answer function's text before
 * closing. Connections are handled strictly one after another, so a client that keeps a connection
 * open delays later ones until the 2 s read timeout. The destructor sets stop_ and joins the
 * thread.
 */
#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

ScriptedServer::ScriptedServer(Answerer answer) : answer_(std::move(answer)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The zeroed address leaves port 0, so the kernel picks a free port, which getsockname then
  // reads back into addr.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    throw std::runtime_error("scripted server: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  // The thread starts only once the socket listens and port_ is known.
  thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
  // serve sees stop_ within one 50 ms poll, but a connection already accepted is answered first.
  stop_ = true;
  thread_.join();
  ::close(listen_fd_);
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void ScriptedServer::serve() {
  while (!stop_) {
    pollfd listen_poll{listen_fd_, POLLIN, 0};
    // A timeout or error only loops back to check stop_.
    if (::poll(&listen_poll, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer_one(fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

void ScriptedServer::answer_one(int fd) {
  // The request head, then its body by Content-Length.
  std::string text;
  char buffer[4096];
  size_t head_end = std::string::npos;
  size_t wanted = std::string::npos;
  // Reading ends once the head plus Content-Length bytes are in, or when the peer closes or stays
  // silent for 2 s; whatever arrived is still recorded.
  while (wanted == std::string::npos || text.size() < wanted) {
    pollfd client_poll{fd, POLLIN, 0};
    if (::poll(&client_poll, 1, 2000) <= 0) break;
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count <= 0) break;
    text.append(buffer, static_cast<size_t>(count));
    if (head_end == std::string::npos) {
      head_end = text.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      size_t body_length = 0;
      size_t field = text.find("Content-Length:");
      if (field != std::string::npos && field < head_end) {
        // 15 is the length of "Content-Length:" and strtoul skips the space; the name match is
        // case-sensitive. With the blank line at 100 and a value of 5, wanted is 100 + 4 + 5 =
        // 109.
        body_length = std::strtoul(text.c_str() + field + 15, nullptr, 10);
      }
      wanted = head_end + 4 + body_length;
    }
  }
  RecordedRequest request;
  // Method and target are the text before the first and second spaces; without a blank line the
  // body stays empty.
  size_t space = text.find(' ');
  size_t second = space == std::string::npos ? space : text.find(' ', space + 1);
  if (space != std::string::npos) request.method = text.substr(0, space);
  if (second != std::string::npos) request.target = text.substr(space + 1, second - space - 1);
  if (head_end != std::string::npos) request.body = text.substr(head_end + 4);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  // Called after the lock is released, so an answerer may call requests() without deadlocking.
  std::string answer = answer_(request);
  // Loops over partial writes and gives up on the first failed write.
  for (size_t sent = 0; sent < answer.size();) {
    ssize_t count = ::write(fd, answer.data() + sent, answer.size() - sent);
    if (count <= 0) break;
    sent += static_cast<size_t>(count);
  }
}

std::string protocol_answer(const std::string& response, const std::string& session,
                            const std::string& body, const std::string& extra_headers) {
  // Content-Length comes from the body itself, and Connection: close matches the
  // one-request-per-connection server.
  return "HTTP/1.1 200 OK\r\nX-Vesmo-Response: " + response + "\r\nX-Vesmo-Session: " + session +
         "\r\n" + extra_headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}
