// ParseDiskInfo on arbitrary bodies, with every out-value and with none.
#include <string>

#include "fuzz/fuzz_common.h"
#include "protocol/parsers.h"
#include "startup/text_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzQuietSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize) {
  const std::string_view szText = FuzzText(a_pData, a_nSize);
  uint64_t nFree = 0, nTotal = 0, nTotalFree = 0;
  std::string szName;
  const int nResult = ParseDiskInfo(szText, &nFree, &nTotal, &nTotalFree, &szName);
  FuzzCheck(nResult == 0 || nResult == -1, "result");
  FuzzCheck(Utf16Length(szName) <= kMaxTextChars, "volume name bound");
  FuzzCheck(ParseDiskInfo(szText, nullptr, nullptr, nullptr, nullptr) == nResult, "same result");
  return 0;
}
