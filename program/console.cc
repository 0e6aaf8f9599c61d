/*
 * Provides the terminal side of the login. show_message_box draws a framed box and waits for Enter
 * only when both standard input and standard error are terminals; otherwise it writes one tagged
 * line. login_failure_text combines the failed address with explain(), passing the address with
 * the other scheme as the alternative to try. TerminalLoginUi takes terminal_mutex_ in ask,
 * login_failed, show_server_message and reported_failure, so a prompt, dialog or box never
 * overlaps another. ask clears last_failure_, and login_failed uses it to drop a report that
 * repeats the previous one until the next question.
 */
#include "program/console.h"

#include <unistd.h>

#include <cstdio>

#include "base/language.h"
#include "base/text.h"
#include "dialog/login_dialog.h"
#include "dialog/login_logic.h"
#include "fs/mount.h"
#include "program/error_words.h"
#include "program/password_input.h"

namespace hv {

namespace {

// Reads standard input up to the end of the line.
void wait_for_line() {
  int c;
  // Stopping at EOF as well as at a newline keeps a closed standard input from looping here
  // forever.
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
}

}  // namespace

bool interactive_terminal() { return ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO); }

void show_message_box(const std::string& caption, const std::string& text, BoxIcon icon) {
  const char* mark = icon == BoxIcon::kError ? "!" : "i";
  // A newline is added unless the text already ends with one; empty text gets one.
  const char* end = text.empty() || text.back() != '\n' ? "\n" : "";
  if (!interactive_terminal()) {
    std::fprintf(stderr, "[%s] %s: %s%s", mark, caption.c_str(), text.c_str(), end);
    std::fflush(stderr);
    return;
  }
  std::string rule(60, '=');
  std::fprintf(stderr, "\n+%s+\n| [%s] %s\n+%s+\n%s%s+%s+\n%s", rule.c_str(), mark,
               caption.c_str(), rule.c_str(), text.c_str(), end, rule.c_str(),
               tr("(press Enter)"));
  std::fflush(stderr);
  wait_for_line();
}

void print_error(const std::string& text) {
  std::string line = "hostvolume: " + text;
  // line always holds the prefix, so back() has a character to read even when text is empty.
  if (line.back() != '\n') line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

std::string login_failure_text(const LoginData& data, const Status& status) {
  ServerAddress other = data.server;
  other.https = !other.https;
  std::string text = format(tr("Login of user \"%s\" at server \"%s\" failed!"),
                            data.login.c_str(), address_with_scheme(data.server).c_str());
  // For an HTTP status the shown number is the server's status, for example 404; for anything else
  // it is the status code.
  const int code = status.is(ErrorKind::kHttpStatus) ? status.number() : status.code();
  // Appended piece by piece: GCC 12 warns wrongly about "\n" + a string.
  text.push_back('\n');
  text.append(explain(status, address_with_scheme(other)));
  text.push_back('\n');
  text.append(format(tr("(Error code: %i)"), code));
  text.push_back('\n');
  return text;
}

bool TerminalLoginUi::ask(LoginData* data) {
  std::lock_guard<std::mutex> lock(terminal_mutex_);
  last_failure_.clear();
  if (mode_ == Mode::kPrompt) {
    std::string password;
    std::string account = data->login + "@" + address_text(data->server);
    // A failed or abandoned prompt makes ask return false, and data->password stays untouched.
    if (!ask_on_terminal(format(tr("Password for %s: "), account.c_str()), false, &password)) {
      return false;
    }
    data->password = password;
    return true;
  }
  // kDialog and kBatch both reach the login dialog here.
  return run_login_dialog(data, data_folder_, kProgramVersion, log_);
}

void TerminalLoginUi::show(const std::string& caption, const std::string& text, BoxIcon icon) {
  // Callers already hold terminal_mutex_. Outside a terminal, the text also goes to the log.
  if (!interactive_terminal()) log_.write(LogLevel::kInfo, caption + ": " + text);
  show_message_box(caption, text, icon);
}

void TerminalLoginUi::login_failed(const LoginData& data, const Status& status) {
  // The text is built before the lock is taken, so the lock is held only for the comparison and
  // the output.
  std::string text = login_failure_text(data, status);
  std::lock_guard<std::mutex> lock(terminal_mutex_);
  // reported_ is set even when a repeated report is suppressed below.
  reported_ = true;
  // The attempts without a question in between fail alike: one report.
  if (text == last_failure_) return;
  last_failure_ = text;
  if (mode_ == Mode::kDialog) {
    show(tr("Error"), text, BoxIcon::kError);
  } else {
    print_error(text);
  }
}

void TerminalLoginUi::show_server_message(const std::string& text) {
  std::lock_guard<std::mutex> lock(terminal_mutex_);
  show(tr("Message from the Vesmo system"), text, BoxIcon::kInformation);
}

bool TerminalLoginUi::reported_failure() const {
  std::lock_guard<std::mutex> lock(terminal_mutex_);
  return reported_;
}

}  // namespace hv
