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
#include "base/language.h"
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
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    old_locale_ = locale != nullptr ? locale : "C";
    locale_changed_ = true;
    // The dialog's texts are UTF-8; a terminal without a locale of its own
    // is taken to speak UTF-8 too, as every interface of the program does.
    if (std::setlocale(LC_CTYPE, "") == nullptr ||
        std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
      if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");
    }

    // Curses draws on a copy of the terminal's descriptor; descriptor 2 goes
    // to an anonymous file until the dialog closes.
    std::fflush(stderr);
    term_fd_ = ::dup(STDERR_FILENO);
    if (term_fd_ < 0) return errno;
    std::string temp = temp_folder();
    held_fd_ = ::open(temp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (held_fd_ < 0) held_fd_ = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (held_fd_ >= 0 && ::dup2(held_fd_, STDERR_FILENO) < 0) {
      ::close(held_fd_);
      held_fd_ = -1;
    }
    int out_fd = ::dup(term_fd_);
    if (out_fd < 0) return errno;
    out_ = ::fdopen(out_fd, "w");
    if (out_ == nullptr) {
      int err = errno;
      ::close(out_fd);
      return err;
    }
    errno = 0;
    screen_ = newterm(nullptr, out_, stdin);
    if (screen_ == nullptr) return errno != 0 ? errno : ENOTTY;
    set_term(screen_);
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON1_CLICKED, nullptr);
    mouseinterval(0);
    if (has_colors()) {
      start_color();
      short back = use_default_colors() == OK ? -1 : COLOR_BLACK;
      init_pair(kPairLink, COLOR_BLUE, back);
      init_pair(kPairLinkPressed, COLOR_RED, back);
      init_pair(kPairField, COLOR_BLACK, COLOR_CYAN);
      init_pair(kPairError, COLOR_RED, back);
      colors_ = true;
    }
    return 0;
  }

  bool Colors() const { return colors_; }

  static constexpr short kPairLink = 1;
  static constexpr short kPairLinkPressed = 2;
  static constexpr short kPairField = 3;
  static constexpr short kPairError = 4;

 private:
  void Stop() {
    if (screen_ != nullptr) {
      curs_set(1);
      endwin();
      delscreen(screen_);
      screen_ = nullptr;
    }
    if (out_ != nullptr) {
      std::fclose(out_);
      out_ = nullptr;
    }
    if (term_fd_ >= 0) {
      std::fflush(stderr);
      if (held_fd_ >= 0) {
        ::dup2(term_fd_, STDERR_FILENO);
        // Write out what was held back, now that the terminal is ours again.
        char buffer[4096];
        ssize_t got;
        ::lseek(held_fd_, 0, SEEK_SET);
        while ((got = ::read(held_fd_, buffer, sizeof buffer)) > 0) {
          ssize_t done = 0;
          while (done < got) {
            ssize_t n = ::write(STDERR_FILENO, buffer + done, static_cast<size_t>(got - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
          }
        }
        ::close(held_fd_);
        held_fd_ = -1;
      }
      ::close(term_fd_);
      term_fd_ = -1;
    }
    if (locale_changed_) {
      std::setlocale(LC_CTYPE, old_locale_.c_str());
      locale_changed_ = false;
    }
  }

  std::string old_locale_;
  bool locale_changed_ = false;
  int term_fd_ = -1;  // the terminal, as descriptor 2 was at the start
  int held_fd_ = -1;  // anonymous file that stands in for descriptor 2
  FILE* out_ = nullptr;
  SCREEN* screen_ = nullptr;
  bool colors_ = false;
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

bool is_field(int id) { return id < kFieldCount; }
bool is_combo(int id) { return id == kProfile || id == kDrive; }

const char* const kButtonLabels[] = {HV_N_("OK"), HV_N_("Cancel"), HV_N_("Save profile"),
                                      HV_N_("Delete profile")};

struct Area {
  int y = -1;
  int x = -1;
  int w = 0;
  bool Contains(int row, int column) const { return row == y && column >= x && column < x + w; }
};

struct Layout {
  bool too_small = false;
  Area controls[kControlCount];
  Area arrows[kControlCount];  // the list opener beside a combo field
  int label_x = 2;
  int version_row = 0;
  int help_row = 0;
};

struct EditField {
  std::wstring text;
  size_t cursor = 0;  // index into text
};

struct Dialog {
  EditField fields[kFieldCount];
  std::vector<std::string> profiles;  // items of the profile list
  std::vector<std::string> drives;    // items of the drive list
  int focus = kProfile;
  bool link_pressed = false;
  bool colors = false;
  std::string version_line;
  Layout layout;
  LoginData* data = nullptr;  // the values the dialog edits
  std::string folder;        // the data folder with the profiles
};

// Labels beside the controls of their rows.
struct Label {
  const char* text;
  int control;
};
const Label kLabels[] = {
    {HV_N_("Profile:"), kProfile}, {HV_N_("Project address:"), kServer},
    {HV_N_("Drive:"), kDrive},     {HV_N_("Login:"), kLogin},
    {HV_N_("Password:"), kPasswd}, {HV_N_("New project:"), kLink}};

// ---------------------------------------------------------------------------
// Text measuring.

wchar_t shown_char(wchar_t c, bool masked) {
  if (masked) return L'*';
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return L'?';
  return c;
}

int char_columns(wchar_t c, bool masked) {
  int width = ::wcwidth(shown_char(c, masked));
  return width < 0 ? 1 : width;
}

int text_columns(const std::wstring& text) {
  int n = 0;
  for (wchar_t c : text) n += char_columns(c, false);
  return n;
}

int text_columns(const std::string& utf8) { return text_columns(wide_from_utf8(utf8)); }

// The characters of text that fit into width columns.
std::wstring fit_columns(const std::wstring& text, int width) {
  std::wstring out;
  int used = 0;
  for (wchar_t c : text) {
    int char_width = char_columns(c, false);
    if (used + char_width > width) break;
    out += shown_char(c, false);
    used += char_width;
  }
  return out;
}

void put_text(int y, int x, const std::wstring& text, int max_width) {
  if (max_width <= 0 || y < 0 || x < 0) return;
  std::wstring fit = fit_columns(text, max_width);
  mvwaddnwstr(stdscr, y, x, fit.c_str(), static_cast<int>(fit.size()));
}

void put_text(int y, int x, const std::string& utf8, int max_width) {
  put_text(y, x, wide_from_utf8(utf8), max_width);
}

// The first character shown in a field of width columns: the cursor
// stays inside, with as much text before it as fits.
size_t field_scroll(const EditField& f, int width, bool masked) {
  size_t scroll = f.cursor;
  int columns = 0;
  while (scroll > 0) {
    int char_width = char_columns(f.text[scroll - 1], masked);
    if (columns + char_width > width - 1) break;
    columns += char_width;
    --scroll;
  }
  return scroll;
}

// Breaks the text into lines of at most width columns, at spaces where
// possible; a trailing line break ends the text.
std::vector<std::wstring> wrap_text(const std::string& utf8, int width) {
  std::vector<std::wstring> lines;
  std::wstring text = wide_from_utf8(utf8);
  while (!text.empty() && text.back() == L'\n') text.pop_back();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring para = text.substr(start, end - start);
    start = end + 1;
    if (para.empty()) {
      lines.emplace_back();
      continue;
    }
    while (!para.empty()) {
      std::wstring fit = fit_columns(para, width);
      if (fit.size() < para.size()) {
        size_t space = fit.rfind(L' ');
        if (space != std::wstring::npos && space > 0) fit.resize(space);
        if (fit.empty()) fit = para.substr(0, 1);
      }
      lines.push_back(fit);
      para.erase(0, fit.size());
      if (!para.empty() && para[0] == L' ') para.erase(0, 1);
    }
  }
  return lines;
}

// ---------------------------------------------------------------------------
// Layout and drawing.

// The first character a field shows: around the cursor while it has the
// focus, from the start otherwise.
size_t shown_from(const Dialog& d, int id, int width) {
  if (d.focus != id) return 0;
  return field_scroll(d.fields[id], width, id == kPasswd);
}

Layout compute_layout(int lines, int cols) {
  Layout L;
  if (cols < 60 || lines < 12) {
    L.too_small = true;
    return L;
  }
  // Rows follow the dialog's vertical order; a tall terminal gets a blank
  // row between the rows of controls.
  bool tall = lines >= 21;
  int rowProfile = 1, rowCancel = 2, rowServer = 3, rowDrive = 4, rowLogin = 5, rowPasswd = 6,
      rowLink = 8;
  L.version_row = 9;
  if (tall) {
    rowProfile = 2, rowCancel = 4, rowServer = 6, rowDrive = 8, rowLogin = 10, rowPasswd = 12,
    rowLink = 14;
    L.version_row = 18;
  }
  L.help_row = lines - 1;

  // Labels and buttons take the width of their longest text in the user's
  // language.
  int label_width = 0;
  for (const Label& label : kLabels) label_width = std::max(label_width, text_columns(std::string(tr(label.text))));
  int button_width = 0;
  for (const char* label : kButtonLabels) {
    button_width = std::max(button_width, text_columns(std::string(tr(label))) + 4);
  }
  const int field_x = L.label_x + label_width + 2;
  const int button_x = cols - button_width - 2;
  const int wide = std::min(40, button_x - 3 - field_x - 2);  // room for the list opener
  const int medium = std::max(10, wide * 7 / 9);

  L.controls[kProfile] = {rowProfile, field_x, wide};
  L.controls[kServer] = {rowServer, field_x, wide};
  L.controls[kDrive] = {rowDrive, field_x, 7};
  L.controls[kLogin] = {rowLogin, field_x, medium};
  L.controls[kPasswd] = {rowPasswd, field_x, medium};
  L.controls[kOk] = {rowProfile, button_x, button_width};
  L.controls[kCancel] = {rowCancel, button_x, button_width};
  L.controls[kSave] = {rowDrive, button_x, button_width};
  L.controls[kDelete] = {rowLogin, button_x, button_width};
  L.controls[kLink] = {rowLink, field_x, text_columns(std::string(kRegistrationLinkText))};
  for (int id : {kProfile, kDrive}) {
    const Area& f = L.controls[id];
    L.arrows[id] = {f.y, f.x + f.w + 1, 1};
  }
  return L;
}

void draw_field(const Dialog& d, int id) {
  const Area& a = d.layout.controls[id];
  const EditField& f = d.fields[id];
  bool masked = id == kPasswd;
  attr_t attr = A_UNDERLINE | (d.focus == id ? A_BOLD : A_NORMAL);
  short pair = d.colors ? TerminalSession::kPairField : 0;
  wattr_set(stdscr, attr, pair, nullptr);
  put_text(a.y, a.x, std::wstring(static_cast<size_t>(a.w), L' '), a.w);
  size_t scroll = shown_from(d, id, a.w);
  std::wstring shown;
  int used = 0;
  for (size_t i = scroll; i < f.text.size(); ++i) {
    int width = char_columns(f.text[i], masked);
    if (used + width > a.w) break;
    shown += shown_char(f.text[i], masked);
    used += width;
  }
  mvwaddnwstr(stdscr, a.y, a.x, shown.c_str(), static_cast<int>(shown.size()));
  wattr_set(stdscr, A_NORMAL, 0, nullptr);
  if (is_combo(id)) {
    const Area& arrow = d.layout.arrows[id];
    mvwadd_wch(stdscr, arrow.y, arrow.x, WACS_DARROW);
  }
}

void draw_button(const Dialog& d, int id) {
  const Area& a = d.layout.controls[id];
  std::string label = tr(kButtonLabels[id - kOk]);
  int inner = a.w - 2;
  // A button narrower than its label (a small terminal) gets no padding.
  int left = std::max(0, (inner - text_columns(label)) / 2);
  std::string text = "[";
  text.append(static_cast<size_t>(left), ' ');
  text += label;
  int right = std::max(0, a.w - 1 - text_columns(text));
  text.append(static_cast<size_t>(right), ' ');
  text += "]";
  if (d.focus == id) wattr_on(stdscr, A_REVERSE, nullptr);
  put_text(a.y, a.x, text, a.w);
  wattr_off(stdscr, A_REVERSE, nullptr);
}

void draw_link(const Dialog& d) {
  const Area& a = d.layout.controls[kLink];
  attr_t attr = A_UNDERLINE | (d.focus == kLink ? A_BOLD | A_REVERSE : A_NORMAL);
  short pair = 0;
  if (d.colors) {
    pair = d.link_pressed ? TerminalSession::kPairLinkPressed : TerminalSession::kPairLink;
  }
  wattr_set(stdscr, attr, pair, nullptr);
  put_text(a.y, a.x, std::string(kRegistrationLinkText), COLS - a.x);
  wattr_set(stdscr, A_NORMAL, 0, nullptr);
}

void draw_title(const std::string& title) {
  wattr_on(stdscr, A_REVERSE, nullptr);
  put_text(0, 0, std::wstring(static_cast<size_t>(COLS), L' '), COLS);
  int width = text_columns(title);
  put_text(0, std::max(0, (COLS - width) / 2), title, COLS);
  wattr_off(stdscr, A_REVERSE, nullptr);
}

void draw_dialog(const Dialog& d) {
  werase(stdscr);
  const Layout& L = d.layout;
  draw_title("Vesmo Login");
  if (L.too_small) {
    std::vector<std::wstring> lines = wrap_text(
        tr("The terminal is too small for the login dialog. Make it larger (at least 60 x 12 "
           "characters), or press Esc."),
        std::max(1, COLS - 2));
    for (size_t i = 0; i < lines.size() && 2 + static_cast<int>(i) < LINES; ++i) {
      put_text(2 + static_cast<int>(i), 1, lines[i], COLS - 2);
    }
    curs_set(0);
    return;
  }
  for (const Label& label : kLabels) {
    put_text(L.controls[label.control].y, L.label_x, std::string(tr(label.text)),
            L.controls[kProfile].x - L.label_x - 1);
  }
  for (int id = 0; id < kFieldCount; ++id) draw_field(d, id);
  for (int id = kOk; id <= kDelete; ++id) draw_button(d, id);
  draw_link(d);
  put_text(L.version_row, L.label_x, d.version_line, COLS - L.label_x);
  wattr_on(stdscr, A_DIM, nullptr);
  put_text(L.help_row, 0,
          std::string(tr(" Tab/Shift+Tab, arrows: move   F4: list   Enter: confirm   "
                         "Esc: cancel")),
          COLS);
  wattr_off(stdscr, A_DIM, nullptr);
  if (is_field(d.focus)) {
    const Area& a = L.controls[d.focus];
    const EditField& f = d.fields[d.focus];
    bool masked = d.focus == kPasswd;
    int columns = 0;
    for (size_t i = field_scroll(f, a.w, masked); i < f.cursor; ++i) {
      columns += char_columns(f.text[i], masked);
    }
    wmove(stdscr, a.y, a.x + columns);
    curs_set(1);
  } else {
    curs_set(0);
  }
}

void refresh_screen(const Dialog& d) {
  draw_dialog(d);
  wnoutrefresh(stdscr);
  doupdate();
}

// ---------------------------------------------------------------------------
// Reading keys.

struct Key {
  bool function = false;  // a key code of curses (KEY_...), not a character
  wint_t code = 0;
};

Key read_key(WINDOW* win) {
  Key key;
  int rc = wget_wch(win, &key.code);
  if (rc == ERR) return {true, static_cast<wint_t>(ERR)};
  key.function = rc == KEY_CODE_YES;
  if (key.function || key.code != 27) return key;
  // Escape alone cancels. When more follows at once, it was a key the
  // terminal description does not know (or Alt with a key): it is read to
  // its end and ignored, so that it neither cancels nor types text.
  nodelay(win, TRUE);
  wint_t next = 0;
  rc = wget_wch(win, &next);
  if (rc != ERR) {
    key = {true, static_cast<wint_t>(ERR)};
    if (rc == KEY_CODE_YES && next == KEY_DOWN) {
      key = {true, static_cast<wint_t>(KEY_F(4))};  // Alt+Down sent as Escape, Down
    } else if (rc == OK && (next == L'[' || next == L'O')) {
      bool csi = next == L'[';
      while (wget_wch(win, &next) == OK) {
        if (!csi || (next >= 0x40 && next <= 0x7E)) break;
      }
    }
  }
  nodelay(win, FALSE);
  return key;
}

bool is_key(const Key& key, int code) {
  return key.function && static_cast<int>(key.code) == code;
}
bool is_char(const Key& key, wchar_t c) {
  return !key.function && static_cast<wchar_t>(key.code) == c;
}
bool is_enter(const Key& key) {
  return is_char(key, L'\r') || is_char(key, L'\n') || is_key(key, KEY_ENTER);
}
bool is_escape(const Key& key) { return is_char(key, 27); }
// Alt+Down, which the terminal reports as a key of its own.
bool is_alt_down(const Key& key) {
  if (!key.function) return false;
  const char* name = keyname(static_cast<int>(key.code));
  return name != nullptr && std::strcmp(name, "kDN3") == 0;
}
bool is_open_list_key(const Key& key) { return is_key(key, KEY_F(4)) || is_alt_down(key); }

// A click of the first mouse button, in screen co-ordinates. A click counts
// when the button is let go, as with buttons everywhere; when a press and
// its release arrive together, curses may report the release alone.
bool read_click(int* y, int* x) {
  MEVENT ev;
  if (getmouse(&ev) != OK) return false;
  if ((ev.bstate & (BUTTON1_RELEASED | BUTTON1_CLICKED)) == 0) return false;
  *y = ev.y;
  *x = ev.x;
  return true;
}

// ---------------------------------------------------------------------------
// Message box and list popup, drawn on top of the form.

void show_message(Dialog* dialog, const DialogMessage& message) {
  if (message.caption.empty()) return;
  for (;;) {
    refresh_screen(*dialog);
    int inner = std::min({70, COLS - 6, std::max(30, text_columns(message.text))});
    inner = std::max(inner, 10);
    std::vector<std::wstring> lines = wrap_text(message.text, inner);
    int max_lines = std::max(1, LINES - 5);
    if (static_cast<int>(lines.size()) > max_lines) lines.resize(static_cast<size_t>(max_lines));
    int height = static_cast<int>(lines.size()) + 5;
    int width = inner + 4;
    int y = std::max(0, (LINES - height) / 2);
    int x = std::max(0, (COLS - width) / 2);
    WINDOW* win = newwin(height, width, y, x);
    if (win == nullptr) return;
    keypad(win, TRUE);
    wbkgdset(win, ' ');
    werase(win);
    box_set(win, WACS_VLINE, WACS_HLINE);
    std::wstring title =
        wide_from_utf8(std::string(message.error ? " [!] " : " [i] ") + message.caption + " ");
    if (message.error && dialog->colors) {
      wattr_set(win, A_BOLD, TerminalSession::kPairError, nullptr);
    } else {
      wattr_set(win, A_BOLD, 0, nullptr);
    }
    mvwaddnwstr(win, 0, 2, title.c_str(), static_cast<int>(title.size()));
    wattr_set(win, A_NORMAL, 0, nullptr);
    for (size_t i = 0; i < lines.size(); ++i) {
      mvwaddnwstr(win, 2 + static_cast<int>(i), 2, lines[i].c_str(),
                  static_cast<int>(lines[i].size()));
    }
    std::wstring ok = L"[ OK ]";
    wattr_on(win, A_REVERSE, nullptr);
    mvwaddnwstr(win, height - 2, (width - 6) / 2, ok.c_str(), 6);
    wattr_off(win, A_REVERSE, nullptr);
    std::wstring hint = L" Enter ";
    mvwaddnwstr(win, height - 1, width - 2 - static_cast<int>(hint.size()), hint.c_str(),
                static_cast<int>(hint.size()));
    curs_set(0);
    wnoutrefresh(win);
    doupdate();
    bool done = false;
    bool resized = false;
    while (!done && !resized) {
      Key key = read_key(win);
      int cy, cx;
      if (is_key(key, KEY_RESIZE)) {
        dialog->layout = compute_layout(LINES, COLS);
        resized = true;
      } else if (is_enter(key) || is_escape(key) || is_char(key, L' ') || is_char(key, 3)) {
        done = true;
      } else if (is_key(key, KEY_MOUSE) && read_click(&cy, &cx)) {
        done = cy == y + height - 2;  // a click on the OK row
      }
    }
    delwin(win);
    touchwin(stdscr);
    if (done) return;
  }
}

// Lets the user choose one of items below the combo field id. Returns
// the index chosen, or -1 when the list was closed without a choice.
int run_list_popup(Dialog* dialog, int id, const std::vector<std::string>& items) {
  if (items.empty()) {
    beep();
    return -1;
  }
  std::string current = utf8_from_wide(dialog->fields[id].text);
  int sel = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == current) sel = static_cast<int>(i);
  }
  int top = 0;
  for (;;) {
    refresh_screen(*dialog);
    const Layout& L = dialog->layout;
    if (L.too_small) return -1;
    const Area& f = L.controls[id];
    int item_width = f.w + 2;
    for (const std::string& item : items) item_width = std::max(item_width, text_columns(item));
    int width = std::min(item_width + 2, COLS);
    int room_below = L.help_row - (f.y + 1);
    int above = f.y - 1;
    int count = static_cast<int>(items.size());
    // Below the field, unless there is clearly more room above it.
    bool open_below = room_below - 2 >= std::min(count, 3) || room_below >= above;
    int shown = std::max(1, std::min(count, (open_below ? room_below : above) - 2));
    int height = shown + 2;
    int y = std::max(1, open_below ? f.y + 1 : f.y - height);
    int x = std::max(0, std::min(f.x - 1, COLS - width));
    if (sel < top) top = sel;
    if (sel >= top + shown) top = sel - shown + 1;
    WINDOW* win = newwin(height, width, y, x);
    if (win == nullptr) return -1;
    keypad(win, TRUE);
    werase(win);
    box_set(win, WACS_VLINE, WACS_HLINE);
    for (int i = 0; i < shown; ++i) {
      int item = top + i;
      if (item >= count) break;
      std::wstring label =
          fit_columns(wide_from_utf8(items[static_cast<size_t>(item)]), width - 2);
      label.resize(
          label.size() + static_cast<size_t>(std::max(0, width - 2 - text_columns(label))), L' ');
      if (item == sel) wattr_on(win, A_REVERSE, nullptr);
      mvwaddnwstr(win, 1 + i, 1, label.c_str(), static_cast<int>(label.size()));
      wattr_off(win, A_REVERSE, nullptr);
    }
    curs_set(0);
    wnoutrefresh(win);
    doupdate();
    Key key = read_key(win);
    delwin(win);
    touchwin(stdscr);
    int cy, cx;
    if (is_enter(key)) return sel;
    if (is_escape(key) || is_open_list_key(key) || is_char(key, L'\t') || is_key(key, KEY_BTAB) ||
        is_char(key, 3)) {
      return -1;
    }
    if (is_key(key, KEY_RESIZE)) {
      dialog->layout = compute_layout(LINES, COLS);
      return -1;
    }
    if (is_key(key, KEY_UP)) sel = std::max(0, sel - 1);
    if (is_key(key, KEY_DOWN)) sel = std::min(count - 1, sel + 1);
    if (is_key(key, KEY_PPAGE)) sel = std::max(0, sel - shown);
    if (is_key(key, KEY_NPAGE)) sel = std::min(count - 1, sel + shown);
    if (is_key(key, KEY_HOME)) sel = 0;
    if (is_key(key, KEY_END)) sel = count - 1;
    if (is_key(key, KEY_MOUSE) && read_click(&cy, &cx)) {
      bool inside = cy > y && cy < y + height - 1 && cx > x && cx < x + width - 1;
      if (!inside) return -1;
      int item = top + (cy - y - 1);
      if (item < count) return item;
    }
  }
}

