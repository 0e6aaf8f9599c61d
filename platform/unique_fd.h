// Owning wrapper of a POSIX file descriptor: closed when it goes out of scope.
#pragma once

#include <unistd.h>

#include <utility>

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int a_fd) : m_fd(a_fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& a_other) noexcept : m_fd(std::exchange(a_other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& a_other) noexcept {
    if (this != &a_other) Reset(std::exchange(a_other.m_fd, -1));
    return *this;
  }
  ~UniqueFd() { Reset(); }

  int Get() const { return m_fd; }
  bool IsOpen() const { return m_fd >= 0; }
  void Reset(int a_fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = a_fd;
  }

 private:
  int m_fd = -1;
};
