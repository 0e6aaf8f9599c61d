/*
 * Maps drive letters to folders under a mount root and decides whether such a folder is mounted by
 * reading /proc/self/mountinfo and comparing each line's decoded mount-point field with a
 * canonical path. That path is made canonical without touching its last component.
 * free_drive_letters reads mountinfo once and checks every letter against that one text.
 */
#include "base/mount_point.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/env.h"
#include "base/unique_fd.h"

namespace hv {

namespace {

std::string mount_root() {
  std::string value;
  if (env_var("HOSTVOLUME_MOUNT_ROOT", &value) && !value.empty()) return value;
  // When HOME is unset or empty, the user database's home gives the same Vesmo folder.
  if (env_var("HOME", &value) && !value.empty()) return join_path(value, "Vesmo");
  value = home_from_user_database();
  if (!value.empty()) return join_path(value, "Vesmo");
  return "";
}

// The whole of /proc/self/mountinfo ("" when it cannot be read).
std::string read_mountinfo() {
  UniqueFd fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!fd.is_open()) return text;
  char buffer[8192];
  for (;;) {
    ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    // A read interrupted by a signal is retried; any other error or the end of the file stops with
    // what was read so far.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<size_t>(count));
  }
  return text;
}

// The absolute form of a path whose parent is resolved (links, "..") while
// the last component is kept as it is: resolving the component itself would
// stat the mount point, which blocks or fails on a dead file system.
std::string canonical_mount_path(const std::string& given) {
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") return path;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // If absolute fails, the trimmed input is used as it is; a parent that cannot be resolved keeps
  // its absolute form, so "mnt/u/" run from /home/x becomes "/home/x/mnt/u".
  if (ec) return path;
  std::filesystem::path parent = std::filesystem::weakly_canonical(absolute.parent_path(), ec);
  if (ec) parent = absolute.parent_path();
  std::string result = (parent / absolute.filename()).string();
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

std::string mount_point_for_drive(char letter) {
  // Upper case is folded, so 'U' and 'u' share one folder; anything outside a-z after folding
  // gives "".
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  if (letter < 'a' || letter > 'z') return "";
  std::string root = mount_root();
  if (root.empty()) return "";
  return join_path(root, std::string(1, letter));
}

bool ensure_mount_point(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // A path that exists but cannot be examined, for example with access denied, is neither accepted
  // nor created over.
  if (errno != ENOENT) return false;
  return make_folder_tree(path);
}

bool parse_mountinfo_line(std::string_view line, std::string* mount_point) {
  // Fields: id, parent id, major:minor, root, mount point, ...
  size_t pos = 0;
  // Four spaces are skipped, so in "36 35 98:0 / /mnt/u rw" the field taken is "/mnt/u".
  for (int field = 0; field < 4; ++field) {
    pos = line.find(' ', pos);
    if (pos == std::string_view::npos) return false;
    ++pos;
  }
  size_t end = line.find(' ', pos);
  if (end == std::string_view::npos) end = line.size();
  std::string_view field = line.substr(pos, end - pos);
  if (field.empty()) return false;
  std::string result;
  for (size_t i = 0; i < field.size(); ++i) {
    // Only a backslash with three octal digits is decoded: "\040" gives 4*8+0 = 32, a space; other
    // backslashes are kept.
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) &&
        is_octal(field[i + 2]) && is_octal(field[i + 3])) {
      int code = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      result += static_cast<char>(code & 0xFF);
      i += 3;
    } else {
      result += field[i];
    }
  }
  *mount_point = std::move(result);
  return true;
}

bool mountinfo_lists(std::string_view mountinfo, const std::string& canonical_path) {
  size_t start = 0;
  while (start < mountinfo.size()) {
    size_t end = mountinfo.find('\n', start);
    if (end == std::string_view::npos) end = mountinfo.size();
    std::string mount_point;
    if (parse_mountinfo_line(mountinfo.substr(start, end - start), &mount_point) &&
        mount_point == canonical_path) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool is_mount_point(const std::string& path) {
  if (path.empty()) return false;
  return mountinfo_lists(read_mountinfo(), canonical_mount_path(path));
}

std::vector<char> free_drive_letters() {
  std::string mountinfo = read_mountinfo();
  std::vector<char> letters;
  for (char c = 'c'; c <= 'z'; ++c) {
    std::string mount_point = mount_point_for_drive(c);
    // A letter without a mount root counts as free, as does one whose folder is not listed.
    if (mount_point.empty() || !mountinfo_lists(mountinfo, canonical_mount_path(mount_point))) {
      letters.push_back(c);
    }
  }
  return letters;
}

}  // namespace hv