// ---------------------------------------------------------------------------
// The form's behaviour.

// The profiles by name, letters compared without regard to case, so the list
// reads the same whatever order the folder keeps its files in.
std::vector<std::string> sorted_profiles(const std::string& folder) {
  std::vector<std::string> names = list_profiles(folder);
  std::sort(names.begin(), names.end(), [](const std::string& sz1, const std::string& sz2) {
    std::string lower1 = sz1, lower2 = sz2;
    for (char& c : lower1) c = ascii_lower(c);
    for (char& c : lower2) c = ascii_lower(c);
    return lower1 != lower2 ? lower1 < lower2 : sz1 < sz2;
  });
  return names;
}

void set_field_text(Dialog* dialog, int id, const std::string& text) {
  EditField& f = dialog->fields[id];
  f.text = wide_from_utf8(text);
  f.cursor = f.text.size();
}

LoginDialogTexts current_texts(const Dialog& d) {
  LoginDialogTexts texts;
  texts.profile = utf8_from_wide(d.fields[kProfile].text);
  texts.server = utf8_from_wide(d.fields[kServer].text);
  texts.drive = utf8_from_wide(d.fields[kDrive].text);
  texts.login = utf8_from_wide(d.fields[kLogin].text);
  texts.password = utf8_from_wide(d.fields[kPasswd].text);
  return texts;
}

