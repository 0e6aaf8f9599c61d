/*
 * Implements the shared test helpers: a /tmp folder made by mkdtemp and removed recursively,
 * whole-file reads and writes, and process launching. RunProcess forks, wires three pipes to the
 * child's standard streams, writes the whole input, and then drains standard output and standard
 * error together with poll until both close, so that neither full pipe stalls the child; only then
 * does it reap the child.
 */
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
  std::string name_template = "/tmp/hvtest.XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so the buffer then holds the folder's real name.
  if (::mkdtemp(name_template.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name_template;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened yields an empty string.
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

void ExecInChild(const std::vector<std::string>& arguments, const std::vector<std::string>& env) {
  // putenv keeps pointers to these strings; they stay alive because execv or _exit follows.
  for (const std::string& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> argv;
  for (const std::string& arg : arguments) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env, const std::string& stdin) {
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
    ExecInChild(argv, env);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The write end is closed afterwards even for empty input, so the child reads end of input.
  if (!stdin.empty()) {
    ssize_t n = ::write(inPipe[1], stdin.data(), stdin.size());
    (void)n;
  }
  ::close(inPipe[1]);

  ProcessResult result;
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* targets[2] = {&result.output, &result.errors};
  int open = 2;
  while (open > 0) {
    // No timeout: this waits as long as the child keeps either pipe open.
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      // A read of 0 (closed) or an error ends that stream; setting its fd to -1 makes poll skip
      // it.
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        targets[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by signal 9 gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}
