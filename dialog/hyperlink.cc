#include "dialog/hyperlink.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "dialog/dialog_text.h"
#include "base/text.h"

namespace {

bool StartsWithNoCase(const std::string& a_szText, const char* a_szPrefix) {
  for (size_t i = 0; a_szPrefix[i] != '\0'; ++i) {
    if (i >= a_szText.size() || hv::ascii_lower(a_szText[i]) != hv::ascii_lower(a_szPrefix[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string LinkTarget(const std::string& a_szLinkText) {
  std::string szText = CutToUtf16Units(a_szLinkText, hv::kMaxTextChars);
  std::string szTarget;
  if (szText.find('@') != std::string::npos) szTarget = "mailto:" + szText;
  if (StartsWithNoCase(szText, "http://")) szTarget = szText;
  if (StartsWithNoCase(szText, "www.")) szTarget = "http://" + szText;
  return szTarget;
}

int LaunchDetached(const std::vector<std::string>& a_argv) {
  if (a_argv.empty()) return -EINVAL;
  // Everything the children need is prepared before fork: after it only
  // async-signal-safe calls are made (the caller may have other threads).
  std::vector<char*> argv;
  for (const std::string& szArg : a_argv) argv.push_back(const_cast<char*>(szArg.c_str()));
  argv.push_back(nullptr);

  // Two forks: the middle process ends at once, so the handler is adopted
  // by init and never becomes a zombie of ours, and waiting for the middle
  // process takes no time.
  pid_t pid = ::fork();
  if (pid < 0) return -errno;
  if (pid == 0) {
    ::setsid();
    int nNull = ::open("/dev/null", O_RDWR);
    if (nNull >= 0) {
      ::dup2(nNull, STDIN_FILENO);
      ::dup2(nNull, STDOUT_FILENO);
      ::dup2(nNull, STDERR_FILENO);
    }
    ::close_range(3, ~0U, 0);
    struct sigaction act = {};
    act.sa_handler = SIG_DFL;
    for (int nSignal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD})
      ::sigaction(nSignal, &act, nullptr);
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
  int nStatus = 0;
  while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) != 0) return -EAGAIN;
  return 0;
}

int OpenLink(const std::string& a_szText) {
  std::string szTarget = LinkTarget(a_szText);
  if (!szTarget.empty()) (void)LaunchDetached({"xdg-open", szTarget});
  return 1;
}
