#include "dialog/login_dialog.h"

#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <fcntl.h>
#include <langinfo.h>
#include <ncursesw/curses.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/mount_point.h"
#include "base/profile.h"
#include "base/text.h"
#include "dialog/dialog_text.h"
#include "dialog/hyperlink.h"
#include "dialog/login_logic.h"

namespace hv {

namespace {

// ---------------------------------------------------------------------------
// The terminal: locale, curses screen, and standard error held back.

// Owns the terminal while the dialog runs. Start() sets everything up;
// the destructor undoes whatever Start() did, on every path.
class TerminalSession {
 public:
  TerminalSession() = default;
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
  ~TerminalSession() { Stop(); }

  // Returns 0, or the errno that explains why curses could not start.
  int Start() {
    const char* szLocale = std::setlocale(LC_CTYPE, nullptr);
    m_szOldLocale = szLocale != nullptr ? szLocale : "C";
    m_bLocaleChanged = true;
    // The dialog's texts are UTF-8; a terminal without a locale of its own
    // is taken to speak UTF-8 too, as every interface of the program does.
    if (std::setlocale(LC_CTYPE, "") == nullptr ||
        std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
      if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");
    }

    // Curses draws on a copy of the terminal's descriptor; descriptor 2 goes
    // to an anonymous file until the dialog closes.
    std::fflush(stderr);
    m_nTermFd = ::dup(STDERR_FILENO);
    if (m_nTermFd < 0) return errno;
    std::string szTemp = temp_folder();
    m_nHeldFd = ::open(szTemp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_nHeldFd < 0) m_nHeldFd = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_nHeldFd >= 0 && ::dup2(m_nHeldFd, STDERR_FILENO) < 0) {
      ::close(m_nHeldFd);
      m_nHeldFd = -1;
    }
    int nOutFd = ::dup(m_nTermFd);
    if (nOutFd < 0) return errno;
    m_pOut = ::fdopen(nOutFd, "w");
    if (m_pOut == nullptr) {
      int nErr = errno;
      ::close(nOutFd);
      return nErr;
    }
    errno = 0;
    m_pScreen = newterm(nullptr, m_pOut, stdin);
    if (m_pScreen == nullptr) return errno != 0 ? errno : ENOTTY;
    set_term(m_pScreen);
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON1_CLICKED, nullptr);
    mouseinterval(0);
    if (has_colors()) {
      start_color();
      short nBack = use_default_colors() == OK ? -1 : COLOR_BLACK;
      init_pair(kPairLink, COLOR_BLUE, nBack);
      init_pair(kPairLinkPressed, COLOR_RED, nBack);
      init_pair(kPairField, COLOR_BLACK, COLOR_CYAN);
      init_pair(kPairError, COLOR_RED, nBack);
      m_bColors = true;
    }
    return 0;
  }

  bool Colors() const { return m_bColors; }

  static constexpr short kPairLink = 1;
  static constexpr short kPairLinkPressed = 2;
  static constexpr short kPairField = 3;
  static constexpr short kPairError = 4;

 private:
  void Stop() {
    if (m_pScreen != nullptr) {
      curs_set(1);
      endwin();
      delscreen(m_pScreen);
      m_pScreen = nullptr;
    }
    if (m_pOut != nullptr) {
      std::fclose(m_pOut);
      m_pOut = nullptr;
    }
    if (m_nTermFd >= 0) {
      std::fflush(stderr);
      if (m_nHeldFd >= 0) {
        ::dup2(m_nTermFd, STDERR_FILENO);
        // Write out what was held back, now that the terminal is ours again.
        char buffer[4096];
        ssize_t nRead;
        ::lseek(m_nHeldFd, 0, SEEK_SET);
        while ((nRead = ::read(m_nHeldFd, buffer, sizeof buffer)) > 0) {
          ssize_t nDone = 0;
          while (nDone < nRead) {
            ssize_t n = ::write(STDERR_FILENO, buffer + nDone, static_cast<size_t>(nRead - nDone));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            nDone += n;
          }
        }
        ::close(m_nHeldFd);
        m_nHeldFd = -1;
      }
      ::close(m_nTermFd);
      m_nTermFd = -1;
    }
    if (m_bLocaleChanged) {
      std::setlocale(LC_CTYPE, m_szOldLocale.c_str());
      m_bLocaleChanged = false;
    }
  }

  std::string m_szOldLocale;
  bool m_bLocaleChanged = false;
  int m_nTermFd = -1;  // the terminal, as descriptor 2 was at the start
  int m_nHeldFd = -1;  // anonymous file that stands in for descriptor 2
  FILE* m_pOut = nullptr;
  SCREEN* m_pScreen = nullptr;
  bool m_bColors = false;
};

// ---------------------------------------------------------------------------
// The form's model.

enum Control : int {
  kProfile,
  kServer,
  kDrive,
  kLogin,
  kPasswd,
  kOk,
  kCancel,
  kSave,
  kDelete,
  kLink,
  kControlCount
};
constexpr int kFieldCount = 5;

