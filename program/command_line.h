// The command line of hostvolume, in both of its forms:
//
//   hostvolume [options] [http://|https://][LOGIN@]SERVER[:PORT][/FOLDER] MOUNTPOINT
//   hostvolume [options] -o profile=NAME [MOUNTPOINT]
//   hostvolume /p PROFILE | /h
//
// and the options -o (comma-separated, several allowed), -f, -d, -h/--help
// and -V/--version. Parsing only looks at the words: files, the server and
// the mount point are checked later by the run.
//
// Pure functions; the texts of errors are in the user's language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv {

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion };
  Action action = Action::kRun;

  std::string profile;         // /p or -o profile=; "" without one
  bool profile_as_given = false;  // /p: the name is a file name, no ".prof" added
  std::string server;          // the SERVER argument without its login; "" without one
  std::string login;           // LOGIN@ of the address, or -o login=
  std::string mount_point;     // the MOUNTPOINT argument; "" without one
  std::string password_file;   // -o password_file=
  bool password_stdin = false;
  std::optional<int32_t> cache_timeout;  // -o cache_timeout=SECONDS
  std::optional<int32_t> threads;        // -o threads=N
  bool foreground = false;     // -f (or -d)
  bool debug = false;          // -d or -o debug: diagnostics on the terminal
  // Generic FUSE mount options passed on to the mount (ro, allow_other, ...).
  std::vector<std::string> fuse_options;

  // Neither a server nor a profile: the login dialog asks.
  bool uses_dialog() const { return server.empty() && profile.empty(); }
};

// Parses argv (argv[0] is the program). False with *error set to a one-line
// message naming the offending word when the line cannot be used.
bool parse_command_line(int argc, const char* const* argv, CommandLine* line,
                        std::string* error);

// The server word that means "the address comes from the profile".
inline constexpr char kNoServer[] = "none";

// The usage text of -h, in the user's language.
std::string usage_text();

}  // namespace hv
