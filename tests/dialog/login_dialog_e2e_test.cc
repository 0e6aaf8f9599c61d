// The login dialog on a real terminal: login_dialog_driver runs it in a
// tmux pane, the test types into it with send-keys (and clicks with mouse
// sequences) and reads the screen with capture-pane, polling for what it
// expects instead of sleeping.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dialog/dialog_text.h"
#include "remote/session.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux_pane.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The text shown right of a label on the screen: what follows the label on
// its row, up to the next gap of two blanks or more.
std::string field_text(const std::string& screen, const std::string& label) {
  for (const std::string& line : lines_of(screen)) {
    size_t at = line.find(label);
    if (at == std::string::npos) continue;
    std::string rest = line.substr(at + label.size());
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string::npos) return {};
    rest.erase(0, start);
    return rest.substr(0, rest.find("  "));
  }
  return "(no " + label + ")";
}

// Whether the text is written underlined in a screen captured with its
// attributes: one of the SGR sequences right before it switches on 4.
bool underlined_on_screen(const std::string& screen, const std::string& text) {
  size_t end = screen.find(text);
  if (end == std::string::npos) return false;
  while (end > 0 && screen[end - 1] == 'm') {
    size_t start = screen.rfind("\x1b[", end - 1);
    if (start == std::string::npos) return false;
    std::string params = screen.substr(start + 2, end - 1 - start - 2);
    if (params.find_first_not_of("0123456789;") != std::string::npos) return false;
    size_t pos = 0;
    while (pos <= params.size()) {
      size_t semicolon = params.find(';', pos);
      if (semicolon == std::string::npos) semicolon = params.size();
      if (params.substr(pos, semicolon - pos) == "4") return true;
      pos = semicolon + 1;
    }
    end = start;
  }
  return false;
}

