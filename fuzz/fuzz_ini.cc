// ApplyIniText on a fresh settings record with arbitrary ini text.
#include "fuzz/fuzz_common.h"
#include "startup/settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzQuietSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize) {
  Settings settings;
  ApplyIniText(FuzzText(a_pData, a_nSize), &settings);
  FuzzCheck(settings.DRIVE_LETTER >= 'a' && settings.DRIVE_LETTER <= 'z', "drive letter");
  return 0;
}
