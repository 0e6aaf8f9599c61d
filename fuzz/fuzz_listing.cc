// ParseDirectoryList in list and in single mode on arbitrary bodies, then
// the uses of a parsed entry: the dump, the time conversion and the path of
// a listed name.
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "platform/filetime.h"
#include "protocol/parsers.h"
#include "startup/text_util.h"
#include "transport/encodings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzQuietSetUp();
  return 0;
}

namespace {

void CheckItem(const HTFItem& a_item) {
  std::u16string szAttr;
  FuzzCheck(UTF8toUTF16(a_item.szAttr, &szAttr) && szAttr.size() == kAttrLetters,
            "four attribute letters");
  FuzzCheck(Utf16Length(a_item.szCrDateTime) <= kMaxDateTimeChars, "time bound");
  FuzzCheck(Utf16Length(a_item.szLMDateTime) <= kMaxDateTimeChars, "time bound");
  FuzzCheck(Utf16Length(a_item.szName) <= kMaxTextChars, "name bound");
  FuzzCheck(((a_item.dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == (a_item.bIsDir != 0),
            "directory bit");
  FILETIME ft;
  if (SystemTimeToFileTime(&a_item.stCrDateTime, &ft)) {
    uint32_t nNanoseconds = 0;
    FileTimeToUnixTime(ft, &nNanoseconds);
    FuzzCheck(nNanoseconds < 1000000000u, "sub-second part");
  }
  std::string szUrl;
  if (ConvertPathToUrl("\\" + a_item.szName, &szUrl)) {
    FuzzCheck(szUrl.size() <= kMaxTextChars && szUrl[0] == '/', "query path");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize) {
  const std::string_view szText = FuzzText(a_pData, a_nSize);

  std::vector<HTFItem> arrItems;
  int32_t nNumber = 0;
  const int nList = ParseDirectoryList(szText, 1, &arrItems, nullptr, &nNumber);
  FuzzCheck(nList == 0 || nList == -1 || nList == -500, "list result");
  FuzzCheck(nList == 0 || arrItems.empty(), "no entries after a failure");
  for (const HTFItem& item : arrItems) CheckItem(item);
  PrintDirectoryList(nullptr, arrItems, nNumber);

  HTFItem item;
  const int nSingle = ParseDirectoryList(szText, 0, nullptr, &item, &nNumber);
  FuzzCheck(nSingle == 0 || nSingle == -1 || nSingle == -500, "single result");
  if (nSingle == 0) {
    CheckItem(item);
    FuzzCheck(nNumber == item.nId, "single number");
  }
  return 0;
}
