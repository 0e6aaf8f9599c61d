/*
 * Drives a private tmux server: each action is one tmux command run through RunProcess with the
 * object's socket and /dev/null as configuration, so the user's own server and settings are never
 * touched. Start must succeed before Keys, Type, Screen or the waits, since they all target the
 * session named pane; the destructor kills the whole server.
 */
#include "tests/support/tmux_pane.h"

#include <unistd.h>

#include <chrono>
#include <thread>

std::string TmuxBinary() {
  for (const char* path : {"/usr/bin/tmux", "/bin/tmux", "/usr/local/bin/tmux"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

TmuxPane::~TmuxPane() { (void)Tmux({"kill-server"}); }

bool TmuxPane::Start(const std::string& command) {
  // The trailing sleep keeps the pane for up to ten minutes after the command ends.
  return Tmux({"new-session", "-d", "-s", "pane", "-x", "100", "-y", "30",
               command + "; sleep 600"})
             .exit_code == 0;
}

bool TmuxPane::Keys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", "pane"};
  args.insert(args.end(), keys.begin(), keys.end());
  return Tmux(args).exit_code == 0;
}

bool TmuxPane::Type(const std::string& text) {
  return Tmux({"send-keys", "-t", "pane", "-l", text}).exit_code == 0;
}

void TmuxPane::Click(int row, int col) {
  // SGR mouse reports use 1-based column;row with M for press and m for release, so row 0, column
  // 4 sends "5;1".
  std::string at = std::to_string(col + 1) + ";" + std::to_string(row + 1);
  Type("\033[<0;" + at + "M");
  Type("\033[<0;" + at + "m");
}

std::string TmuxPane::Screen(bool with_attributes) {
  std::vector<std::string> args = {"capture-pane", "-p", "-t", "pane"};
  if (with_attributes) args.push_back("-e");
  return Tmux(args).output;
}

bool TmuxPane::WaitFor(const std::function<bool(const std::string&)>& ready, int millis) {
  // Makes millis / 50 + 1 captures, 301 for the default 15000, each followed by a 50 ms sleep;
  // last_ keeps the final screen for failure messages.
  for (int i = 0; i <= millis / 50; ++i) {
    last_ = Screen();
    if (ready(last_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool TmuxPane::WaitForText(const std::string& text, int millis) {
  return WaitFor([&](const std::string& sz) { return sz.find(text) != std::string::npos; },
                 millis);
}

ProcessResult TmuxPane::Tmux(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {tmux_, "-S", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv);
}
