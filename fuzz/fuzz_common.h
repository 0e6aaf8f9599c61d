// Shared set-up of the fuzz targets: quiet diagnostics (no print, no log,
// no debug output), message boxes that never wait, and a check that stops
// the run when an invariant of a parsed result does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Called once from LLVMFuzzerInitialize.
void FuzzQuietSetUp();

// Aborts (a finding for the fuzzer) when a_bCondition is false.
void FuzzCheck(bool a_bCondition, const char* a_szWhat);

inline std::string_view FuzzText(const uint8_t* a_pData, size_t a_nSize) {
  return {reinterpret_cast<const char*>(a_pData), a_nSize};
}