bool IsField(int a_nId) { return a_nId < kFieldCount; }
bool IsCombo(int a_nId) { return a_nId == kProfile || a_nId == kDrive; }

const char* const kButtonLabels[] = {"OK", "Zrušit", "Uložit profil", "Smazat profil"};
constexpr int kButtonWidth = 17;  // "[ Smazat profil ]"

struct Area {
  int y = -1;
  int x = -1;
  int w = 0;
  bool Contains(int a_y, int a_x) const { return a_y == y && a_x >= x && a_x < x + w; }
};

struct Layout {
  bool bTooSmall = false;
  Area controls[kControlCount];
  Area arrows[kControlCount];  // the list opener beside a combo field
  int nLabelX = 2;
  int nVersionRow = 0;
  int nHelpRow = 0;
};

struct EditField {
  std::wstring szText;
  size_t nCursor = 0;  // index into szText
};

struct Dialog {
  EditField fields[kFieldCount];
  std::vector<std::string> profiles;  // items of the profile list
  std::vector<std::string> drives;    // items of the drive list
  int nFocus = kProfile;
  bool bLinkPressed = false;
  bool bColors = false;
  std::string szVersionLine;
  Layout layout;
  LoginData* pData = nullptr;  // the values the dialog edits
  std::string szFolder;        // the data folder with the profiles
};

// Labels beside the controls of their rows.
struct Label {
  const char* szText;
  int nControl;
};
const Label kLabels[] = {
    {"Výběr profilu:", kProfile}, {"Adresa projektu:", kServer}, {"Disk:", kDrive},
    {"Uživ. jméno:", kLogin},     {"Heslo:", kPasswd},           {"Založit nový projekt:", kLink}};

// ---------------------------------------------------------------------------
// Text measuring.

wchar_t ShownChar(wchar_t a_c, bool a_bMasked) {
  if (a_bMasked) return L'*';
  if (a_c < 0x20 || (a_c >= 0x7F && a_c < 0xA0)) return L'?';
  return a_c;
}

int CharColumns(wchar_t a_c, bool a_bMasked) {
  int nWidth = ::wcwidth(ShownChar(a_c, a_bMasked));
  return nWidth < 0 ? 1 : nWidth;
}

int TextColumns(const std::wstring& a_sz) {
  int n = 0;
  for (wchar_t c : a_sz) n += CharColumns(c, false);
  return n;
}

int TextColumns(const std::string& a_szUtf8) { return TextColumns(WideFromUtf8(a_szUtf8)); }

// The characters of a_sz that fit into a_nWidth columns.
std::wstring FitColumns(const std::wstring& a_sz, int a_nWidth) {
  std::wstring szOut;
  int nUsed = 0;
  for (wchar_t c : a_sz) {
    int nWidth = CharColumns(c, false);
    if (nUsed + nWidth > a_nWidth) break;
    szOut += ShownChar(c, false);
    nUsed += nWidth;
  }
  return szOut;
}

void PutText(int a_y, int a_x, const std::wstring& a_sz, int a_nMaxWidth) {
  if (a_nMaxWidth <= 0 || a_y < 0 || a_x < 0) return;
  std::wstring szFit = FitColumns(a_sz, a_nMaxWidth);
  mvwaddnwstr(stdscr, a_y, a_x, szFit.c_str(), static_cast<int>(szFit.size()));
}

void PutText(int a_y, int a_x, const std::string& a_szUtf8, int a_nMaxWidth) {
  PutText(a_y, a_x, WideFromUtf8(a_szUtf8), a_nMaxWidth);
}

// The first character shown in a field of a_nWidth columns: the cursor
// stays inside, with as much text before it as fits.
size_t FieldScroll(const EditField& a_f, int a_nWidth, bool a_bMasked) {
  size_t nScroll = a_f.nCursor;
  int nColumns = 0;
  while (nScroll > 0) {
    int nWidth = CharColumns(a_f.szText[nScroll - 1], a_bMasked);
    if (nColumns + nWidth > a_nWidth - 1) break;
    nColumns += nWidth;
    --nScroll;
  }
  return nScroll;
}

// Breaks the text into lines of at most a_nWidth columns, at spaces where
// possible; a trailing line break ends the text.
std::vector<std::wstring> WrapText(const std::string& a_szText, int a_nWidth) {
  std::vector<std::wstring> lines;
  std::wstring szText = WideFromUtf8(a_szText);
  while (!szText.empty() && szText.back() == L'\n') szText.pop_back();
  size_t nStart = 0;
  while (nStart <= szText.size()) {
    size_t nEnd = szText.find(L'\n', nStart);
    if (nEnd == std::wstring::npos) nEnd = szText.size();
    std::wstring szPara = szText.substr(nStart, nEnd - nStart);
    nStart = nEnd + 1;
    if (szPara.empty()) {
      lines.emplace_back();
      continue;
    }
    while (!szPara.empty()) {
      std::wstring szFit = FitColumns(szPara, a_nWidth);
      if (szFit.size() < szPara.size()) {
        size_t nSpace = szFit.rfind(L' ');
        if (nSpace != std::wstring::npos && nSpace > 0) szFit.resize(nSpace);
        if (szFit.empty()) szFit = szPara.substr(0, 1);
      }
      lines.push_back(szFit);
      szPara.erase(0, szFit.size());
      if (!szPara.empty() && szPara[0] == L' ') szPara.erase(0, 1);
    }
  }
  return lines;
}

