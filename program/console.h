// The program's terminal: message boxes, error lines, and the login UI that
// the session calls (the dialog, the password prompt and the reports of
// failed logins).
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

enum class BoxIcon { kError, kInformation };

// True when a user can answer on this terminal.
bool interactive_terminal();

// Shows a message box; the caller makes sure boxes never interleave.
void show_message_box(const std::string& caption, const std::string& text, BoxIcon icon);

// Writes "hostvolume: <text>" to standard error (one message, any thread).
void print_error(const std::string& text);

// The message about a failed login: what failed, why in words, what to
// try, and the number, in the user's language.
std::string login_failure_text(const LoginData& data, const Status& status);

// The login's user interface on the terminal. Thread-safe: one dialog,
// prompt or box at a time.
class TerminalLoginUi final : public LoginUi {
 public:
  enum class Mode {
    kDialog,  // the login dialog asks, failures show in boxes
    kPrompt,  // the terminal asks for the password again; failures are lines
    kBatch,   // a profile of old (/p): the dialog asks only after a refused password
  };

  TerminalLoginUi(std::string data_folder, Log& protocol_log, Mode mode)
      : data_folder_(std::move(data_folder)), log_(protocol_log), mode_(mode) {}

  bool ask(LoginData* data) override;
  void login_failed(const LoginData& data, const Status& status) override;
  void show_server_message(const std::string& text) override;

  // True once a failed login was reported to the user.
  bool reported_failure() const;

 private:
  void show(const std::string& caption, const std::string& text, BoxIcon icon);

  const std::string data_folder_;
  Log& log_;
  const Mode mode_;
  mutable std::mutex terminal_mutex_;  // one dialog, prompt or box at a time
  std::string last_failure_;           // guarded by terminal_mutex_
  bool reported_ = false;              // guarded by terminal_mutex_
};

}  // namespace hv
