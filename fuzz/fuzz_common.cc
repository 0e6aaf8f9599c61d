/*
 * Quiets the program for fuzz runs by turning off output flags and debug mode and hiding the
 * console; a failed invariant check aborts, which the fuzzer reports.
 */
#include "fuzz/fuzz_common.h"

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "startup/diag.h"
#include "startup/settings.h"

void FuzzQuietSetUp() {
  g_nOutputFlags = 0;
  g_Settings.DEBUG_MODE = 0;
  SetConsoleHidden(true);
}

void FuzzCheck(bool a_bCondition, const char* a_szWhat) {
  if (a_bCondition) return;
  std::fprintf(stderr, "invariant broken: %s\n", a_szWhat);
  std::abort();
}