// ---------------------------------------------------------------------------
// Layout and drawing.

// The first character a field shows: around the cursor while it has the
// focus, from the start otherwise.
size_t ShownFrom(const Dialog& a_d, int a_nId, int a_nWidth) {
  if (a_d.nFocus != a_nId) return 0;
  return FieldScroll(a_d.fields[a_nId], a_nWidth, a_nId == kPasswd);
}

Layout ComputeLayout(int a_nLines, int a_nCols) {
  Layout L;
  if (a_nCols < 60 || a_nLines < 12) {
    L.bTooSmall = true;
    return L;
  }
  // Rows follow the dialog's vertical order; a tall terminal gets a blank
  // row between the rows of controls.
  bool bTall = a_nLines >= 21;
  int rowProfile = 1, rowCancel = 2, rowServer = 3, rowDrive = 4, rowLogin = 5, rowPasswd = 6,
      rowLink = 8;
  L.nVersionRow = 9;
  if (bTall) {
    rowProfile = 2, rowCancel = 4, rowServer = 6, rowDrive = 8, rowLogin = 10, rowPasswd = 12,
    rowLink = 14;
    L.nVersionRow = 18;
  }
  L.nHelpRow = a_nLines - 1;

  const int nFieldX = L.nLabelX + TextColumns(std::string("Založit nový projekt:")) + 2;
  const int nButtonX = a_nCols - kButtonWidth - 2;
  const int nWide = std::min(40, nButtonX - 3 - nFieldX - 2);  // room for the list opener
  const int nMedium = std::max(10, nWide * 7 / 9);

  L.controls[kProfile] = {rowProfile, nFieldX, nWide};
  L.controls[kServer] = {rowServer, nFieldX, nWide};
  L.controls[kDrive] = {rowDrive, nFieldX, 7};
  L.controls[kLogin] = {rowLogin, nFieldX, nMedium};
  L.controls[kPasswd] = {rowPasswd, nFieldX, nMedium};
  L.controls[kOk] = {rowProfile, nButtonX, kButtonWidth};
  L.controls[kCancel] = {rowCancel, nButtonX, kButtonWidth};
  L.controls[kSave] = {rowDrive, nButtonX, kButtonWidth};
  L.controls[kDelete] = {rowLogin, nButtonX, kButtonWidth};
  L.controls[kLink] = {rowLink, nFieldX, TextColumns(std::string(kRegistrationLinkText))};
  for (int nId : {kProfile, kDrive}) {
    const Area& f = L.controls[nId];
    L.arrows[nId] = {f.y, f.x + f.w + 1, 1};
  }
  return L;
}

void DrawField(const Dialog& a_d, int a_nId) {
  const Area& a = a_d.layout.controls[a_nId];
  const EditField& f = a_d.fields[a_nId];
  bool bMasked = a_nId == kPasswd;
  attr_t nAttr = A_UNDERLINE | (a_d.nFocus == a_nId ? A_BOLD : A_NORMAL);
  short nPair = a_d.bColors ? TerminalSession::kPairField : 0;
  wattr_set(stdscr, nAttr, nPair, nullptr);
  PutText(a.y, a.x, std::wstring(static_cast<size_t>(a.w), L' '), a.w);
  size_t nScroll = ShownFrom(a_d, a_nId, a.w);
  std::wstring szShown;
  int nUsed = 0;
  for (size_t i = nScroll; i < f.szText.size(); ++i) {
    int nWidth = CharColumns(f.szText[i], bMasked);
    if (nUsed + nWidth > a.w) break;
    szShown += ShownChar(f.szText[i], bMasked);
    nUsed += nWidth;
  }
  mvwaddnwstr(stdscr, a.y, a.x, szShown.c_str(), static_cast<int>(szShown.size()));
  wattr_set(stdscr, A_NORMAL, 0, nullptr);
  if (IsCombo(a_nId)) {
    const Area& arrow = a_d.layout.arrows[a_nId];
    mvwadd_wch(stdscr, arrow.y, arrow.x, WACS_DARROW);
  }
}

void DrawButton(const Dialog& a_d, int a_nId) {
  const Area& a = a_d.layout.controls[a_nId];
  std::string szLabel = kButtonLabels[a_nId - kOk];
  int nInner = a.w - 2;
  // A button narrower than its label (a small terminal) gets no padding.
  int nLeft = std::max(0, (nInner - TextColumns(szLabel)) / 2);
  std::string szText = "[";
  szText.append(static_cast<size_t>(nLeft), ' ');
  szText += szLabel;
  int nRight = std::max(0, a.w - 1 - TextColumns(szText));
  szText.append(static_cast<size_t>(nRight), ' ');
  szText += "]";
  if (a_d.nFocus == a_nId) wattr_on(stdscr, A_REVERSE, nullptr);
  PutText(a.y, a.x, szText, a.w);
  wattr_off(stdscr, A_REVERSE, nullptr);
}

