// ParseHtmlHeader on arbitrary header bytes: the result is 0, -1 or a valid
// server error number, and the stored session text respects its bound.
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "startup/text_util.h"
#include "transport/header.h"
#include "transport/vesmo_session.h"

// Answers with a message line make a box, which without a terminal is
// written to standard error: millions of them would flood the run's log. The
// target's standard error is therefore closed (libFuzzer keeps its own
// reports and the sanitizers' on a copy); an explicit -close_fd_mask given
// on the command line still wins, as it comes later.
extern "C" int LLVMFuzzerInitialize(int* a_pArgc, char*** a_pArgv) {
  FuzzQuietSetUp();
  static char szCloseStderr[] = "-close_fd_mask=2";
  static std::vector<char*> arrArgs;
  arrArgs.assign(*a_pArgv, *a_pArgv + *a_pArgc);
  arrArgs.insert(arrArgs.begin() + (arrArgs.empty() ? 0 : 1), szCloseStderr);
  arrArgs.push_back(nullptr);
  *a_pArgv = arrArgs.data();
  *a_pArgc = static_cast<int>(arrArgs.size()) - 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize) {
  SetSessionText("before");
  const int nResult = ParseHtmlHeader(FuzzText(a_pData, a_nSize));
  const std::string szSession = GetSessionText();
  FuzzCheck(nResult == -1 || nResult == 0 || (nResult > 0 && nResult != 200), "result");
  FuzzCheck(nResult != -1 || szSession == "before", "session kept on rejection");
  FuzzCheck(Utf16Length(szSession) <= kMaxTextChars, "session bound");
  FuzzCheck(szSession.find('\0') == std::string::npos, "no NUL in session");
  return 0;
}
