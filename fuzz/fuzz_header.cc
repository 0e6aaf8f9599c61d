// parse_answer_header on arbitrary header bytes: the outcome is 0, -1 or a
// valid server error number, and the values respect their bounds.
#include "base/text.h"
#include "fuzz/fuzz_common.h"
#include "remote/answer_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hv::AnswerHeader header = hv::parse_answer_header(fuzz_text(data, size));
  fuzz_check(header.outcome == -1 || header.outcome == 0 ||
                 (header.outcome > 0 && header.outcome != 200),
             "outcome");
  fuzz_check(header.outcome != -1 || !header.problem.empty(), "a rejection says why");
  fuzz_check(hv::utf16_length(header.session) <= hv::kMaxTextChars, "session bound");
  fuzz_check(header.session.find('\0') == std::string::npos, "no NUL in session");
  std::string shown = hv::printable_message(header.message);
  for (char c : shown) fuzz_check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "printable");
  return 0;
}
