/*
 * Runs a program in a forked child with standard input from /dev/null and its output and errors
 * truncated into the given files before ExecInChild takes over the child. The parent keeps only
 * the pid. Wait reaps the child by polling waitpid every 20 ms until a deadline, caches the exit
 * code and resets the pid to -1, so later calls return the cached code. Running is Wait(0), and
 * the destructor sends SIGKILL and waits up to 5 s.
 */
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

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env, const std::string& stdout_file,
                         const std::string& stderr_file) {
  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ExecInChild(argv, env);
  }
  // Cleared so a code cached from an earlier run is not returned for this one.
  exit_code_ = -1;
  return true;
}

bool ChildProcess::Running() { return pid_ > 0 && Wait(0) == -1; }

int ChildProcess::Wait(int millis) {
  if (pid_ <= 0) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A child killed by SIGKILL (signal 9) reports 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}
