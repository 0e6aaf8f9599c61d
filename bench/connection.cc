/*
 * Speaks HTTP/1.1 by hand over one loopback TCP connection, opened on first use and again after
 * the server or a failure ends it (fd_ is -1 meanwhile). exchange sends a request, then
 * read_answer parses the answer head from pending_, which keeps bytes read past the previous
 * answer, and reads exactly Content-Length body bytes.
 */
#include "bench/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "base/text.h"

namespace hv::bench {

namespace {

std::string header(std::string_view head, std::string_view name) {
  // The leading \r\n skips the status line and, with the ": " after the name, matches whole header
  // names only; the match is case-sensitive.
  std::string wanted = "\r\n" + std::string(name) + ": ";
  size_t at = head.find(wanted);
  if (at == std::string_view::npos) return "";
  at += wanted.size();
  return std::string(head.substr(at, head.find("\r\n", at) - at));
}

}  // namespace

Answer Connection::exchange(const std::string& head, std::string_view body) {
  Answer answer;
  if (fd_ < 0 && !connect_now()) return answer;
  if (!send_all(head) || !send_all(body) || !read_answer(&answer)) {
    // Closing after any failure makes the next exchange connect afresh instead of reading on from
    // the middle of an answer.
    disconnect();
    return Answer();
  }
  if (answer.closing) {
    disconnect();
    ++closed_by_server_;
  }
  return answer;
}

bool Connection::connect_now() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // TCP_NODELAY sends a small head at once instead of holding it back while the body follows.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    disconnect();
    return false;
  }
  pending_.clear();
  return true;
}

void Connection::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Connection::send_all(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool Connection::fill() {
  ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
  if (n <= 0) return false;
  pending_.append(buffer_.data(), static_cast<size_t>(n));
  return true;
}

bool Connection::read_answer(Answer* answer) {
  size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return false;
  }
  // The head keeps its last \r\n so header() finds an end for every value, the last one included;
  // the blank line is dropped from pending_.
  std::string head = pending_.substr(0, end + 2);
  pending_.erase(0, end + 4);
  std::string length = header(head, "Content-Length");
  // Without Content-Length the end of the body could not be found, so the exchange fails.
  if (length.empty()) return false;
  size_t want = static_cast<size_t>(hv::parse_int64(length));
  answer->ok = head.rfind("HTTP/1.1 200", 0) == 0 && header(head, "X-Vesmo-Response") == "OK";
  answer->closing = header(head, "Connection") == "close";
  answer->session = header(head, "X-Vesmo-Session");
  answer->body_bytes = want;
  // Large bodies are counted, not kept.
  bool keep = want <= 4096;
  // Body bytes already buffered come first: want 10000 with 3000 bytes in pending_ takes those
  // 3000 and reads the other 7000 below, keeping none of them since 10000 exceeds 4096.
  size_t got = std::min(want, pending_.size());
  if (keep) answer->body = pending_.substr(0, got);
  pending_.erase(0, got);
  while (got < want) {
    // Reading no more than want - got leaves the bytes of any later answer in the socket for the
    // next read_answer.
    ssize_t n = ::read(fd_, buffer_.data(), std::min(buffer_.size(), want - got));
    if (n <= 0) return false;
    if (keep) answer->body.append(buffer_.data(), static_cast<size_t>(n));
    got += static_cast<size_t>(n);
  }
  answer->whole = true;
  return true;
}

}  // namespace hv::bench
