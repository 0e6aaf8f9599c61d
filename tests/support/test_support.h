// Helpers shared by the tests: temporary folders, files, and child
// processes with captured output.
#pragma once

#include <string>
#include <vector>

// A fresh folder under /tmp, removed with its contents at the end of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string Sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);

struct ProcessResult {
  int exit_code = -1;  // exit status, or 128 + signal
  std::string output;  // standard output
  std::string errors;  // standard error
};

// In a forked child: adds the environment entries and runs the program;
// never returns (exit 127 when the program cannot be run).
[[noreturn]] void ExecInChild(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env);

// Runs a program with extra environment entries ("NAME=value") and the
// given standard input; waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {},
                         const std::string& stdin = "");
