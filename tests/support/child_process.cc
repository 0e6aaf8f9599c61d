#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

ChildProcess::~ChildProcess() {
  if (Running()) {
    Signal(SIGKILL);
    Wait(5000);
  }
}

bool ChildProcess::Start(const std::vector<std::string>& a_argv,
                         const std::vector<std::string>& a_env, const std::string& a_szStdoutFile,
                         const std::string& a_szStderrFile) {
  m_pid = ::fork();
  if (m_pid < 0) return false;
  if (m_pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(a_szStdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(a_szStderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ExecInChild(a_argv, a_env);
  }
  m_nExitCode = -1;
  return true;
}

bool ChildProcess::Running() { return m_pid > 0 && Wait(0) == -1; }

int ChildProcess::Wait(int a_nMillis) {
  if (m_pid <= 0) return m_nExitCode;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(a_nMillis);
  for (;;) {
    int nStatus = 0;
    pid_t r = ::waitpid(m_pid, &nStatus, WNOHANG);
    if (r == m_pid) {
      m_nExitCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
      m_pid = -1;
      return m_nExitCode;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ChildProcess::Signal(int a_nSignal) {
  if (m_pid > 0) ::kill(m_pid, a_nSignal);
}