void DrawLink(const Dialog& a_d) {
  const Area& a = a_d.layout.controls[kLink];
  attr_t nAttr = A_UNDERLINE | (a_d.nFocus == kLink ? A_BOLD | A_REVERSE : A_NORMAL);
  short nPair = 0;
  if (a_d.bColors) {
    nPair = a_d.bLinkPressed ? TerminalSession::kPairLinkPressed : TerminalSession::kPairLink;
  }
  wattr_set(stdscr, nAttr, nPair, nullptr);
  PutText(a.y, a.x, std::string(kRegistrationLinkText), COLS - a.x);
  wattr_set(stdscr, A_NORMAL, 0, nullptr);
}

void DrawTitle(const std::string& a_szTitle) {
  wattr_on(stdscr, A_REVERSE, nullptr);
  PutText(0, 0, std::wstring(static_cast<size_t>(COLS), L' '), COLS);
  int nWidth = TextColumns(a_szTitle);
  PutText(0, std::max(0, (COLS - nWidth) / 2), a_szTitle, COLS);
  wattr_off(stdscr, A_REVERSE, nullptr);
}

void DrawDialog(const Dialog& a_d) {
  werase(stdscr);
  const Layout& L = a_d.layout;
  DrawTitle("Vesmo Login");
  if (L.bTooSmall) {
    std::vector<std::wstring> lines = WrapText(
        "Okno terminálu je pro přihlašovací dialog příliš malé. Zvětšete je (nejméně "
        "60 × 12 znaků), nebo stiskněte Esc.",
        std::max(1, COLS - 2));
    for (size_t i = 0; i < lines.size() && 2 + static_cast<int>(i) < LINES; ++i) {
      PutText(2 + static_cast<int>(i), 1, lines[i], COLS - 2);
    }
    curs_set(0);
    return;
  }
  for (const Label& label : kLabels) {
    PutText(L.controls[label.nControl].y, L.nLabelX, std::string(label.szText),
            L.controls[kProfile].x - L.nLabelX - 1);
  }
  for (int nId = 0; nId < kFieldCount; ++nId) DrawField(a_d, nId);
  for (int nId = kOk; nId <= kDelete; ++nId) DrawButton(a_d, nId);
  DrawLink(a_d);
  PutText(L.nVersionRow, L.nLabelX, a_d.szVersionLine, COLS - L.nLabelX);
  wattr_on(stdscr, A_DIM, nullptr);
  PutText(L.nHelpRow, 0,
          std::string(" Tab/Shift+Tab, šipky: přechod   F4: seznam   Enter: potvrdit   "
                      "Esc: zrušit"),
          COLS);
  wattr_off(stdscr, A_DIM, nullptr);
  if (IsField(a_d.nFocus)) {
    const Area& a = L.controls[a_d.nFocus];
    const EditField& f = a_d.fields[a_d.nFocus];
    bool bMasked = a_d.nFocus == kPasswd;
    int nColumns = 0;
    for (size_t i = FieldScroll(f, a.w, bMasked); i < f.nCursor; ++i) {
      nColumns += CharColumns(f.szText[i], bMasked);
    }
    wmove(stdscr, a.y, a.x + nColumns);
    curs_set(1);
  } else {
    curs_set(0);
  }
}

void Show(const Dialog& a_d) {
  DrawDialog(a_d);
  wnoutrefresh(stdscr);
  doupdate();
}

// ---------------------------------------------------------------------------
// Reading keys.

struct Key {
  bool bFunction = false;  // a key code of curses (KEY_...), not a character
  wint_t nCode = 0;
};

Key ReadKey(WINDOW* a_pWin) {
  Key key;
  int nRc = wget_wch(a_pWin, &key.nCode);
  if (nRc == ERR) return {true, static_cast<wint_t>(ERR)};
  key.bFunction = nRc == KEY_CODE_YES;
  if (key.bFunction || key.nCode != 27) return key;
  // Escape alone cancels. When more follows at once, it was a key the
  // terminal description does not know (or Alt with a key): it is read to
  // its end and ignored, so that it neither cancels nor types text.
  nodelay(a_pWin, TRUE);
  wint_t nNext = 0;
  nRc = wget_wch(a_pWin, &nNext);
  if (nRc != ERR) {
    key = {true, static_cast<wint_t>(ERR)};
    if (nRc == KEY_CODE_YES && nNext == KEY_DOWN) {
      key = {true, static_cast<wint_t>(KEY_F(4))};  // Alt+Down sent as Escape, Down
    } else if (nRc == OK && (nNext == L'[' || nNext == L'O')) {
      bool bCsi = nNext == L'[';
      while (wget_wch(a_pWin, &nNext) == OK) {
        if (!bCsi || (nNext >= 0x40 && nNext <= 0x7E)) break;
      }
    }
  }
  nodelay(a_pWin, FALSE);
  return key;
}