// Words of a text joined by single spaces (line breaks count as spaces).
std::string collapse(const std::string& text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\n') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The framed message box on the screen: its title and its inside, each
// with the frame and runs of blanks taken out.
struct ScreenBox {
  bool found = false;
  std::string title;
  std::string body;
};

ScreenBox find_message_box(const std::string& screen) {
  ScreenBox box;
  std::vector<std::wstring> rows;
  for (const std::string& line : lines_of(screen)) rows.push_back(hv::wide_from_utf8(line));
  for (size_t top = 0; top < rows.size(); ++top) {
    size_t left = rows[top].find(L'┌');
    if (left == std::wstring::npos) continue;
    size_t right = rows[top].find(L'┐', left);
    if (right == std::wstring::npos) continue;
    std::wstring title = rows[top].substr(left + 1, right - left - 1);
    std::wstring clean;
    for (wchar_t c : title) {
      if (c != L'─') clean += c;
    }
    box.title = collapse(hv::utf8_from_wide(clean));
    std::string body;
    for (size_t row = top + 1; row < rows.size(); ++row) {
      const std::wstring& cells = rows[row];
      if (cells.size() > left && cells[left] == L'└') {
        box.found = true;
        break;
      }
      if (cells.size() <= left + 1) continue;
      body += hv::utf8_from_wide(cells.substr(left + 1, right - left - 1)) + "\n";
    }
    box.body = collapse(body);
    return box;
  }
  return box;
}

// Waits for a message box and returns it (found false after the time-out).
ScreenBox wait_for_box(TmuxPane& pane) {
  ScreenBox box;
  pane.WaitFor([&](const std::string& screen) {
    box = find_message_box(screen);
    return box.found && box.body.find("[ OK ]") != std::string::npos;
  });
  return box;
}

bool wait_for_no_box(TmuxPane& pane) {
  return pane.WaitFor(
      [](const std::string& screen) { return screen.find("┌") == std::string::npos; });
}

// Waits for a file that the driver or a helper writes; empty after 15 s.
std::string wait_for_file(const std::string& path) {
  for (int i = 0; i < 300; ++i) {
    std::string text = ReadFileText(path);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// The screen cell (row, column from 0) where the text starts; row -1 when
// the screen does not show it.
std::pair<int, int> cell_of(const std::string& screen, const std::string& text) {
  std::vector<std::string> rows = lines_of(screen);
  std::wstring wide_text = hv::wide_from_utf8(text);
  for (size_t i = 0; i < rows.size(); ++i) {
    size_t at = hv::wide_from_utf8(rows[i]).find(wide_text);
    if (at != std::wstring::npos) return {static_cast<int>(i), static_cast<int>(at)};
  }
  return {-1, -1};
}

// Text that the driver writes to standard error while the dialog is shown.
const std::string kHeldText = "HELD-BACK-MARKER " + std::string("nepatří do dialogu ") +
                              "HELD-BACK-MARKER HELD-BACK-MARKER HELD-BACK-MARKER";

class DialogOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_ = TmuxBinary();
    if (tmux_.empty()) GTEST_SKIP() << "tmux is not installed";
    ::unsetenv("TMUX");
    ASSERT_EQ(::mkdir(data_folder().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(home.Sub("bin").c_str(), 0700), 0);
    // The desktop's link handler, replaced by one that notes what it opens.
    WriteFileText(home.Sub("bin/xdg-open"),
                  "#!/bin/sh\necho \"$@\" >> '" + home.Sub("opened") + "'\n");
    ASSERT_EQ(::chmod(home.Sub("bin/xdg-open").c_str(), 0755), 0);
  }

  std::string data_folder() const { return home.Sub("data"); }
  std::string result_file() const { return home.Sub("result"); }
  std::string stderr_file() const { return home.Sub("stderr-text"); }

  // The command that runs the driver with the given terminal type and
  // language; the starting login data uses http, so that a typed scheme
  // choosing https shows.
  std::string command(const std::string& term = "xterm-256color",
                      const std::string& language = "cs") const {
    return "env TERM=" + term + " LANG=C.UTF-8 LANGUAGE=" + language + " PATH=" + home.Sub("bin") +
           ":/usr/bin:/bin HOSTVOLUME_MOUNT_ROOT=" + home.Path() +
           " DRIVER_SERVER=start.example.org DRIVER_HTTPS=0 DRIVER_LOGIN=jana DRIVER_PASSWD=" +
           start_hash + " DRIVER_DRIVE=u DRIVER_STDERR_FILE=" + stderr_file() + " " +
           LOGIN_DIALOG_DRIVER + " " + data_folder() + " " + result_file();
  }

  std::unique_ptr<TmuxPane> start_pane(const std::string& command_line, int run) {
    auto pane = std::make_unique<TmuxPane>(tmux_, home.Sub("tmux" + std::to_string(run)));
    EXPECT_TRUE(pane->Start(command_line));
    return pane;
  }

  // Has the driver write kHeldText to standard error now.
  bool write_to_stderr_now() {
    WriteFileText(stderr_file() + ".part", kHeldText + "\n");
    if (std::rename((stderr_file() + ".part").c_str(), stderr_file().c_str()) != 0) return false;
    return wait_for_file(stderr_file() + ".written") == "1\n";
  }

  const std::string start_hash = hv::password_hash("start");
  TempDir home;

 private:
  std::string tmux_;
};

TEST_F(DialogOnTerminal, FillSaveChooseDeleteOpenTheLinkAndConfirm) {
  WriteFileText(data_folder() + "/ghost.prof", "VESMO_URL=ghost.example.org\n");
  auto pane_owner = start_pane(command(), 1);
  TmuxPane& pane = *pane_owner;

  // Every label, field, button and the link, with the starting values.
  ASSERT_TRUE(pane.WaitForText("Verze Vesmo_cz: 1.1.13")) << pane.Last();
  for (const char* text :
       {"Vesmo Login", "Výběr profilu:", "Adresa projektu:", "start.example.org", "Disk:", "[-u-]",
        "Uživ. jméno:", "jana", "Heslo:", "[      OK       ]", "[    Zrušit     ]",
        "[ Uložit profil ]", "[ Smazat profil ]", "Založit nový projekt:",
        "www.vesmo.example.org/registrace"}) {
    EXPECT_NE(pane.Last().find(text), std::string::npos) << text << "\n" << pane.Last();
  }
  std::string masked = field_text(pane.Last(), "Heslo:");
  EXPECT_TRUE(masked.size() >= 30 && masked.find_first_not_of('*') == std::string::npos)
      << "the held hash is shown masked\n"
      << pane.Last();
  EXPECT_EQ(pane.Last().find(start_hash), std::string::npos);
  EXPECT_TRUE(underlined_on_screen(pane.Screen(true), "www.vesmo.example.org/registrace"))
      << pane.Screen(true);

  // What the program writes to standard error now is held back.
  ASSERT_TRUE(write_to_stderr_now());

  // A profile that vanished after the list was made: the error box.
  ASSERT_EQ(::unlink((data_folder() + "/ghost.prof").c_str()), 0);
  pane.Type("ghost");
  pane.Keys({"F4"});
  ASSERT_TRUE(pane.WaitForText("│ghost")) << pane.Last();
  EXPECT_EQ(pane.Last().find("HELD-BACK-MARKER"), std::string::npos) << pane.Last();
  pane.Keys({"Enter"});
  ScreenBox box = wait_for_box(pane);
  ASSERT_TRUE(box.found) << pane.Last();
  EXPECT_EQ(box.title, "[!] Chyba");
  EXPECT_EQ(box.body, "Nelze načíst soubor \"" + data_folder() +
                          "/ghost.prof\" s uživatelským profilem, asi neexistuje! [ OK ]");
  pane.Keys({"Enter"});
  ASSERT_TRUE(wait_for_no_box(pane)) << pane.Last();

  // Fill the fields and save them as the profile "e2e".
  pane.Keys({"C-u"});
  pane.Type("e2e");
  pane.Keys({"Tab", "C-u"});
  pane.Type("https://example.test/složka/");
  // The drive list offers the free letters ([-u-] is the one chosen now);
  // then a letter typed in place of the item.
  pane.Keys({"Tab", "F4"});
  ASSERT_TRUE(pane.WaitForText("│[-u-]")) << pane.Last();
  EXPECT_EQ(pane.Last().find("│[-a-]"), std::string::npos);
  pane.Keys({"Down", "Enter"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& screen) {
    return field_text(screen, "Disk:") == "[-v-]";
  })) << pane.Last();
  pane.Keys({"C-u", "k", "Tab", "C-u"});
  pane.Type("uživatel");
  pane.Keys({"Tab", "C-u"});
  pane.Type("tajné");
  ASSERT_TRUE(pane.WaitFor([](const std::string& screen) {
    return field_text(screen, "Heslo:") == "*****";
  })) << pane.Last();
  pane.Keys({"Tab", "Tab", "Tab", "Enter"});  // OK, Zrušit, Uložit profil
  box = wait_for_box(pane);
  ASSERT_TRUE(box.found) << pane.Last();
  EXPECT_EQ(box.title, "[i] Informace");
  EXPECT_EQ(box.body,
            "Soubor \"" + data_folder() + "/e2e.prof\" s uživatelským profilem uložen. [ OK ]");
  std::string profile = ReadFileText(data_folder() + "/e2e.prof");
  for (const std::string& line :
       {std::string("\nVESMO_URL=https://example.test/složka\n"), std::string("\nDRIVE_LETTER=k\n"),
        std::string("\nVESMO_LOGIN=uživatel\n"),
        "\nVESMO_PASSWD=" + hv::password_hash("tajné") + "\n"}) {
    EXPECT_NE(profile.find(line), std::string::npos) << line << profile;
  }
  pane.Keys({"Enter"});
  ASSERT_TRUE(wait_for_no_box(pane)) << pane.Last();

  // Change the server, then choose the profile again from the list: the
  // fields show the profile's values.
  pane.Keys({"BTab", "BTab", "BTab", "BTab", "BTab", "BTab", "C-u"});
  pane.Type("jiny.example.org");
  ASSERT_TRUE(pane.WaitForText("jiny.example.org")) << pane.Last();
  pane.Keys({"BTab", "F4"});
  ASSERT_TRUE(pane.WaitForText("│e2e")) << pane.Last();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& screen) {
    return field_text(screen, "Adresa projektu:") == "https://example.test/složka" &&
           field_text(screen, "Disk:") == "[-k-]" &&
           field_text(screen, "Uživ. jméno:") == "uživatel" &&
           field_text(screen, "Heslo:").size() >= 30;
  })) << pane.Last();
  EXPECT_EQ(pane.Last().find("jiny.example.org"), std::string::npos);

  // Delete it; a second press without a name asks for one.
  pane.Keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Enter"});
  box = wait_for_box(pane);
  ASSERT_TRUE(box.found) << pane.Last();
  EXPECT_EQ(box.title, "[i] Informace");
  EXPECT_EQ(box.body,
            "Soubor \"" + data_folder() + "/e2e.prof\" s uživatelským profilem smazán. [ OK ]");
  EXPECT_FALSE(FileExists(data_folder() + "/e2e.prof"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(wait_for_no_box(pane)) << pane.Last();
  EXPECT_EQ(field_text(pane.Last(), "Výběr profilu:"), "↓") << "the name is emptied";
  pane.Keys({"Enter"});
  box = wait_for_box(pane);
  ASSERT_TRUE(box.found) << pane.Last();
  EXPECT_EQ(box.title, "[i] Informace");
  EXPECT_EQ(box.body,
            "Aby bylo možné smazat soubor uživatelského profilu, je nutné vybrat v poli "
            "\"Výběr profilu\" jeho název! [ OK ]");
  pane.Keys({"Enter"});
  ASSERT_TRUE(wait_for_no_box(pane)) << pane.Last();

  // The link opens the registration page with the desktop's handler.
  pane.Keys({"Tab", "Enter"});
  EXPECT_EQ(wait_for_file(home.Sub("opened")), "http://www.vesmo.example.org/registrace\n");

  // OK, clicked with the mouse.
  auto [row, column] = cell_of(pane.Screen(), "[      OK       ]");
  ASSERT_GE(row, 0) << pane.Last();
  pane.Click(row, column + 8);
  EXPECT_EQ(wait_for_file(result_file()),
            "RESULT=1\nSERVER=example.test\nSERVERFOLDER=složka\nHTTPS=1\nDRIVE=k\n"
            "LOGIN=uživatel\nPASSWD=" + hv::password_hash("tajné") + "\n");

  // The terminal and the character type are back to what they were, and
  // what was held back is written out.
  ASSERT_TRUE(pane.WaitForText("dialog finished: 1, character type: C\n")) << pane.Last();
  EXPECT_NE(pane.Last().find(kHeldText), std::string::npos) << pane.Last();
  EXPECT_EQ(pane.Last().find("Vesmo Login"), std::string::npos) << pane.Last();
}

TEST_F(DialogOnTerminal, ZrusitEscapeAndCtrlCReturnFalseAndStoreNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;  // after typing into the login field
  } const cases[] = {
      {"Zrušit", {"Tab", "Tab", "Tab", "Enter"}},  // login -> password, OK, Zrušit
      {"Esc", {"Escape"}},
      {"Ctrl-C", {"C-c"}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(result_file().c_str());
    auto pane_owner = start_pane(command(), ++run);
    TmuxPane& pane = *pane_owner;
    ASSERT_TRUE(pane.WaitForText("Verze Vesmo_cz: 1.1.13")) << pane.Last();
    // A click into the login field, behind its text, gives it the focus.
    int row = cell_of(pane.Last(), "Uživ. jméno:").first;
    ASSERT_GE(row, 0) << pane.Last();
    pane.Click(row, 40);
    pane.Keys({"C-u"});
    pane.Type("zmena");
    ASSERT_TRUE(pane.WaitFor([](const std::string& screen) {
      return field_text(screen, "Uživ. jméno:") == "zmena";
    })) << pane.Last();
    pane.Keys(c.keys);
    EXPECT_EQ(wait_for_file(result_file()),
              "RESULT=0\nSERVER=start.example.org\nSERVERFOLDER=\nHTTPS=0\nDRIVE=u\nLOGIN=jana\n"
              "PASSWD=" + start_hash + "\n");
    EXPECT_TRUE(pane.WaitForText("dialog finished: 0, character type: C\n")) << pane.Last();
  }
}

TEST_F(DialogOnTerminal, EnglishWithoutACzechLocale) {
  auto pane_owner = start_pane(command("xterm-256color", "en"), 1);
  TmuxPane& pane = *pane_owner;
  ASSERT_TRUE(pane.WaitForText("hostvolume version: 1.1.13")) << pane.Last();
  for (const char* text :
       {"Vesmo Login", "Profile:", "Project address:", "http://start.example.org", "Drive:",
        "Login:", "Password:", "[       OK       ]", "[     Cancel     ]", "[  Save profile  ]",
        "[ Delete profile ]", "New project:", "Tab/Shift+Tab, arrows: move", "Esc: cancel"}) {
    EXPECT_NE(pane.Last().find(text), std::string::npos) << text << "\n" << pane.Last();
  }
  EXPECT_EQ(pane.Last().find("Zrušit"), std::string::npos) << pane.Last();
  pane.Keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Enter"});  // Save profile
  ScreenBox box = wait_for_box(pane);
  ASSERT_TRUE(box.found) << pane.Last();
  EXPECT_EQ(box.title, "[i] Information");
  EXPECT_EQ(box.body,
            "To save the filled-in data as a user profile, first type its name into the field "
            "\"Profile\"! [ OK ]");
  pane.Keys({"Enter", "Escape"});
  EXPECT_TRUE(pane.WaitForText("dialog finished: 0")) << pane.Last();
}

TEST_F(DialogOnTerminal, AnUnknownTerminalTakesTheFailurePath) {
  auto pane = start_pane(command("no-such-terminal-type"), 1);
  EXPECT_TRUE(pane->WaitForText("dialog finished: 0, character type: C\n")) << pane->Last();
  EXPECT_NE(pane->Last().find("the login dialog cannot be shown: "), std::string::npos)
      << pane->Last();
  std::string result = wait_for_file(result_file());
  EXPECT_EQ(result.substr(0, result.find("PASSWD=")),
            "RESULT=0\nSERVER=start.example.org\nSERVERFOLDER=\nHTTPS=0\nDRIVE=u\nLOGIN=jana\n");
}

}  // namespace
