// RemoteEntry: one directory entry as the server describes it (a file or a
// folder) in listings, information answers and open answers.
//
// A plain value: whoever holds one owns it; copies are independent.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hv {

// Added to the server's number of a folder, so that files and folders
// never share a number.
inline constexpr int32_t kFolderIdOffset = 100000;

struct RemoteEntry {
  int32_t id = 0;            // server's number; plus kFolderIdOffset for a folder
  std::string name;          // as sent (UTF-8)
  bool is_dir = false;
  uint32_t size = 0;         // bytes
  std::string created_text;  // times as sent, normally "YYYY-MM-DD hh:mm:ss" (UTC)
  std::string modified_text;
  timespec created{};        // the texts as times; 1970 for a date out of range
  timespec modified{};
  std::string attributes;    // the four letters as sent: read-only, archive, hidden, system
  bool read_only = false;    // the first letter is set
};

using Listing = std::vector<RemoteEntry>;

}  // namespace hv
