// Small helpers shared by the drive operations.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dokan.h"

// The remote handle of an open: the low half of Context.
inline uint32_t HandleOf(const DokanFileInfo* a_pInfo) {
  return static_cast<uint32_t>(a_pInfo->Context & 0xFFFFFFFFu);
}

inline void SetHandle(DokanFileInfo* a_pInfo, uint32_t a_nHandle) { a_pInfo->Context = a_nHandle; }

inline bool IsRootPath(const std::string& a_szPath) {
  return a_szPath == "\\" || a_szPath == "/";
}
