// A program on a real terminal for tests: one tmux server of our own (its
// own socket) with one pane that runs a command. The test types with
// send-keys and reads the screen with capture-pane, polling for what it
// expects instead of sleeping. The server goes with the object.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

// The tmux program, or an empty text when it is not installed.
std::string TmuxBinary();

class TmuxPane {
 public:
  TmuxPane(const std::string& tmux, const std::string& socket)
      : tmux_(tmux), socket_(socket) {}
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // Runs the command in a 100 x 30 pane; the pane stays after the command
  // ends, so its last output can be read.
  bool Start(const std::string& command);
  // Keys by tmux name ("Tab", "Enter", "C-u", ...).
  bool Keys(const std::vector<std::string>& keys);
  // Literal text.
  bool Type(const std::string& text);
  // A press and release of the first mouse button at a screen cell (from 0).
  void Click(int row, int col);
  std::string Screen(bool with_attributes = false);
  // Polls the screen until ready accepts it; false after millis.
  bool WaitFor(const std::function<bool(const std::string&)>& ready, int millis = 15000);
  bool WaitForText(const std::string& text, int millis = 15000);
  const std::string& Last() const { return last_; }

 private:
  ProcessResult Tmux(const std::vector<std::string>& args);
  std::string tmux_;
  std::string socket_;
  std::string last_;
};
