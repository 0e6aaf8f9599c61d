/*
 * Prepares values for the server's query strings and interprets what comes back. path_query_value
 * percent-escapes a path under a length bound, without_secrets masks credentials in text bound for
 * logs, and server_error maps the server's error numbers onto ErrorKind. The functions keep no
 * state between calls.
 */
#include "remote/protocol.h"

#include "base/text.h"

namespace hv {

namespace {

bool is_unreserved(unsigned char c) {
  // '/' stays unescaped, so the path's separators reach the query as they are.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '/' || c == '.' || c == '~';
}

}  // namespace

Status path_query_value(std::string_view path, std::string* value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  value->clear();
  // The explicit length 2 keeps the NUL inside the set; a plain literal would give an empty view.
  // A rejected path leaves *value empty, because it was cleared above.
  if (path.empty() || path.find_first_of(std::string_view("\0\\", 2)) != std::string_view::npos ||
      !is_valid_utf8(path)) {
    return Status(ErrorKind::kInvalidName);
  }
  std::string result;
  result.reserve(path.size());
  for (char ch : path) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      result += ch;
    } else {
      result += '%';
      // The high four bits come first, then the low four: byte 0xC3 becomes "%C3".
      result += kHex[c >> 4];
      result += kHex[c & 0x0F];
    }
    // One slash more than the bound may still be removed below.
    if (result.size() > kMaxTextChars + 1) return Status(ErrorKind::kNameTooLong);
  }
  // Only one trailing slash is removed, and "/" alone stays: "/a//" becomes "/a/".
  if (result.size() > 1 && result.back() == '/') result.pop_back();
  if (result.size() > kMaxTextChars) return Status(ErrorKind::kNameTooLong);
  *value = std::move(result);
  return Status();
}

std::string without_secrets(std::string_view text) {
  static constexpr std::string_view kSecrets[] = {"session=", "password=", "X-Vesmo-Session:"};
  std::string result(text);
  for (std::string_view name : kSecrets) {
    // After each match the search resumes past the name, so later occurrences are masked too.
    for (size_t pos = result.find(name); pos != std::string::npos;
         pos = result.find(name, pos + name.size())) {
      size_t start = pos + name.size();
      while (start < result.size() && result[start] == ' ') ++start;
      size_t end = result.find_first_of("&\r\n \t", start);
      if (end == std::string::npos) end = result.size();
      // An empty value, as in "password=&", is left as it is.
      if (end > start) result.replace(start, end - start, "***");
    }
  }
  return result;
}

Status server_error(int number) {
  using namespace error_number;
  // Every Status keeps the server's number; numbers not listed here become kServer.
  switch (number) {
    case kFileNotFound:
    case kPathNotFound:
      return Status(ErrorKind::kNotFound, number);
    case kAccessDenied:
      return Status(ErrorKind::kAccessDenied, number);
    case kSharingViolation:
    case kLockViolation:
      return Status(ErrorKind::kBusy, number);
    case kFileExists:
    case kAlreadyExists:
      return Status(ErrorKind::kExists, number);
    case kDiskFull:
      return Status(ErrorKind::kNoSpace, number);
    case kInvalidName:
      return Status(ErrorKind::kInvalidName, number);
    case kFilenameTooLong:
      return Status(ErrorKind::kNameTooLong, number);
    case kDirectoryNotEmpty:
      return Status(ErrorKind::kNotEmpty, number);
    case kFileTooLarge:
      return Status(ErrorKind::kTooLarge, number);
    case kNotADirectory:
      return Status(ErrorKind::kNotDirectory, number);
    case kNotLoggedIn:
      return Status(ErrorKind::kSessionExpired, number);
    default:
      return Status(ErrorKind::kServer, number);
  }
}

}  // namespace hv