bool IsKey(const Key& a_key, int a_nCode) {
  return a_key.bFunction && static_cast<int>(a_key.nCode) == a_nCode;
}
bool IsChar(const Key& a_key, wchar_t a_c) {
  return !a_key.bFunction && static_cast<wchar_t>(a_key.nCode) == a_c;
}
bool IsEnter(const Key& a_key) {
  return IsChar(a_key, L'\r') || IsChar(a_key, L'\n') || IsKey(a_key, KEY_ENTER);
}
bool IsEscape(const Key& a_key) { return IsChar(a_key, 27); }
// Alt+Down, which the terminal reports as a key of its own.
bool IsAltDown(const Key& a_key) {
  if (!a_key.bFunction) return false;
  const char* szName = keyname(static_cast<int>(a_key.nCode));
  return szName != nullptr && std::strcmp(szName, "kDN3") == 0;
}
bool IsOpenListKey(const Key& a_key) { return IsKey(a_key, KEY_F(4)) || IsAltDown(a_key); }

// A click of the first mouse button, in screen co-ordinates. A click counts
// when the button is let go, as with buttons everywhere; when a press and
// its release arrive together, curses may report the release alone.
bool ReadClick(int* a_pY, int* a_pX) {
  MEVENT ev;
  if (getmouse(&ev) != OK) return false;
  if ((ev.bstate & (BUTTON1_RELEASED | BUTTON1_CLICKED)) == 0) return false;
  *a_pY = ev.y;
  *a_pX = ev.x;
  return true;
}

// ---------------------------------------------------------------------------
// Message box and list popup, drawn on top of the form.

void ShowMessage(Dialog* a_pDialog, const DialogMessage& a_message) {
  if (a_message.caption.empty()) return;
  for (;;) {
    Show(*a_pDialog);
    int nInner = std::min({70, COLS - 6, std::max(30, TextColumns(a_message.text))});
    nInner = std::max(nInner, 10);
    std::vector<std::wstring> lines = WrapText(a_message.text, nInner);
    int nMaxLines = std::max(1, LINES - 5);
    if (static_cast<int>(lines.size()) > nMaxLines) lines.resize(static_cast<size_t>(nMaxLines));
    int nHeight = static_cast<int>(lines.size()) + 5;
    int nWidth = nInner + 4;
    int y = std::max(0, (LINES - nHeight) / 2);
    int x = std::max(0, (COLS - nWidth) / 2);
    WINDOW* pWin = newwin(nHeight, nWidth, y, x);
    if (pWin == nullptr) return;
    keypad(pWin, TRUE);
    wbkgdset(pWin, ' ');
    werase(pWin);
    box_set(pWin, WACS_VLINE, WACS_HLINE);
    std::wstring szTitle =
        WideFromUtf8(std::string(a_message.error ? " [!] " : " [i] ") + a_message.caption + " ");
    if (a_message.error && a_pDialog->bColors) {
      wattr_set(pWin, A_BOLD, TerminalSession::kPairError, nullptr);
    } else {
      wattr_set(pWin, A_BOLD, 0, nullptr);
    }
    mvwaddnwstr(pWin, 0, 2, szTitle.c_str(), static_cast<int>(szTitle.size()));
    wattr_set(pWin, A_NORMAL, 0, nullptr);
    for (size_t i = 0; i < lines.size(); ++i) {
      mvwaddnwstr(pWin, 2 + static_cast<int>(i), 2, lines[i].c_str(),
                  static_cast<int>(lines[i].size()));
    }
    std::wstring szOk = L"[ OK ]";
    wattr_on(pWin, A_REVERSE, nullptr);
    mvwaddnwstr(pWin, nHeight - 2, (nWidth - 6) / 2, szOk.c_str(), 6);
    wattr_off(pWin, A_REVERSE, nullptr);
    std::wstring szHint = L" Enter ";
    mvwaddnwstr(pWin, nHeight - 1, nWidth - 2 - static_cast<int>(szHint.size()), szHint.c_str(),
                static_cast<int>(szHint.size()));
    curs_set(0);
    wnoutrefresh(pWin);
    doupdate();
    bool bDone = false;
    bool bResized = false;
    while (!bDone && !bResized) {
      Key key = ReadKey(pWin);
      int cy, cx;
      if (IsKey(key, KEY_RESIZE)) {
        a_pDialog->layout = ComputeLayout(LINES, COLS);
        bResized = true;
      } else if (IsEnter(key) || IsEscape(key) || IsChar(key, L' ') || IsChar(key, 3)) {
        bDone = true;
      } else if (IsKey(key, KEY_MOUSE) && ReadClick(&cy, &cx)) {
        bDone = cy == y + nHeight - 2;  // a click on the OK row
      }
    }
    delwin(pWin);
    touchwin(stdscr);
    if (bDone) return;
  }
}

