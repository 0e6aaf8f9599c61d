#include "dialog/hyperlink.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "dialog/dialog_text.h"
#include "base/text.h"

namespace hv {

namespace {

bool starts_with_no_case(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= text.size() || hv::ascii_lower(text[i]) != hv::ascii_lower(prefix[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string link_target(const std::string& link_text) {
  std::string text = cut_to_utf16_units(link_text, hv::kMaxTextChars);
  std::string target;
  if (text.find('@') != std::string::npos) target = "mailto:" + text;
  if (starts_with_no_case(text, "http://")) target = text;
  if (starts_with_no_case(text, "www.")) target = "http://" + text;
  return target;
}

int launch_detached(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return -EINVAL;
  // Everything the children need is prepared before fork: after it only
  // async-signal-safe calls are made (the caller may have other threads).
  std::vector<char*> argv;
  for (const std::string& arg : arguments) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // Two forks: the middle process ends at once, so the handler is adopted
  // by init and never becomes a zombie of ours, and waiting for the middle
  // process takes no time.
  pid_t pid = ::fork();
  if (pid < 0) return -errno;
  if (pid == 0) {
    ::setsid();
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    ::close_range(3, ~0U, 0);
    struct sigaction act = {};
    act.sa_handler = SIG_DFL;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD})
      ::sigaction(signal, &act, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return -EAGAIN;
  return 0;
}

int open_link(const std::string& text) {
  std::string target = link_target(text);
  if (!target.empty()) (void)launch_detached({"xdg-open", target});
  return 1;
}

}  // namespace hv
