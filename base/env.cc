/*
 * Thin wrappers over the environment, the user database and POSIX file calls, each reporting
 * failure by false, an empty string or null. join_path underlies the folder helpers, and
 * write_whole_file opens through open_private_file so that written files get mode 0600 even when
 * they existed before.
 */
#include "base/env.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace hv {

bool env_var(const char* name, std::string* value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  *value = text;
  return true;
}

// The first non-empty variable wins, so an APPDATA set to "" is passed over and XDG_CONFIG_HOME is
// tried next; only HOME gets ".config" appended.
bool app_data_folder(std::string* folder) {
  std::string value;
  if (env_var("APPDATA", &value) && !value.empty()) {
    *folder = value;
    return true;
  }
  if (env_var("XDG_CONFIG_HOME", &value) && !value.empty()) {
    *folder = value;
    return true;
  }
  if (env_var("HOME", &value) && !value.empty()) {
    *folder = join_path(value, ".config");
    return true;
  }
  return false;
}

std::string temp_folder() {
  std::string value;
  if (env_var("TEMP", &value) && !value.empty()) return value;
  if (env_var("TMPDIR", &value) && !value.empty()) return value;
  return "/tmp";
}

namespace {

// Runs fn on the user database entry of uid; false when there is none.
template <typename Fn>
bool with_passwd(uid_t uid, Fn&& fn) {
  // sysconf gives -1 when it suggests no size; 16384 bytes are used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* result = nullptr;
  // getpwuid_r returns ERANGE when the buffer is too small, so the buffer doubles until the entry
  // fits; any other return ends the loop, and a null result then gives false.
  while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (result == nullptr) return false;
  fn(entry);
  return true;
}

}  // namespace

bool user_name_of(uid_t uid, std::string* name) {
  return with_passwd(uid, [&](const struct passwd& entry) { *name = entry.pw_name; });
}

std::string home_from_user_database() {
  std::string home;
  with_passwd(geteuid(), [&](const struct passwd& entry) {
    if (entry.pw_dir != nullptr) home = entry.pw_dir;
  });
  return home;
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  std::string result = dir;
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  size_t start = 0;
  while (start < name.size() && name[start] == '/') ++start;
  if (result.back() != '/') result += '/';
  result.append(name, start, std::string::npos);
  return result;
}

bool executable_on_path(const std::string& name) {
  std::string search = "/usr/bin:/bin";
  std::string path;
  if (env_var("PATH", &path)) search += ":" + path;
  // The <= runs one more round after the last ':' so the final segment is seen; empty segments,
  // such as one after a trailing ':', fail the folder check and are skipped.
  for (size_t start = 0; start <= search.size();) {
    size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    const std::string folder = search.substr(start, end - start);
    struct stat st;
    const std::string file = join_path(folder, name);
    if (!folder.empty() && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(file.c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st;
  // mkdir failing with EEXIST is success only when the existing path is a folder; a file of that
  // name gives false.
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_folder_tree(const std::string& path) {
  if (path.empty()) return false;
  // For "/a/b/c" this creates "/a" and "/a/b" before the final "/a/b/c"; failures of these parents
  // are ignored, and only the last make_folder decides the result.
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    make_folder(path.substr(0, pos));
  }
  return make_folder(path);
}

bool remove_folder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

bool program_folder(std::string* folder) {
  std::vector<char> buffer(4096);
  ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return false;
  std::string exe(buffer.data(), static_cast<size_t>(length));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return false;
  *folder = slash == 0 ? "/" : exe.substr(0, slash);
  return true;
}

bool read_whole_file(const std::string& path, std::string* text) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return false;
  std::string content;
  char buffer[8192];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    content.append(buffer, count);
  }
  // fread returns 0 both at end of file and on error; ferror tells them apart, so a partly read
  // file is not returned.
  if (std::ferror(file.get())) return false;
  *text = std::move(content);
  return true;
}

bool write_whole_file(const std::string& path, const std::string& text) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(open_private_file(path, "w"), &std::fclose);
  if (!file) return false;
  bool complete = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  // release() hands the stream to fclose so that its result is checked: buffered data is written
  // at close, and a failure there also makes the write fail.
  return std::fclose(file.release()) == 0 && complete;
}

FILE* open_private_file(const std::string& path, const char* mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // A file that existed keeps its mode otherwise.
  if (::fchmod(fd, 0600) != 0 || std::strchr(mode, 'w') == nullptr) {
    ::close(fd);
    return nullptr;
  }
  FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) ::close(fd);
  return file;
}

bool readable_by_others(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0;
}

}  // namespace hv