// Lets the user choose one of a_items below the combo field a_nId. Returns
// the index chosen, or -1 when the list was closed without a choice.
int RunListPopup(Dialog* a_pDialog, int a_nId, const std::vector<std::string>& a_items) {
  if (a_items.empty()) {
    beep();
    return -1;
  }
  std::string szCurrent = Utf8FromWide(a_pDialog->fields[a_nId].szText);
  int nSel = 0;
  for (size_t i = 0; i < a_items.size(); ++i) {
    if (a_items[i] == szCurrent) nSel = static_cast<int>(i);
  }
  int nTop = 0;
  for (;;) {
    Show(*a_pDialog);
    const Layout& L = a_pDialog->layout;
    if (L.bTooSmall) return -1;
    const Area& f = L.controls[a_nId];
    int nItemWidth = f.w + 2;
    for (const std::string& sz : a_items) nItemWidth = std::max(nItemWidth, TextColumns(sz));
    int nWidth = std::min(nItemWidth + 2, COLS);
    int nBelow = L.nHelpRow - (f.y + 1);
    int nAbove = f.y - 1;
    int nCount = static_cast<int>(a_items.size());
    // Below the field, unless there is clearly more room above it.
    bool bBelow = nBelow - 2 >= std::min(nCount, 3) || nBelow >= nAbove;
    int nShown = std::max(1, std::min(nCount, (bBelow ? nBelow : nAbove) - 2));
    int nHeight = nShown + 2;
    int y = std::max(1, bBelow ? f.y + 1 : f.y - nHeight);
    int x = std::max(0, std::min(f.x - 1, COLS - nWidth));
    if (nSel < nTop) nTop = nSel;
    if (nSel >= nTop + nShown) nTop = nSel - nShown + 1;
    WINDOW* pWin = newwin(nHeight, nWidth, y, x);
    if (pWin == nullptr) return -1;
    keypad(pWin, TRUE);
    werase(pWin);
    box_set(pWin, WACS_VLINE, WACS_HLINE);
    for (int i = 0; i < nShown; ++i) {
      int nItem = nTop + i;
      if (nItem >= nCount) break;
      std::wstring szItem =
          FitColumns(WideFromUtf8(a_items[static_cast<size_t>(nItem)]), nWidth - 2);
      szItem.resize(
          szItem.size() + static_cast<size_t>(std::max(0, nWidth - 2 - TextColumns(szItem))), L' ');
      if (nItem == nSel) wattr_on(pWin, A_REVERSE, nullptr);
      mvwaddnwstr(pWin, 1 + i, 1, szItem.c_str(), static_cast<int>(szItem.size()));
      wattr_off(pWin, A_REVERSE, nullptr);
    }
    curs_set(0);
    wnoutrefresh(pWin);
    doupdate();
    Key key = ReadKey(pWin);
    delwin(pWin);
    touchwin(stdscr);
    int cy, cx;
    if (IsEnter(key)) return nSel;
    if (IsEscape(key) || IsOpenListKey(key) || IsChar(key, L'\t') || IsKey(key, KEY_BTAB) ||
        IsChar(key, 3)) {
      return -1;
    }
    if (IsKey(key, KEY_RESIZE)) {
      a_pDialog->layout = ComputeLayout(LINES, COLS);
      return -1;
    }
    if (IsKey(key, KEY_UP)) nSel = std::max(0, nSel - 1);
    if (IsKey(key, KEY_DOWN)) nSel = std::min(nCount - 1, nSel + 1);
    if (IsKey(key, KEY_PPAGE)) nSel = std::max(0, nSel - nShown);
    if (IsKey(key, KEY_NPAGE)) nSel = std::min(nCount - 1, nSel + nShown);
    if (IsKey(key, KEY_HOME)) nSel = 0;
    if (IsKey(key, KEY_END)) nSel = nCount - 1;
    if (IsKey(key, KEY_MOUSE) && ReadClick(&cy, &cx)) {
      bool bInside = cy > y && cy < y + nHeight - 1 && cx > x && cx < x + nWidth - 1;
      if (!bInside) return -1;
      int nItem = nTop + (cy - y - 1);
      if (nItem < nCount) return nItem;
    }
  }
}

// ---------------------------------------------------------------------------
// The form's behaviour.

// The profiles by name, letters compared without regard to case, so the list
// reads the same whatever order the folder keeps its files in.
std::vector<std::string> SortedProfiles(const std::string& a_szFolder) {
  std::vector<std::string> names = list_profiles(a_szFolder);
  std::sort(names.begin(), names.end(), [](const std::string& a_sz1, const std::string& a_sz2) {
    std::string szLower1 = a_sz1, szLower2 = a_sz2;
    for (char& c : szLower1) c = ascii_lower(c);
    for (char& c : szLower2) c = ascii_lower(c);
    return szLower1 != szLower2 ? szLower1 < szLower2 : a_sz1 < a_sz2;
  });
  return names;
}

void SetFieldText(Dialog* a_pDialog, int a_nId, const std::string& a_szText) {
  EditField& f = a_pDialog->fields[a_nId];
  f.szText = WideFromUtf8(a_szText);
  f.nCursor = f.szText.size();
}

LoginDialogTexts CurrentTexts(const Dialog& a_d) {
  LoginDialogTexts texts;
  texts.profile = Utf8FromWide(a_d.fields[kProfile].szText);
  texts.server = Utf8FromWide(a_d.fields[kServer].szText);
  texts.drive = Utf8FromWide(a_d.fields[kDrive].szText);
  texts.login = Utf8FromWide(a_d.fields[kLogin].szText);
  texts.password = Utf8FromWide(a_d.fields[kPasswd].szText);
  return texts;
}

