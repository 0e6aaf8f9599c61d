// HTFItem: one directory entry as the server describes it (a file or a
// directory), the unit of the listings, the name cache and the information
// and enumeration operations.
//
// A plain value record: whoever holds one owns it; copies are independent,
// so it may be handed between threads freely.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

// Added to the server's number of a directory to form its nId, so that
// files and directories never share a number.
inline constexpr int32_t kDirIdOffset = 100000;

struct HTFItem {
  int32_t nId = 0;           // server's number; plus kDirIdOffset for a directory
  std::string szName;        // the entry's name as the server sent it (UTF-8)
  int32_t bIsDir = 0;        // 1 directory, 0 file
  uint32_t nSize = 0;        // size in bytes as sent
  std::string szCrDateTime;  // creation time as sent, normally "YYYY-MM-DD hh:mm:ss"
  std::string szLMDateTime;  // last-modification time as sent
  SYSTEMTIME stCrDateTime;   // szCrDateTime parsed by ParseDateTime (UTC)
  SYSTEMTIME stLMDateTime;   // szLMDateTime parsed by ParseDateTime (UTC)
  std::string szAttr;        // the four attribute letters as sent
  DWORD dwAttributes = 0;    // bits from szAttr, FILE_ATTRIBUTE_DIRECTORY for a directory
};
