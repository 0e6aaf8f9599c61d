// The login dialog on a real terminal: login_dialog_driver runs it in a
// tmux pane, the test types into it with send-keys (and clicks with mouse
// sequences) and reads the screen with capture-pane, polling for what it
// expects instead of sleeping.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialog/dialog_text.h"
#include "protocol/session.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux_pane.h"

namespace {

std::vector<std::string> Lines(const std::string& a_szText) {
  std::vector<std::string> lines;
  size_t nStart = 0;
  while (nStart < a_szText.size()) {
    size_t nEnd = a_szText.find('\n', nStart);
    if (nEnd == std::string::npos) nEnd = a_szText.size();
    lines.push_back(a_szText.substr(nStart, nEnd - nStart));
    nStart = nEnd + 1;
  }
  return lines;
}

// The text shown right of a label on the screen: what follows the label on
// its row, up to the next gap of two blanks or more.
std::string FieldText(const std::string& a_szScreen, const std::string& a_szLabel) {
  for (const std::string& szLine : Lines(a_szScreen)) {
    size_t nAt = szLine.find(a_szLabel);
    if (nAt == std::string::npos) continue;
    std::string szRest = szLine.substr(nAt + a_szLabel.size());
    size_t nStart = szRest.find_first_not_of(' ');
    if (nStart == std::string::npos) return {};
    szRest.erase(0, nStart);
    return szRest.substr(0, szRest.find("  "));
  }
  return "(no " + a_szLabel + ")";
}

// Whether the text is written underlined in a screen captured with its
// attributes: one of the SGR sequences right before it switches on 4.
bool UnderlinedOnScreen(const std::string& a_szScreen, const std::string& a_szText) {
  size_t nEnd = a_szScreen.find(a_szText);
  if (nEnd == std::string::npos) return false;
  while (nEnd > 0 && a_szScreen[nEnd - 1] == 'm') {
    size_t nStart = a_szScreen.rfind("\x1b[", nEnd - 1);
    if (nStart == std::string::npos) return false;
    std::string szParams = a_szScreen.substr(nStart + 2, nEnd - 1 - nStart - 2);
    if (szParams.find_first_not_of("0123456789;") != std::string::npos) return false;
    size_t nPos = 0;
    while (nPos <= szParams.size()) {
      size_t nSemi = szParams.find(';', nPos);
      if (nSemi == std::string::npos) nSemi = szParams.size();
      if (szParams.substr(nPos, nSemi - nPos) == "4") return true;
      nPos = nSemi + 1;
    }
    nEnd = nStart;
  }
  return false;
}

// Words of a text joined by single spaces (line breaks count as spaces).
std::string Collapse(const std::string& a_szText) {
  std::string szOut;
  bool bSpace = false;
  for (char c : a_szText) {
    if (c == ' ' || c == '\n') {
      bSpace = !szOut.empty();
      continue;
    }
    if (bSpace) szOut += ' ';
    bSpace = false;
    szOut += c;
  }
  return szOut;
}

// The framed message box on the screen: its title and its inside, each
// with the frame and runs of blanks taken out.
struct ScreenBox {
  bool bFound = false;
  std::string szTitle;
  std::string szBody;
};

ScreenBox FindMessageBox(const std::string& a_szScreen) {
  ScreenBox box;
  std::vector<std::wstring> rows;
  for (const std::string& szLine : Lines(a_szScreen)) rows.push_back(WideFromUtf8(szLine));
  for (size_t nTop = 0; nTop < rows.size(); ++nTop) {
    size_t nLeft = rows[nTop].find(L'┌');
    if (nLeft == std::wstring::npos) continue;
    size_t nRight = rows[nTop].find(L'┐', nLeft);
    if (nRight == std::wstring::npos) continue;
    std::wstring szTitle = rows[nTop].substr(nLeft + 1, nRight - nLeft - 1);
    std::wstring szClean;
    for (wchar_t c : szTitle) {
      if (c != L'─') szClean += c;
    }
    box.szTitle = Collapse(Utf8FromWide(szClean));
    std::string szBody;
    for (size_t nRow = nTop + 1; nRow < rows.size(); ++nRow) {
      const std::wstring& szRow = rows[nRow];
      if (szRow.size() > nLeft && szRow[nLeft] == L'└') {
        box.bFound = true;
        break;
      }
      if (szRow.size() <= nLeft + 1) continue;
      szBody += Utf8FromWide(szRow.substr(nLeft + 1, nRight - nLeft - 1)) + "\n";
    }
    box.szBody = Collapse(szBody);
    return box;
  }
  return box;
}

// Waits for a message box and returns it (bFound false after the time-out).
ScreenBox WaitForBox(TmuxPane& a_pane) {
  ScreenBox box;
  a_pane.WaitFor([&](const std::string& a_sz) {
    box = FindMessageBox(a_sz);
    return box.bFound && box.szBody.find("[ OK ]") != std::string::npos;
  });
  return box;
}

bool WaitForNoBox(TmuxPane& a_pane) {
  return a_pane.WaitFor([](const std::string& a_sz) { return a_sz.find("┌") == std::string::npos; });
}

std::string Sha1(const std::string& a_szText) {
  std::string szHash;
  PasswdEncodeBySHA1(a_szText, &szHash);
  return szHash;
}

// Waits for a file that the driver or a helper writes; empty after 15 s.
std::string WaitForFile(const std::string& a_szPath) {
  for (int i = 0; i < 300; ++i) {
    std::string szText = ReadFileText(a_szPath);
    if (!szText.empty() && szText.back() == '\n') return szText;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

class DialogOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    m_szTmux = TmuxBinary();
    if (m_szTmux.empty()) GTEST_SKIP() << "tmux is not installed";
    ::unsetenv("TMUX");
    ASSERT_EQ(::mkdir(Data().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(home.Sub("bin").c_str(), 0700), 0);
    // The desktop's link handler, replaced by one that notes what it opens.
    WriteFileText(home.Sub("bin/xdg-open"),
                  "#!/bin/sh\necho \"$@\" >> '" + home.Sub("opened") + "'\n");
    ASSERT_EQ(::chmod(home.Sub("bin/xdg-open").c_str(), 0755), 0);
  }

  std::string Data() const { return home.Sub("data"); }
  std::string Result() const { return home.Sub("result"); }

  // The command that runs the driver with the given terminal type.
  std::string Command(const std::string& a_szTerm = "xterm-256color") const {
    return "env TERM=" + a_szTerm + " LANG=C.UTF-8 PATH=" + home.Sub("bin") +
           ":/usr/bin:/bin HOSTVOLUME_MOUNT_ROOT=" + home.Path() +
           " DRIVER_SERVER=start.example.org DRIVER_LOGIN=jana DRIVER_PASSWD=" + kStartHash +
           " DRIVER_DRIVE=u " + LOGIN_DIALOG_DRIVER + " " + Data() + " " + Result();
  }

  std::unique_ptr<TmuxPane> StartPane(const std::string& a_szCommand, int a_nRun) {
    auto pPane = std::make_unique<TmuxPane>(m_szTmux, home.Sub("tmux" + std::to_string(a_nRun)));
    EXPECT_TRUE(pPane->Start(a_szCommand));
    return pPane;
  }

  const std::string kStartHash = Sha1("start");
  TempDir home;
  std::string m_szTmux;
};

TEST_F(DialogOnTerminal, FillSaveChooseDeleteOpenTheLinkAndConfirm) {
  WriteFileText(Data() + "/ghost.prof", "VESMO_URL=ghost.example.org\n");
  auto pPane = StartPane(Command(), 1);
  TmuxPane& pane = *pPane;

  // Every label, field, button and the link, with the starting values.
  ASSERT_TRUE(pane.WaitForText("Verze Vesmo_cz: 1.1.13")) << pane.Last();
  for (const char* szText :
       {"Vesmo Login", "Výběr profilu:", "Adresa projektu:", "start.example.org", "Disk:", "[-u-]",
        "Uživ. jméno:", "jana", "Heslo:", "[      OK       ]", "[    Zrušit     ]",
        "[ Uložit profil ]", "[ Smazat profil ]",
        "Založit nový projekt:", "www.vesmo.example.org/registrace"}) {
    EXPECT_NE(pane.Last().find(szText), std::string::npos) << szText << "\n" << pane.Last();
  }
  std::string szMasked = FieldText(pane.Last(), "Heslo:");
  EXPECT_TRUE(szMasked.size() >= 30 && szMasked.find_first_not_of('*') == std::string::npos)
      << "the held hash is shown masked\n"
      << pane.Last();
  EXPECT_EQ(pane.Last().find(kStartHash), std::string::npos);
  EXPECT_TRUE(UnderlinedOnScreen(pane.Screen(true), "www.vesmo.example.org/registrace"))
      << pane.Screen(true);

  // A profile that vanished after the list was made: the error box.
  ASSERT_EQ(::unlink((Data() + "/ghost.prof").c_str()), 0);
  pane.Type("ghost");
  pane.Keys({"F4"});
  ASSERT_TRUE(pane.WaitForText("│ghost")) << pane.Last();
  pane.Keys({"Enter"});
  ScreenBox box = WaitForBox(pane);
  ASSERT_TRUE(box.bFound) << pane.Last();
  EXPECT_EQ(box.szTitle, "[!] Chyba");
  EXPECT_EQ(box.szBody, "Nelze načíst soubor \"" + Data() +
                            "/ghost.prof\" s uživatelským profilem, asi neexistuje! [ OK ]");
  // The reader's own diagnostic waits until the dialog has closed.
  EXPECT_EQ(pane.Last().find("uzivatelskym profilem"), std::string::npos) << pane.Last();
  pane.Keys({"Enter"});
  ASSERT_TRUE(WaitForNoBox(pane)) << pane.Last();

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
  ASSERT_TRUE(pane.WaitFor([](const std::string& a_sz) {
    return FieldText(a_sz, "Disk:") == "[-v-]";
  })) << pane.Last();
  pane.Keys({"C-u", "k", "Tab", "C-u"});
  pane.Type("uživatel");
  pane.Keys({"Tab", "C-u"});
  pane.Type("tajné");
  ASSERT_TRUE(pane.WaitFor([](const std::string& a_sz) {
    return FieldText(a_sz, "Heslo:") == "*****";
  })) << pane.Last();
  pane.Keys({"Tab", "Tab", "Tab", "Enter"});  // OK, Zrušit, Uložit profil
  box = WaitForBox(pane);
  ASSERT_TRUE(box.bFound) << pane.Last();
  EXPECT_EQ(box.szTitle, "[i] Informace");
  EXPECT_EQ(box.szBody,
            "Soubor \"" + Data() + "/e2e.prof\" s uživatelským profilem uložen. [ OK ]");
  std::string szProfile = ReadFileText(Data() + "/e2e.prof");
  for (const std::string& szLine :
       {std::string("\nVESMO_URL=example.test/složka\n"), std::string("\nDRIVE_LETTER=k\n"),
        std::string("\nVESMO_LOGIN=uživatel\n"), "\nVESMO_PASSWD=" + Sha1("tajné") + "\n"}) {
    EXPECT_NE(szProfile.find(szLine), std::string::npos) << szLine << szProfile;
  }
  pane.Keys({"Enter"});
  ASSERT_TRUE(WaitForNoBox(pane)) << pane.Last();

  // Change the server, then choose the profile again from the list: the
  // fields show the profile's values.
  pane.Keys({"BTab", "BTab", "BTab", "BTab", "BTab", "BTab", "C-u"});
  pane.Type("jiny.example.org");
  ASSERT_TRUE(pane.WaitForText("jiny.example.org")) << pane.Last();
  pane.Keys({"BTab", "F4"});
  ASSERT_TRUE(pane.WaitForText("│e2e")) << pane.Last();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& a_sz) {
    return FieldText(a_sz, "Adresa projektu:") == "example.test/složka" &&
           FieldText(a_sz, "Disk:") == "[-k-]" && FieldText(a_sz, "Uživ. jméno:") == "uživatel" &&
           FieldText(a_sz, "Heslo:").size() >= 30;
  })) << pane.Last();
  EXPECT_EQ(pane.Last().find("jiny.example.org"), std::string::npos);

  // Delete it; a second press without a name asks for one.
  pane.Keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Enter"});
  box = WaitForBox(pane);
  ASSERT_TRUE(box.bFound) << pane.Last();
  EXPECT_EQ(box.szTitle, "[i] Informace");
  EXPECT_EQ(box.szBody,
            "Soubor \"" + Data() + "/e2e.prof\" s uživatelským profilem smazán. [ OK ]");
  EXPECT_FALSE(FileExists(Data() + "/e2e.prof"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(WaitForNoBox(pane)) << pane.Last();
  EXPECT_EQ(FieldText(pane.Last(), "Výběr profilu:"), "↓") << "the name is emptied";
  pane.Keys({"Enter"});
  box = WaitForBox(pane);
  ASSERT_TRUE(box.bFound) << pane.Last();
  EXPECT_EQ(box.szTitle, "[i] Informace");
  EXPECT_EQ(box.szBody,
            "Aby bylo možné smazat soubor uživatelského profilu, je nutné vybrat v poli "
            "\"Výběr profilu\" jeho název! [ OK ]");
  pane.Keys({"Enter"});
  ASSERT_TRUE(WaitForNoBox(pane)) << pane.Last();

  // The link opens the registration page with the desktop's handler.
  pane.Keys({"Tab", "Enter"});
  EXPECT_EQ(WaitForFile(home.Sub("opened")), "http://www.vesmo.example.org/registrace\n");

  // OK, clicked with the mouse.
  std::vector<std::string> rows = Lines(pane.Screen());
  int nRow = -1, nCol = -1;
  for (size_t i = 0; i < rows.size() && nRow < 0; ++i) {
    std::wstring szRow = WideFromUtf8(rows[i]);
    size_t nAt = szRow.find(L"[      OK       ]");
    if (nAt != std::wstring::npos) nRow = static_cast<int>(i), nCol = static_cast<int>(nAt) + 8;
  }
  ASSERT_GE(nRow, 0) << pane.Last();
  pane.Click(nRow, nCol);
  EXPECT_EQ(WaitForFile(Result()),
            "RESULT=1\nSERVER=example.test\nSERVERPATH=složka\nDRIVE=k\nLOGIN=uživatel\n"
            "PASSWD=" +
                Sha1("tajné") + "\n");

  // The terminal is back to normal, and what was held back is written out.
  ASSERT_TRUE(pane.WaitForText("dialog finished: 1")) << pane.Last();
  EXPECT_NE(
      pane.Last().find("Soubor s uzivatelskym profilem \"" + Data() + "/ghost.prof\" neexistuje!"),
      std::string::npos)
      << pane.Last();
  EXPECT_EQ(pane.Last().find("Vesmo Login"), std::string::npos) << pane.Last();
}

TEST_F(DialogOnTerminal, ZrusitAndEscapeReturnZeroAndStoreNothing) {
  struct Case {
    const char* szName;
    std::vector<std::string> keys;  // after typing into the login field
  };
  const Case arrCases[] = {
      {"Zrušit", {"Tab", "Tab", "Tab", "Enter"}},  // login -> password, OK, Zrušit
      {"Esc", {"Escape"}},
  };
  int nRun = 0;
  for (const Case& c : arrCases) {
    ::unlink(Result().c_str());
    auto pPane = StartPane(Command(), ++nRun);
    TmuxPane& pane = *pPane;
    ASSERT_TRUE(pane.WaitForText("Verze Vesmo_cz: 1.1.13")) << c.szName << "\n" << pane.Last();
    // A click into the login field, behind its text, gives it the focus.
    int nRow = -1;
    std::vector<std::string> rows = Lines(pane.Last());
    for (size_t i = 0; i < rows.size() && nRow < 0; ++i) {
      if (rows[i].find("Uživ. jméno:") != std::string::npos) nRow = static_cast<int>(i);
    }
    ASSERT_GE(nRow, 0) << pane.Last();
    pane.Click(nRow, 40);
    pane.Keys({"C-u"});
    pane.Type("zmena");
    ASSERT_TRUE(pane.WaitFor([](const std::string& a_sz) {
      return FieldText(a_sz, "Uživ. jméno:") == "zmena";
    })) << c.szName
        << pane.Last();
    pane.Keys(c.keys);
    EXPECT_EQ(WaitForFile(Result()),
              "RESULT=0\nSERVER=start.example.org\nSERVERPATH=\nDRIVE=u\nLOGIN=jana\nPASSWD=" +
                  kStartHash + "\n")
        << c.szName;
    EXPECT_TRUE(pane.WaitForText("dialog finished: 0")) << c.szName << pane.Last();
  }
}

TEST_F(DialogOnTerminal, AnUnknownTerminalTakesTheFailurePath) {
  auto pPane = StartPane(Command("no-such-terminal-type"), 1);
  EXPECT_TRUE(pPane->WaitForText("dialog finished: 0")) << pPane->Last();
  EXPECT_NE(pPane->Last().find("Chyba ve fci RunLoginDialog() pri zadavani uziv. jmena a hesla, "
                               "vraceny kod chyby: "),
            std::string::npos)
      << pPane->Last();
  EXPECT_EQ(WaitForFile(Result()).substr(0, 9), "RESULT=0\n");
}

}  // namespace
