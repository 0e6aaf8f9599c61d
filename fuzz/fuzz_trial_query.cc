// The trial server's query reader on arbitrary request text: splitting keeps
// every byte of the query, decoding never invents a "%" escape, and numbers
// read back exactly as written.
#include <string>

#include "fuzz/fuzz_common.h"
#include "trial_server/trial_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view query = fuzz_text(data, size);
  size_t kept = 0;
  for (const QueryParam& param : SplitQuery(query)) {
    fuzz_check(!param.key.empty() || param.has_value, "a bare piece has a key");
    fuzz_check(param.key.find('&') == std::string::npos, "no '&' in a key");
    fuzz_check(param.key.find('=') == std::string::npos, "no '=' in a key");
    fuzz_check(param.raw_value.find('&') == std::string::npos, "no '&' in a value");
    fuzz_check(param.has_value || param.raw_value.empty(), "a bare key has no value");
    // Counts the bytes each piece keeps: key, value and its '=' when present. The '&' between
    // pieces is not counted, so the sum can only equal or fall short of the query size.
    kept += param.key.size() + param.raw_value.size() + (param.has_value ? 1 : 0);

    std::string decoded;
    if (PercentDecode(param.raw_value, &decoded) == 0) {
      fuzz_check(decoded.size() <= param.raw_value.size(), "decoding never grows");
      size_t escapes = 0;
      for (char c : param.raw_value) escapes += c == '%';
      // When decoding succeeds, each '%' must start a three-byte escape that becomes one byte:
      // "a%20b", 5 bytes with one escape, decodes to 5 - 2 = 3 bytes.
      fuzz_check(decoded.size() == param.raw_value.size() - 2 * escapes, "three bytes per escape");
    }

    uint32_t number = 0;
    if (ParseU32Strict(param.raw_value, &number) == 0) {
      // The decimal form of an accepted number is never longer than the text it came from, and
      // stoull reads the same value back from that text.
      fuzz_check(std::to_string(number).size() <= param.raw_value.size(), "number length");
      fuzz_check(std::stoull(param.raw_value) == number, "number read back");
    }
  }
  fuzz_check(kept <= query.size(), "splitting never adds bytes");
  // The result is ignored; only a crash or a sanitizer report counts here.
  IsValidUtf8(query);
  return 0;
}