// Server, drive letter, login and password from the login data.
void refresh_from_data(Dialog* dialog) {
  LoginDialogTexts texts = texts_from(*dialog->data);
  set_field_text(dialog, kServer, texts.server);
  set_field_text(dialog, kDrive, texts.drive);
  set_field_text(dialog, kLogin, texts.login);
  set_field_text(dialog, kPasswd, texts.password);
}

void open_list(Dialog* dialog, int id) {
  dialog->focus = id;
  const std::vector<std::string>& items =
      id == kProfile ? dialog->profiles : dialog->drives;
  int chosen = run_list_popup(dialog, id, items);
  if (chosen < 0) return;
  std::string item = items[static_cast<size_t>(chosen)];
  set_field_text(dialog, id, item);
  if (id == kProfile) {
    DialogMessage message;
    if (choose_profile(dialog->folder, item, dialog->data, &message)) {
      show_message(dialog, message);
      refresh_from_data(dialog);
    }
  }
}

void activate_link(Dialog* dialog) {
  dialog->focus = kLink;
  dialog->link_pressed = true;
  refresh_screen(*dialog);
  (void)open_link(kRegistrationLinkText);
  napms(120);  // long enough to see the press; the handler runs on its own
  dialog->link_pressed = false;
}

// Presses a button; returns the dialog's result when the button ends it,
// else -1.
int press_button(Dialog* dialog, int id) {
  dialog->focus = id;
  DialogMessage message;
  switch (id) {
    case kOk:
      collect_login_values(current_texts(*dialog), dialog->data);
      return 1;
    case kCancel:
      return 0;
    case kSave: {
      LoginDialogTexts texts = current_texts(*dialog);
      bool saved = save_profile(dialog->folder, texts, dialog->data, &message);
      show_message(dialog, message);
      if (saved) {
        dialog->profiles = sorted_profiles(dialog->folder);
        set_field_text(dialog, kProfile, texts.profile);
      }
      return -1;
    }
    case kDelete: {
      bool deleted = delete_profile(dialog->folder,
                                     utf8_from_wide(dialog->fields[kProfile].text), &message);
      show_message(dialog, message);
      if (deleted) {
        dialog->profiles = sorted_profiles(dialog->folder);
        set_field_text(dialog, kProfile, "");
      }
      return -1;
    }
    default:
      return -1;
  }
}