// Server, drive letter, login and password from the login data.
void RefreshFromData(Dialog* a_pDialog) {
  LoginDialogTexts texts = texts_from(*a_pDialog->pData);
  SetFieldText(a_pDialog, kServer, texts.server);
  SetFieldText(a_pDialog, kDrive, texts.drive);
  SetFieldText(a_pDialog, kLogin, texts.login);
  SetFieldText(a_pDialog, kPasswd, texts.password);
}

void OpenList(Dialog* a_pDialog, int a_nId) {
  a_pDialog->nFocus = a_nId;
  const std::vector<std::string>& items =
      a_nId == kProfile ? a_pDialog->profiles : a_pDialog->drives;
  int nChosen = RunListPopup(a_pDialog, a_nId, items);
  if (nChosen < 0) return;
  std::string szItem = items[static_cast<size_t>(nChosen)];
  SetFieldText(a_pDialog, a_nId, szItem);
  if (a_nId == kProfile) {
    DialogMessage message;
    if (choose_profile(a_pDialog->szFolder, szItem, a_pDialog->pData, &message)) {
      ShowMessage(a_pDialog, message);
      RefreshFromData(a_pDialog);
    }
  }
}

void ActivateLink(Dialog* a_pDialog) {
  a_pDialog->nFocus = kLink;
  a_pDialog->bLinkPressed = true;
  Show(*a_pDialog);
  (void)OpenLink(kRegistrationLinkText);
  napms(120);  // long enough to see the press; the handler runs on its own
  a_pDialog->bLinkPressed = false;
}

// Presses a button; returns the dialog's result when the button ends it,
// else -1.
int PressButton(Dialog* a_pDialog, int a_nId) {
  a_pDialog->nFocus = a_nId;
  DialogMessage message;
  switch (a_nId) {
    case kOk:
      collect_login_values(CurrentTexts(*a_pDialog), a_pDialog->pData);
      return 1;
    case kCancel:
      return 0;
    case kSave: {
      LoginDialogTexts texts = CurrentTexts(*a_pDialog);
      bool bSaved = save_profile(a_pDialog->szFolder, texts, a_pDialog->pData, &message);
      ShowMessage(a_pDialog, message);
      if (bSaved) {
        a_pDialog->profiles = SortedProfiles(a_pDialog->szFolder);
        SetFieldText(a_pDialog, kProfile, texts.profile);
      }
      return -1;
    }
    case kDelete: {
      bool bDeleted = delete_profile(a_pDialog->szFolder,
                                     Utf8FromWide(a_pDialog->fields[kProfile].szText), &message);
      ShowMessage(a_pDialog, message);
      if (bDeleted) {
        a_pDialog->profiles = SortedProfiles(a_pDialog->szFolder);
        SetFieldText(a_pDialog, kProfile, "");
      }
      return -1;
    }
    default:
      return -1;
  }
}

size_t TextUnits(const std::wstring& a_sz) {
  size_t n = 0;
  for (wchar_t c : a_sz) n += Utf16Units(c);
  return n;
}

// Editing keys of a text field; returns true when the key was one.
bool EditKey(EditField* a_pField, const Key& a_key) {
  EditField& f = *a_pField;
  if (!a_key.bFunction) {
    wchar_t c = static_cast<wchar_t>(a_key.nCode);
    if (c == 127 || c == 8) {
      if (f.nCursor > 0) f.szText.erase(--f.nCursor, 1);
      return true;
    }
    if (c == 1) return f.nCursor = 0, true;                // Ctrl-A
    if (c == 5) return f.nCursor = f.szText.size(), true;  // Ctrl-E
    if (c == 11) return f.szText.erase(f.nCursor), true;   // Ctrl-K
    if (c == 21) {                                         // Ctrl-U
      f.szText.erase(0, f.nCursor);
      f.nCursor = 0;
      return true;
    }
    if (c >= 0x20 && c != 127 && !(c >= 0x80 && c < 0xA0) &&
        std::iswprint(static_cast<wint_t>(c))) {
      if (TextUnits(f.szText) + Utf16Units(c) <= kMaxTextChars) f.szText.insert(f.nCursor++, 1, c);
      return true;
    }
    return false;
  }
  switch (static_cast<int>(a_key.nCode)) {
    case KEY_BACKSPACE:
      if (f.nCursor > 0) f.szText.erase(--f.nCursor, 1);
      return true;
    case KEY_DC:
      if (f.nCursor < f.szText.size()) f.szText.erase(f.nCursor, 1);
      return true;
    case KEY_LEFT:
      if (f.nCursor > 0) --f.nCursor;
      return true;
    case KEY_RIGHT:
      if (f.nCursor < f.szText.size()) ++f.nCursor;
      return true;
    case KEY_HOME:
      f.nCursor = 0;
      return true;
    case KEY_END:
      f.nCursor = f.szText.size();
      return true;
    default:
      return false;
  }
}

