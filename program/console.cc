#include "program/console.h"

#include <unistd.h>

#include <cstdio>

#include "base/text.h"
#include "dialog/login_dialog.h"
#include "fs/mount.h"

namespace hv {

namespace {

// Reads standard input up to the end of the line.
void wait_for_line() {
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
}

}  // namespace

bool interactive_terminal() { return ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO); }

void show_message_box(const std::string& caption, const std::string& text, BoxIcon icon) {
  const char* mark = icon == BoxIcon::kError ? "!" : "i";
  const char* end = text.empty() || text.back() != '\n' ? "\n" : "";
  if (!interactive_terminal()) {
    std::fprintf(stderr, "[%s] %s: %s%s", mark, caption.c_str(), text.c_str(), end);
    std::fflush(stderr);
    return;
  }
  std::string rule(60, '=');
  std::fprintf(stderr, "\n+%s+\n| [%s] %s\n+%s+\n%s%s+%s+\n(press Enter)", rule.c_str(), mark,
               caption.c_str(), rule.c_str(), text.c_str(), end, rule.c_str());
  std::fflush(stderr);
  wait_for_line();
}

void pause_for_enter() {
  if (!::isatty(STDIN_FILENO)) return;
  std::fputs("Press Enter to continue . . .", stderr);
  std::fflush(stderr);
  wait_for_line();
}

bool TerminalLoginUi::ask(LoginData* data) {
  std::lock_guard<std::mutex> lock(terminal_mutex_);
  return run_login_dialog(data, data_folder_, kProgramVersion, log_);
}

void TerminalLoginUi::show(const std::string& caption, const std::string& text, BoxIcon icon) {
  std::lock_guard<std::mutex> lock(terminal_mutex_);
  if (!interactive_terminal()) log_.write(LogLevel::kInfo, caption + ": " + text);
  show_message_box(caption, text, icon);
}

void TerminalLoginUi::login_failed(const LoginData& data, const Status& status) {
  show("Chyba",
       format("Přihlášení uživatele \"%s\" na server \"%s\" se nezdařilo!\n(Kód chyby: %i)\n",
              data.login.c_str(), address_text(data.server).c_str(), status.code()),
       BoxIcon::kError);
}

void TerminalLoginUi::show_server_message(const std::string& text) {
  show(kServerMessageCaption, text, BoxIcon::kInformation);
}

}  // namespace hv
