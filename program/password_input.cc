/*
 * Gets a password from a file that only its owner may read, from standard input, or from the
 * controlling terminal. The file is checked for type and mode bits before it is read, and only its
 * first line is kept. Standard input and the terminal are read a byte at a time up to a newline by
 * read_line. With echo off, ask_on_terminal saves the terminal settings in the file-wide echo_off
 * record and installs restore_and_die for SIGINT, SIGTERM and SIGQUIT, so that an interrupted
 * prompt gives the terminal its echo back. After the line is read, both are undone.
 */
#include "program/password_input.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/env.h"
#include "base/language.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace hv {

namespace {

// The first line of a text, without its line break.
std::string first_line(const std::string& text) {
  // With no '\n', find gives npos and substr takes the whole text; a trailing '\r' is dropped, so
  // "secret\r\n" gives "secret".
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The terminal's settings while echo is off, for the signal handler that
// gives them back when the user breaks off the prompt.
struct EchoOff {
  int fd = -1;
  struct termios saved {};
};
EchoOff echo_off;  // written only while no signal can use it

// Puts the saved settings back, restores the default action and raises the signal again, so the
// process ends as that signal would have ended it.
void restore_and_die(int signal) {
  if (echo_off.fd >= 0) ::tcsetattr(echo_off.fd, TCSAFLUSH, &echo_off.saved);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to a line break; false when the input ended before one.
bool read_line(int fd, std::string* line) {
  line->clear();
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // A last line without a newline still counts; only input that ends before any byte gives
    // false.
    if (n <= 0) return !line->empty();
    if (c == '\n') return true;
    // Bytes past kMaxTextChars * 4 are still read but dropped, so an overlong line is cut instead
    // of growing.
    if (line->size() < kMaxTextChars * 4) *line += c;
  }
}

}  // namespace

bool read_password_file(const std::string& path, std::string* password, std::string* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *error = format(tr("cannot read the password file \"%s\": %s"), path.c_str(),
                    std::strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = format(tr("the password file \"%s\" is not a regular file"), path.c_str());
    return false;
  }
  // Any group or other permission bit rejects the file, even read-only ones such as mode 0640.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    *error = format(tr("the password file \"%s\" may be read by other users (mode %04o); make "
                       "it private first: chmod 600 %s"),
                    path.c_str(), static_cast<unsigned>(st.st_mode & 07777), path.c_str());
    return false;
  }
  std::string text;
  if (!read_whole_file(path, &text)) {
    *error = format(tr("cannot read the password file \"%s\": %s"), path.c_str(),
                    std::strerror(errno));
    return false;
  }
  *password = first_line(text);
  return true;
}

bool read_password_stdin(std::string* password, std::string* error) {
  std::string line;
  if (!read_line(STDIN_FILENO, &line)) {
    *error = tr("-o password_stdin was given, but standard input holds no password");
    return false;
  }
  *password = first_line(line);
  return true;
}

bool ask_on_terminal(const std::string& prompt, bool echo, std::string* answer) {
  UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.is_open()) return false;
  // Flushed first so that earlier messages on stderr appear before the prompt on the same
  // terminal.
  std::fflush(stderr);
  if (!write_all(tty.get(), prompt)) return false;
  struct termios saved;
  // If tcgetattr fails, the line is still read, but echo stays on.
  const bool hide = !echo && ::tcgetattr(tty.get(), &saved) == 0;
  struct sigaction old_int, old_term, old_quit, action;
  if (hide) {
    echo_off.fd = tty.get();
    echo_off.saved = saved;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = restore_and_die;
    ::sigaction(SIGINT, &action, &old_int);
    ::sigaction(SIGTERM, &action, &old_term);
    ::sigaction(SIGQUIT, &action, &old_quit);
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the newline, so the cursor leaves the prompt line after Enter.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(tty.get(), TCSAFLUSH, &quiet);
  }
  bool got = read_line(tty.get(), answer);
  if (hide) {
    ::tcsetattr(tty.get(), TCSAFLUSH, &saved);
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    // Cleared only after the old handlers are back, so restore_and_die no longer uses a descriptor
    // that UniqueFd is about to close.
    echo_off.fd = -1;
  }
  return got;
}

}  // namespace hv
