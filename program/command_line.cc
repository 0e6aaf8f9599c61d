/*
 * Turns argv into a CommandLine in one pass over the words. Each word is sorted as positional (any
 * word after "--", a word not starting with "-" or "/", or a "/" word longer than two characters),
 * as a help or version request that ends parsing at once, as a flag, or as an -o list that
 * split_options cuts at commas and apply_option applies piece by piece. After the loop the
 * positional words are checked by count: two are SERVER and MOUNTPOINT, with split_login taking a
 * LOGIN@ out of the server, and one is a mount point that needs a profile. Each false return sets
 * *error. usage_text builds the text of -h.
 */
#include "program/command_line.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/language.h"
#include "base/text.h"

namespace hv {

namespace {

// Generic mount options that go on to FUSE and the kernel as they are.
constexpr const char* kFuseFlags[] = {
    "rw",           "ro",          "suid",         "nosuid",              "dev",
    "nodev",        "exec",        "noexec",       "sync",                "async",
    "dirsync",      "atime",       "noatime",      "allow_other",         "allow_root",
    "default_permissions",         "auto_unmount", "kernel_cache",        "auto_cache",
    "noauto_cache",
};
// The same, with a value after "=".
constexpr const char* kFuseValued[] = {
    "fsname", "subtype", "umask", "uid", "gid",
    "entry_timeout", "attr_timeout", "negative_timeout", "ac_attr_timeout",
};
// Options of mount(8) and fstab that mean nothing to the file system; they
// reach the program when it is started through mount.fuse3.
constexpr const char* kMountOnly[] = {"defaults", "auto", "noauto", "user", "nouser",
                                      "users",    "_netdev", "nofail", "owner", "group"};

// The comparison is exact and case-sensitive, so "RO" does not match "ro".
template <size_t N>
bool listed(const char* const (&list)[N], std::string_view word) {
  return std::any_of(std::begin(list), std::end(list),
                     [&](const char* item) { return word == item; });
}

// Splits "-o" text at commas; "\," is a comma inside a value.
std::vector<std::string> split_options(std::string_view text) {
  // Worked example: "uid=1,fsname=a\,b" gives "uid=1" and "fsname=a,b". A backslash not followed
  // by a comma is kept as it is. "a,,b" gives "a", "" and "b".
  std::vector<std::string> options;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ',') {
      current += ',';
      ++i;
    } else if (text[i] == ',') {
      options.push_back(std::move(current));
      current.clear();
    } else {
      current += text[i];
    }
  }
  // The last piece is pushed even when empty, so empty text or a trailing comma yields an empty
  // option; apply_option accepts an empty option and does nothing with it.
  options.push_back(std::move(current));
  return options;
}

// A whole non-negative decimal number up to max; false for anything else.
bool parse_count(const std::string& text, int32_t max, int32_t* value) {
  // At most nine digits, so the value is at most 999999999 and fits in int32_t before the max
  // check. A sign, a space or a "+" is refused; leading zeros are accepted ("007" is 7).
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  *value = parse_int32(text);
  // Worked example: threads=70000 fails because it is above 65535. The cap for cache_timeout is
  // 86400 * 365 = 31536000 seconds.
  return *value <= max;
}