void MoveFocus(Dialog* a_pDialog, int a_nStep) {
  a_pDialog->nFocus = (a_pDialog->nFocus + a_nStep + kControlCount) % kControlCount;
}

// A click of the mouse; returns the dialog's result when it ends it, else -1.
int Click(Dialog* a_pDialog, int a_y, int a_x) {
  const Layout& L = a_pDialog->layout;
  if (L.bTooSmall) return -1;
  for (int nId : {kProfile, kDrive}) {
    if (L.arrows[nId].Contains(a_y, a_x)) {
      OpenList(a_pDialog, nId);
      return -1;
    }
  }
  for (int nId = 0; nId < kControlCount; ++nId) {
    const Area& a = L.controls[nId];
    if (!a.Contains(a_y, a_x)) continue;
    if (IsField(nId)) {
      EditField& f = a_pDialog->fields[nId];
      bool bMasked = nId == kPasswd;
      size_t i = ShownFrom(*a_pDialog, nId, a.w);  // as it was shown when clicked
      a_pDialog->nFocus = nId;
      int nColumn = a.x;
      while (i < f.szText.size() && nColumn + CharColumns(f.szText[i], bMasked) <= a_x) {
        nColumn += CharColumns(f.szText[i], bMasked);
        ++i;
      }
      f.nCursor = i;
      return -1;
    }
    if (nId == kLink) {
      ActivateLink(a_pDialog);
      return -1;
    }
    return PressButton(a_pDialog, nId);
  }
  return -1;
}

// Handles one key; returns the dialog's result when the key ends it, else -1.
int HandleKey(Dialog* a_pDialog, const Key& a_key) {
  Dialog& d = *a_pDialog;
  if (IsKey(a_key, ERR)) return -1;
  if (IsEscape(a_key) || IsChar(a_key, 3)) return 0;
  if (IsKey(a_key, KEY_RESIZE)) {
    d.layout = ComputeLayout(LINES, COLS);
    return -1;
  }
  if (IsKey(a_key, KEY_MOUSE)) {
    int y, x;
    return ReadClick(&y, &x) ? Click(a_pDialog, y, x) : -1;
  }
  if (d.layout.bTooSmall) return -1;
  if (IsChar(a_key, L'\t')) return MoveFocus(a_pDialog, 1), -1;
  if (IsKey(a_key, KEY_BTAB)) return MoveFocus(a_pDialog, -1), -1;
  if (IsKey(a_key, KEY_DOWN)) return MoveFocus(a_pDialog, 1), -1;
  if (IsKey(a_key, KEY_UP)) return MoveFocus(a_pDialog, -1), -1;
  if (IsOpenListKey(a_key)) {
    if (IsCombo(d.nFocus)) OpenList(a_pDialog, d.nFocus);
    return -1;
  }
  if (IsField(d.nFocus)) {
    if (IsEnter(a_key)) return MoveFocus(a_pDialog, 1), -1;
    (void)EditKey(&d.fields[d.nFocus], a_key);
    return -1;
  }
  // A button or the link has the focus.
  if (IsKey(a_key, KEY_LEFT)) return MoveFocus(a_pDialog, -1), -1;
  if (IsKey(a_key, KEY_RIGHT)) return MoveFocus(a_pDialog, 1), -1;
  if (IsEnter(a_key) || IsChar(a_key, L' ')) {
    if (d.nFocus == kLink) {
      ActivateLink(a_pDialog);
      return -1;
    }
    return PressButton(a_pDialog, d.nFocus);
  }
  return -1;
}

int RunForm(bool a_bColors, LoginData* a_pData, const std::string& a_szFolder,
            const std::string& a_szVersion) {
  Dialog d;
  d.bColors = a_bColors;
  d.pData = a_pData;
  d.szFolder = a_szFolder;
  d.profiles = SortedProfiles(a_szFolder);
  d.drives = drive_items(free_drive_letters());
  d.szVersionLine = format("Verze Vesmo_cz: %s", a_szVersion.c_str());
  RefreshFromData(&d);
  d.layout = ComputeLayout(LINES, COLS);
  for (;;) {
    Show(d);
    int nResult = HandleKey(&d, ReadKey(stdscr));
    if (nResult >= 0) return nResult;
  }
}

}  // namespace

bool run_login_dialog(LoginData* data, const std::string& data_folder, const std::string& version,
                      Log& log) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDERR_FILENO)) {
    log.error("the login dialog needs a terminal");
    return false;
  }
  int error = 0;
  int result = 0;
  LoginData edited = *data;
  try {
    TerminalSession terminal;
    error = terminal.Start();
    if (error == 0) result = RunForm(terminal.Colors(), &edited, data_folder, version);
  } catch (...) {
    // Memory ran out inside the form: the terminal has been given back by
    // now; count it as not confirmed.
    result = 0;
  }
  if (error != 0) {
    log.error("the login dialog cannot be shown: %s", std::strerror(error));
    return false;
  }
  if (result == 1) *data = edited;
  return result == 1;
}

}  // namespace hv
