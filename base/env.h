// The process's surroundings: environment variables, users, folders and
// whole files. Local paths are Linux paths joined with '/'.
// Plain functions without shared state; any thread.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace hv {

// An environment variable; false when it is not set.
bool env_var(const char* name, std::string* value);

// The per-user application-data folder: $APPDATA, else $XDG_CONFIG_HOME,
// else $HOME/.config; false when none of them is set.
bool app_data_folder(std::string* folder);

// The user's temporary folder: $TEMP, else $TMPDIR, else /tmp.
std::string temp_folder();

// The name of a user; false when the user database does not know the uid.
bool user_name_of(uid_t uid, std::string* name);

// The home folder of the effective user from the user database ("" when
// unknown), for a process without $HOME.
std::string home_from_user_database();

// Joins two local path parts with exactly one '/' between them; an empty
// first part gives the second unchanged.
std::string join_path(const std::string& dir, const std::string& name);

// True when an executable file of that name is in /usr/bin, /bin or a
// folder of PATH (where libfuse looks for its mount helper).
bool executable_on_path(const std::string& name);

// Creates one folder (mode 0700); an existing folder counts as success.
bool make_folder(const std::string& path);

// Creates a folder with its missing parents; true when it exists afterwards.
bool make_folder_tree(const std::string& path);

// Removes an empty folder; false when it could not be removed.
bool remove_folder(const std::string& path);

// The folder of the running executable, with no trailing '/'; false when
// the executable cannot be found.
bool program_folder(std::string* folder);

// Reads a whole file as bytes; false when it cannot be opened or read.
bool read_whole_file(const std::string& path, std::string* text);

// Creates or truncates a file (mode 0600: settings, profiles and logs may
// hold secrets) and writes the text; false when the file could not be
// created or written completely.
bool write_whole_file(const std::string& path, const std::string& text);

// Creates or truncates a file only its owner may read and write, open for
// writing (mode "w" or "wb"); null on failure.
FILE* open_private_file(const std::string& path, const char* mode);

// True when the file's group or others have any access to it.
bool readable_by_others(const std::string& path);

}  // namespace hv