bool apply_option(const std::string& option, CommandLine* line, std::string* error) {
  // Without "=", name is the whole option and value is "". has_value tells "login=" (an empty
  // value) apart from "login" (no value at all).
  size_t equals = option.find('=');
  std::string name = option.substr(0, equals);
  std::string value = equals == std::string::npos ? "" : option.substr(equals + 1);
  const bool has_value = equals != std::string::npos;
  auto needs_value = [&]() {
    *error = format(tr("the option -o %s needs a value (%s=...)"), name.c_str(), name.c_str());
    return false;
  };
  // This must come before the name checks, because an empty option has the empty name.
  if (option.empty()) return true;  // "a,,b" or a trailing comma
  if (name == "profile") {
    if (value.empty()) return needs_value();
    // A name given through -o is a profile name rather than a file name. A later -o profile= or /p
    // replaces an earlier one.
    line->profile = value;
    line->profile_as_given = false;
    return true;
  }
  if (name == "login") {
    // Only the "=" is required, so "login=" sets an empty login. An empty login later lets a
    // LOGIN@ in the address fill it in.
    if (!has_value) return needs_value();
    line->login = value;
    return true;
  }
  if (name == "password_file") {
    if (value.empty()) return needs_value();
    line->password_file = value;
    return true;
  }
  // This compares the whole option, so "password_stdin=1" does not match here; it falls through
  // every check and is reported as unknown.
  if (option == "password_stdin") {
    line->password_stdin = true;
    return true;
  }
  if (option == "debug") {
    line->debug = true;
    line->foreground = true;
    return true;
  }
  if (name == "cache_timeout" || name == "threads") {
    int32_t number = 0;
    const bool threads = name == "threads";
    if (!parse_count(value, threads ? 65535 : 86400 * 365, &number)) {
      *error = format(tr("the option -o %s needs a whole number of %s, not \"%s\""), name.c_str(),
                      threads ? tr("threads") : tr("seconds"), value.c_str());
      return false;
    }
    (threads ? line->threads : line->cache_timeout) = number;
    return true;
  }
  // This matches both "password" and "password=...", so a password typed on the command line is
  // refused whatever its form.
  if (name == "password") {
    *error = tr("a password is never taken on the command line (others could read it there); "
                "use -o password_file=PATH or -o password_stdin, or type it when asked");
    return false;
  }
  // Generic flags pass on only without a value, and in their original text; "ro=1" is not passed.
  if (!has_value && listed(kFuseFlags, option)) {
    line->fuse_options.push_back(option);
    return true;
  }
  // Valued FUSE options pass only with "=", so a bare "uid" ends up as an unknown option.
  if (has_value && listed(kFuseValued, name)) {
    line->fuse_options.push_back(option);
    return true;
  }
  // These are accepted and dropped. A bare "comment" also matches, because name equals the whole
  // option when there is no "=".
  if ((!has_value && listed(kMountOnly, option)) || option.starts_with("x-") ||
      name == "comment") {
    return true;
  }
  *error = format(tr("unknown mount option: -o %s (see hostvolume -h)"), option.c_str());
  return false;
}

// Matches exactly two characters, "/" or "-" followed by the letter in either case: "/H", "-h",
// "/?" and "-P" all match.
bool is_legacy(const std::string& word, char letter) {
  return word.size() == 2 && (word[0] == '/' || word[0] == '-') &&
         ascii_lower(word[1]) == letter;
}

// "[scheme://][LOGIN@]rest": takes the login out of the address. The last
// "@" before the first "/" of the rest ends it, so a login may hold "@".
void split_login(const std::string& address, std::string* server, std::string* login) {
  size_t start = address.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t slash = address.find('/', start);
  size_t at = address.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  // An "@" found before start lies in the scheme part, so no login is taken. "@host" gives the
  // empty login and the server "host".
  if (at == std::string::npos || at < start) {
    *server = address;
    return;
  }
  *login = address.substr(start, at - start);
  *server = address.substr(0, start) + address.substr(at + 1);
}

}  // namespace

