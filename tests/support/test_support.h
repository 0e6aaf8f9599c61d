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
  const std::string& Path() const { return m_szPath; }
  std::string Sub(const std::string& a_szName) const { return m_szPath + "/" + a_szName; }

 private:
  std::string m_szPath;
};

std::string ReadFileText(const std::string& a_szPath);
void WriteFileText(const std::string& a_szPath, const std::string& a_szText);
bool FileExists(const std::string& a_szPath);

struct ProcessResult {
  int nExitCode = -1;  // exit status, or 128 + signal
  std::string szStdout;
  std::string szStderr;
};

// In a forked child: adds the environment entries and runs the program;
// never returns (exit 127 when the program cannot be run).
[[noreturn]] void ExecInChild(const std::vector<std::string>& a_argv,
                              const std::vector<std::string>& a_env);

// Runs a program with extra environment entries ("NAME=value") and the
// given standard input; waits for it.
ProcessResult RunProcess(const std::vector<std::string>& a_argv,
                         const std::vector<std::string>& a_env = {},
                         const std::string& a_szStdin = "");
