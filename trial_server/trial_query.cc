/*
 * Reads the server's query strings in steps: SplitQuery cuts the raw text into still-escaped
 * pairs, PercentDecode turns a chosen value into bytes, and the server then checks paths with
 * IsValidUtf8 and numbers with ParseU32Strict, each step rejecting bad input rather than repairing
 * it.
 */
#include "trial_server/trial_query.h"

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::vector<QueryParam> SplitQuery(std::string_view query) {
  std::vector<QueryParam> params;
  size_t start = 0;
  // Runs while start <= size so the last piece is seen; after a trailing "&" or on an empty query
  // that piece is empty and dropped.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      QueryParam param;
      size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        param.key = std::string(piece);
      } else {
        param.key = std::string(piece.substr(0, eq));
        param.raw_value = std::string(piece.substr(eq + 1));
        param.has_value = true;
      }
      params.push_back(std::move(param));
    }
    start = end + 1;
  }
  return params;
}

int PercentDecode(std::string_view text, std::string* decoded) {
  std::string& out = *decoded;
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // "%4" has size 2 and at i = 0 gives 2 >= 2, a failure; "%41" passes and yields 0x41.
    if (i + 2 >= text.size()) return -1;  // fewer than two characters follow
    int high = HexDigitValue(text[i + 1]);
    int low = HexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return -1;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return 0;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t code = 0;
    // C0 and C1 are refused as lead bytes since every two-byte form they start is overlong.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      code = c & 0x07;
    } else {
      return false;  // continuation byte, C0/C1 or F5..FF as a lead byte
    }
    if (i + len > text.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      code = (code << 6) | (cc & 0x3F);
    }
    if (len == 3 && code < 0x800) return false;          // overlong
    if (len == 4 && code < 0x10000) return false;        // overlong
    if (code >= 0xD800 && code <= 0xDFFF) return false;  // surrogate
    if (code > 0x10FFFF) return false;
    i += len;
  }
  return true;
}

int ParseU32Strict(std::string_view text, uint32_t* parsed) {
  // At most ten digits keeps value below 10^10, well within uint64_t, so the loop cannot overflow
  // before the 32-bit check.
  if (text.empty() || text.size() > 10) return -1;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return -1;
  *parsed = static_cast<uint32_t>(value);
  return 0;
}
