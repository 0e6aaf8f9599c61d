// A program started in the background, its output going to files, that the
// test can wait for or stop.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program with extra environment entries; standard input is
  // /dev/null, standard output and error go to the two files.
  bool Start(const std::vector<std::string>& a_argv, const std::vector<std::string>& a_env,
             const std::string& a_szStdoutFile, const std::string& a_szStderrFile);
  bool Running();
  // Waits up to a_nMillis for the exit; returns the exit code, 128 + signal,
  // or -1 when it is still running.
  int Wait(int a_nMillis);
  void Signal(int a_nSignal);
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_nExitCode = -1;
};
