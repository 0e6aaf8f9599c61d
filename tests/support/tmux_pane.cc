#include "tests/support/tmux_pane.h"

#include <unistd.h>

#include <chrono>
#include <thread>

std::string TmuxBinary() {
  for (const char* szPath : {"/usr/bin/tmux", "/bin/tmux", "/usr/local/bin/tmux"}) {
    if (::access(szPath, X_OK) == 0) return szPath;
  }
  return {};
}

TmuxPane::~TmuxPane() { (void)Tmux({"kill-server"}); }

bool TmuxPane::Start(const std::string& a_szCommand) {
  return Tmux({"new-session", "-d", "-s", "pane", "-x", "100", "-y", "30",
               a_szCommand + "; sleep 600"})
             .nExitCode == 0;
}

bool TmuxPane::Keys(const std::vector<std::string>& a_keys) {
  std::vector<std::string> args = {"send-keys", "-t", "pane"};
  args.insert(args.end(), a_keys.begin(), a_keys.end());
  return Tmux(args).nExitCode == 0;
}

bool TmuxPane::Type(const std::string& a_szText) {
  return Tmux({"send-keys", "-t", "pane", "-l", a_szText}).nExitCode == 0;
}

void TmuxPane::Click(int a_nRow, int a_nCol) {
  std::string szAt = std::to_string(a_nCol + 1) + ";" + std::to_string(a_nRow + 1);
  Type("\033[<0;" + szAt + "M");
  Type("\033[<0;" + szAt + "m");
}

std::string TmuxPane::Screen(bool a_bWithAttributes) {
  std::vector<std::string> args = {"capture-pane", "-p", "-t", "pane"};
  if (a_bWithAttributes) args.push_back("-e");
  return Tmux(args).szStdout;
}

bool TmuxPane::WaitFor(const std::function<bool(const std::string&)>& a_fnReady, int a_nMillis) {
  for (int i = 0; i <= a_nMillis / 50; ++i) {
    m_szLast = Screen();
    if (a_fnReady(m_szLast)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool TmuxPane::WaitForText(const std::string& a_szText, int a_nMillis) {
  return WaitFor([&](const std::string& a_sz) { return a_sz.find(a_szText) != std::string::npos; },
                 a_nMillis);
}

ProcessResult TmuxPane::Tmux(const std::vector<std::string>& a_args) {
  std::vector<std::string> argv = {m_szTmux, "-S", m_szSocket, "-f", "/dev/null"};
  argv.insert(argv.end(), a_args.begin(), a_args.end());
  return RunProcess(argv);
}
