// An open answer as the open commands read it: the handle from the first
// line, then the entry after the first line feed; and the number answer.
#include "fuzz/fuzz_common.h"
#include "protocol/parsers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzQuietSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize) {
  const std::string_view szText = FuzzText(a_pData, a_nSize);
  uint32_t nHandle = 0;
  const int nResult = ParseOpenFileHandler(szText, &nHandle);
  FuzzCheck(nResult == 0 || nResult == -1, "result");
  FuzzCheck(nResult != 0 || (nHandle != 0 && nHandle != 199999999u), "usable handle");
  if (nResult == 0) {
    const size_t nLf = szText.find('\n');
    if (nLf != std::string_view::npos) {
      HTFItem item;
      const int nEntry = ParseDirectoryList(szText.substr(nLf + 1), 0, nullptr, &item, nullptr);
      FuzzCheck(nEntry == 0 || nEntry == -1 || nEntry == -500, "entry result");
    }
  }
  int32_t nNumber = 0;
  const int nAny = ParseAnyNumber(szText, &nNumber);
  FuzzCheck(nAny == 0 || nAny == -1, "number result");
  return 0;
}
