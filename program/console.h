// The program's terminal: message boxes, the pause after a failed run, and
// the login UI that the session calls (the dialog and the boxes).
//
// A box waits for the user only when standard input and standard error are
// a terminal; otherwise the caption and text go to standard error and
// nothing waits, so a batch run or a background mount never hangs.
#pragma once

#include <mutex>
#include <string>

#include "base/log.h"
#include "remote/session.h"

namespace hv {

// Caption of the box that shows a server message.
inline constexpr char kServerMessageCaption[] = "Zpráva od systému Vesmo";

enum class BoxIcon { kError, kInformation };

// True when a user can answer on this terminal.
bool interactive_terminal();

// Shows a message box; the caller makes sure boxes never interleave.
void show_message_box(const std::string& caption, const std::string& text, BoxIcon icon);

// Waits for Enter, but only when standard input is a terminal.
void pause_for_enter();

// The login's user interface on the terminal: the dialog, with the profiles
// of the data folder, and message boxes, which also go to the protocol log
// when nobody can see them. Thread-safe: one dialog or box at a time.
class TerminalLoginUi final : public LoginUi {
 public:
  TerminalLoginUi(std::string data_folder, Log& protocol_log)
      : data_folder_(std::move(data_folder)), log_(protocol_log) {}

  bool ask(LoginData* data) override;
  void login_failed(const LoginData& data, const Status& status) override;
  void show_server_message(const std::string& text) override;

 private:
  void show(const std::string& caption, const std::string& text, BoxIcon icon);

  const std::string data_folder_;
  Log& log_;
  std::mutex terminal_mutex_;  // one dialog or box on the terminal at a time
};

}  // namespace hv