size_t text_units(const std::wstring& text) {
  size_t n = 0;
  for (wchar_t c : text) n += utf16_units(c);
  return n;
}

// Editing keys of a text field; returns true when the key was one.
bool edit_key(EditField* field, const Key& key) {
  EditField& f = *field;
  if (!key.function) {
    wchar_t c = static_cast<wchar_t>(key.code);
    if (c == 127 || c == 8) {
      if (f.cursor > 0) f.text.erase(--f.cursor, 1);
      return true;
    }
    if (c == 1) return f.cursor = 0, true;                // Ctrl-A
    if (c == 5) return f.cursor = f.text.size(), true;  // Ctrl-E
    if (c == 11) return f.text.erase(f.cursor), true;   // Ctrl-K
    if (c == 21) {                                         // Ctrl-U
      f.text.erase(0, f.cursor);
      f.cursor = 0;
      return true;
    }
    if (c >= 0x20 && c != 127 && !(c >= 0x80 && c < 0xA0) &&
        std::iswprint(static_cast<wint_t>(c))) {
      if (text_units(f.text) + utf16_units(c) <= kMaxTextChars) f.text.insert(f.cursor++, 1, c);
      return true;
    }
    return false;
  }
  switch (static_cast<int>(key.code)) {
    case KEY_BACKSPACE:
      if (f.cursor > 0) f.text.erase(--f.cursor, 1);
      return true;
    case KEY_DC:
      if (f.cursor < f.text.size()) f.text.erase(f.cursor, 1);
      return true;
    case KEY_LEFT:
      if (f.cursor > 0) --f.cursor;
      return true;
    case KEY_RIGHT:
      if (f.cursor < f.text.size()) ++f.cursor;
      return true;
    case KEY_HOME:
      f.cursor = 0;
      return true;
    case KEY_END:
      f.cursor = f.text.size();
      return true;
    default:
      return false;
  }
}

