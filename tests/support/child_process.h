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
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& stdout_file, const std::string& stderr_file);
  bool Running();
  // Waits up to millis for the exit; returns the exit code, 128 + signal,
  // or -1 when it is still running.
  int Wait(int millis);
  void Signal(int signal);
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int exit_code_ = -1;
};
