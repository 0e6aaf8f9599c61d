#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  std::string szTemplate = "/tmp/hvtest.XXXXXX";
  if (::mkdtemp(szTemplate.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_szPath = szTemplate;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_szPath, ec);
}

std::string ReadFileText(const std::string& a_szPath) {
  std::ifstream in(a_szPath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFileText(const std::string& a_szPath, const std::string& a_szText) {
  std::ofstream out(a_szPath, std::ios::binary | std::ios::trunc);
  out << a_szText;
}

bool FileExists(const std::string& a_szPath) { return ::access(a_szPath.c_str(), F_OK) == 0; }

void ExecInChild(const std::vector<std::string>& a_argv, const std::vector<std::string>& a_env) {
  for (const std::string& szEntry : a_env) ::putenv(const_cast<char*>(szEntry.c_str()));
  std::vector<char*> argv;
  for (const std::string& szArg : a_argv) argv.push_back(const_cast<char*>(szArg.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

ProcessResult RunProcess(const std::vector<std::string>& a_argv,
                         const std::vector<std::string>& a_env, const std::string& a_szStdin) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (::pipe(inPipe) != 0 || ::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
      ::close(fd);
    }
    ExecInChild(a_argv, a_env);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (!a_szStdin.empty()) {
    ssize_t n = ::write(inPipe[1], a_szStdin.data(), a_szStdin.size());
    (void)n;
  }
  ::close(inPipe[1]);

  ProcessResult result;
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* targets[2] = {&result.szStdout, &result.szStderr};
  int nOpen = 2;
  while (nOpen > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        targets[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --nOpen;
      }
    }
  }
  int nStatus = 0;
  ::waitpid(pid, &nStatus, 0);
  result.nExitCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
  return result;
}