void move_focus(Dialog* dialog, int step) {
  dialog->focus = (dialog->focus + step + kControlCount) % kControlCount;
}

// A click of the mouse; returns the dialog's result when it ends it, else -1.
int click_at(Dialog* dialog, int y, int x) {
  const Layout& L = dialog->layout;
  if (L.too_small) return -1;
  for (int id : {kProfile, kDrive}) {
    if (L.arrows[id].Contains(y, x)) {
      open_list(dialog, id);
      return -1;
    }
  }
  for (int id = 0; id < kControlCount; ++id) {
    const Area& a = L.controls[id];
    if (!a.Contains(y, x)) continue;
    if (is_field(id)) {
      EditField& f = dialog->fields[id];
      bool masked = id == kPasswd;
      size_t i = shown_from(*dialog, id, a.w);  // as it was shown when clicked
      dialog->focus = id;
      int column = a.x;
      while (i < f.text.size() && column + char_columns(f.text[i], masked) <= x) {
        column += char_columns(f.text[i], masked);
        ++i;
      }
      f.cursor = i;
      return -1;
    }
    if (id == kLink) {
      activate_link(dialog);
      return -1;
    }
    return press_button(dialog, id);
  }
  return -1;
}

// Handles one key; returns the dialog's result when the key ends it, else -1.
int handle_key(Dialog* dialog, const Key& key) {
  Dialog& d = *dialog;
  if (is_key(key, ERR)) return -1;
  if (is_escape(key) || is_char(key, 3)) return 0;
  if (is_key(key, KEY_RESIZE)) {
    d.layout = compute_layout(LINES, COLS);
    return -1;
  }
  if (is_key(key, KEY_MOUSE)) {
    int y, x;
    return read_click(&y, &x) ? click_at(dialog, y, x) : -1;
  }
  if (d.layout.too_small) return -1;
  if (is_char(key, L'\t')) return move_focus(dialog, 1), -1;
  if (is_key(key, KEY_BTAB)) return move_focus(dialog, -1), -1;
  if (is_key(key, KEY_DOWN)) return move_focus(dialog, 1), -1;
  if (is_key(key, KEY_UP)) return move_focus(dialog, -1), -1;
  if (is_open_list_key(key)) {
    if (is_combo(d.focus)) open_list(dialog, d.focus);
    return -1;
  }
  if (is_field(d.focus)) {
    if (is_enter(key)) return move_focus(dialog, 1), -1;
    (void)edit_key(&d.fields[d.focus], key);
    return -1;
  }
  // A button or the link has the focus.
  if (is_key(key, KEY_LEFT)) return move_focus(dialog, -1), -1;
  if (is_key(key, KEY_RIGHT)) return move_focus(dialog, 1), -1;
  if (is_enter(key) || is_char(key, L' ')) {
    if (d.focus == kLink) {
      activate_link(dialog);
      return -1;
    }
    return press_button(dialog, d.focus);
  }
  return -1;
}

int run_form(bool colors, LoginData* data, const std::string& folder,
            const std::string& version) {
  Dialog d;
  d.colors = colors;
  d.data = data;
  d.folder = folder;
  d.profiles = sorted_profiles(folder);
  d.drives = drive_items(free_drive_letters());
  d.version_line = format(tr("hostvolume version: %s"), version.c_str());
  refresh_from_data(&d);
  d.layout = compute_layout(LINES, COLS);
  for (;;) {
    refresh_screen(d);
    int result = handle_key(&d, read_key(stdscr));
    if (result >= 0) return result;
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
    if (error == 0) result = run_form(terminal.Colors(), &edited, data_folder, version);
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
