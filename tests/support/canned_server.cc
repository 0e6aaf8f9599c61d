/*
 * Serves one fixed byte string to every connection on the loopback interface. The constructor
 * binds port 0, so the system picks a free port, which getsockname reads back for Port(). It then
 * starts Serve on its own thread, which accepts one connection at a time, reads the request,
 * counts it, writes the answer and closes. The destructor raises m_bStop and joins the thread
 * before closing the listening socket, so Serve never polls a closed descriptor.
 */
#include "tests/support/canned_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

CannedServer::CannedServer(std::string a_szAnswer) : m_szAnswer(std::move(a_szAnswer)) {
  m_nListen = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t nLen = sizeof addr;
  if (m_nListen < 0 || ::bind(m_nListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m_nListen, 16) != 0 ||
      ::getsockname(m_nListen, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
    throw std::runtime_error("canned server: cannot listen");
  }
  m_nPort = ntohs(addr.sin_port);
  m_thread = std::thread([this] { Serve(); });
}

CannedServer::~CannedServer() {
  m_bStop = true;
  m_thread.join();
  ::close(m_nListen);
}

void CannedServer::Serve() {
  while (!m_bStop) {
    pollfd pfd{m_nListen, POLLIN, 0};
    // The 50 ms poll timeout bounds how long the destructor waits for Serve to see m_bStop.
    if (::poll(&pfd, 1, 50) <= 0) continue;
    int fd = ::accept(m_nListen, nullptr, nullptr);
    if (fd < 0) continue;
    // Read the request head and its body (by Content-Length).
    std::string szRequest;
    char buffer[4096];
    // Stays npos until the blank line ending the head arrives. Example: a head ending at offset
    // 100 with Content-Length 5 gives 100 + 4 + 5 = 109 bytes.
    size_t nWanted = std::string::npos;
    while (szRequest.size() < nWanted) {
      pollfd cfd{fd, POLLIN, 0};
      // Two silent seconds or a closed connection end the read, and the answer is still sent.
      if (::poll(&cfd, 1, 2000) <= 0) break;
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      szRequest.append(buffer, static_cast<size_t>(n));
      size_t nHeadEnd = szRequest.find("\r\n\r\n");
      if (nHeadEnd != std::string::npos && nWanted == std::string::npos) {
        size_t nBody = 0;
        size_t nPos = szRequest.find("Content-Length:");
        if (nPos != std::string::npos && nPos < nHeadEnd) {
          // 15 is the length of "Content-Length:", and stoul skips the spaces after it. The header
          // name is matched case-sensitively.
          nBody = std::stoul(szRequest.substr(nPos + 15));
        }
        nWanted = nHeadEnd + 4 + nBody;
      }
    }
    // Counted even when the read stopped early.
    ++m_nRequests;
    size_t nSent = 0;
    while (nSent < m_szAnswer.size()) {
      ssize_t n = ::write(fd, m_szAnswer.data() + nSent, m_szAnswer.size() - nSent);
      if (n <= 0) break;
      nSent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

std::string CannedOkAnswer(const std::string& a_szBody, const std::string& a_szExtraHeaders) {
  return "HTTP/1.1 200 OK\r\nX-Vesmo-Response: OK\r\nX-Vesmo-Session: canned\r\n" +
         a_szExtraHeaders + "Content-Length: " + std::to_string(a_szBody.size()) +
         "\r\nConnection: close\r\n\r\n" + a_szBody;
}