bool parse_command_line(int argc, const char* const* argv, CommandLine* line,
                        std::string* error) {
  *line = CommandLine{};
  std::vector<std::string> positional;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // "/mnt" is positional here, but "/p" and "/h" go on to the option checks. An empty word
    // becomes positional only after "--".
    if (options_end || (!word.empty() && word[0] != '-' && word[0] != '/') ||
        (word.size() > 2 && word[0] == '/')) {
      positional.push_back(word);
      continue;
    }
    if (word == "--") {
      options_end = true;
    } else if (word == "--help" || is_legacy(word, 'h') || is_legacy(word, '?')) {
      // Returning at once means later words are never checked: "-h --bogus" succeeds, while
      // "--bogus -h" fails at "--bogus".
      line->action = CommandLine::Action::kHelp;
      return true;
    } else if (word == "--version" || word == "-V") {
      line->action = CommandLine::Action::kVersion;
      return true;
    } else if (word == "-f") {
      line->foreground = true;
    } else if (word == "-d") {
      line->debug = true;
      line->foreground = true;
    } else if (word == "-o" || (word.starts_with("-o") && word.size() > 2)) {
      std::string text;
      if (word.size() > 2) {
        text = word.substr(2);
      } else if (i + 1 < argc) {
        // The next word is taken even when it looks like an option, so "-o -f" makes "-f" an
        // unknown mount option.
        text = argv[++i];
      } else {
        *error = tr("the option -o needs a list of options after it");
        return false;
      }
      for (const std::string& option : split_options(text)) {
        if (!apply_option(option, line, error)) return false;
      }
    } else if (is_legacy(word, 'p')) {
      // The next word must exist and be non-empty; it is taken as the profile file even if it
      // starts with "-".
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        *error = format(tr("the option %s needs the name of a profile file after it"),
                        word.c_str());
        return false;
      }
      line->profile = argv[++i];
      line->profile_as_given = true;
    } else if (word.empty()) {
      *error = tr("an empty argument was given");
      return false;
    } else if (word[0] == '/') {
      // Only words of at most two characters reach this point: a lone "/" (which the root check
      // later refuses) or "/" followed by a letter other than h, p or "?".
      positional.push_back(word);  // a short path such as "/m"
    } else {
      *error = format(tr("unknown option: %s (see hostvolume -h)"), word.c_str());
      return false;
    }
  }

  // positional[2] is the first extra word, so the message names where the surplus starts.
  if (positional.size() > 2) {
    *error = format(tr("too many arguments from \"%s\" on: give SERVER and MOUNTPOINT only"),
                    positional[2].c_str());
    return false;
  }
  if (positional.size() == 2) {
    // For the word "none", server stays "" and the address has to come from the profile.
    if (positional[0] != kNoServer) {
      std::string login;
      split_login(positional[0], &line->server, &login);
      // An -o login= wins over LOGIN@ in either order, because the options are all applied during
      // the loop, before the split.
      if (!login.empty() && line->login.empty()) line->login = login;
      if (line->server.empty() || line->server.ends_with("://")) {
        *error = format(tr("the server address \"%s\" names no server"), positional[0].c_str());
        return false;
      }
    } else if (line->profile.empty()) {
      *error = tr("the server \"none\" needs a profile (-o profile=NAME) that names the server");
      return false;
    }
    line->mount_point = positional[1];
  } else if (positional.size() == 1) {
    if (line->profile.empty()) {
      *error = format(tr("the mount point is missing: give SERVER and MOUNTPOINT, not only "
                         "\"%s\""),
                      positional[0].c_str());
      return false;
    }
    line->mount_point = positional[0];
  }
  // This catches "/" and "//", which consist of slashes only. An empty mount point is skipped
  // here.
  if (line->mount_point.empty() == false && line->mount_point.find_first_not_of('/') ==
                                                std::string::npos) {
    *error = tr("the root folder / cannot be a mount point");
    return false;
  }
  return true;
}

// The single %s receives the profile folder as literal text; the "~" is not expanded here.
std::string usage_text() {
  return format(
      tr("Usage: hostvolume [options] [http://|https://][LOGIN@]SERVER[:PORT][/FOLDER] MOUNTPOINT\n"
         "       hostvolume [options] -o profile=NAME [MOUNTPOINT]\n"
         "       hostvolume [options]               (asks in the login dialog)\n"
         "       hostvolume /p PROFILE              (a profile file, as older versions)\n"
         "\n"
         "Mounts the document store of a Vesmo server at MOUNTPOINT.\n"
         "\n"
         "Options:\n"
         "    -h, --help             print this help and exit\n"
         "    -V, --version          print the version and exit\n"
         "    -f                     stay in the foreground\n"
         "    -d                     show diagnostics on the terminal (implies -f)\n"
         "    -o OPTION[,OPTION...]  mount options (several -o are allowed):\n"
         "\n"
         "    -o profile=NAME        take what is not given from the profile NAME\n"
         "                           (%s/NAME.prof)\n"
         "    -o login=LOGIN         the login name (also LOGIN@ in the address)\n"
         "    -o password_file=PATH  read the password from a file only its owner can read\n"
         "    -o password_stdin      read the password from standard input\n"
         "    -o cache_timeout=N     keep file information for N seconds (default 10)\n"
         "    -o threads=N           serve with at most N threads (0: automatic)\n"
         "    -o debug               the same as -d\n"
         "    -o ro                  mount read-only (every change fails with EROFS)\n"
         "    -o allow_other         let other users in (see fuse(8)); generic FUSE options\n"
         "                           such as default_permissions, noexec, nosuid are passed on\n"
         "\n"
         "Without http:// or https:// the protocol is VESMO_IS_HTTPS of hostvolume.ini.\n"
         "Without a password from a profile, a file or standard input, it is asked for\n"
         "on the terminal. Unmount with: fusermount3 -u MOUNTPOINT\n"
         "See hostvolume(1) for the files, fstab and systemd.\n"),
      "~/.config/Vesmo");
}

}  // namespace hv
