/*
 * Maps each ErrorKind to the number a failure shows when none is given, names kinds for
 * diagnostics, and implements Status's constructor, transient test and description. The
 * constructor fills a zero number from usual_number, so a failed Status built in this file always
 * carries a nonzero number for code() and describe(). is_transient looks at the number only for
 * kHttpStatus.
 */
#include "base/status.h"

#include "base/text.h"

namespace hv {

// Used when a Status is built with number 0. Several kinds share a number (kIsDirectory,
// kAccessDenied, kReadOnly and kNotSupported all give 5), so only the kind tells them apart, not
// the code a user sees.
int usual_number(ErrorKind kind) {
  using namespace error_number;
  switch (kind) {
    case ErrorKind::kOk: return 0;
    case ErrorKind::kNotFound: return kFileNotFound;
    case ErrorKind::kExists: return kFileExists;
    case ErrorKind::kNotEmpty: return kDirectoryNotEmpty;
    case ErrorKind::kNotDirectory: return kNotADirectory;
    case ErrorKind::kIsDirectory: return kAccessDenied;
    case ErrorKind::kAccessDenied: return kAccessDenied;
    case ErrorKind::kBusy: return kSharingViolation;
    case ErrorKind::kNoSpace: return kDiskFull;
    case ErrorKind::kInvalidName: return kInvalidName;
    case ErrorKind::kNameTooLong: return kFilenameTooLong;
    case ErrorKind::kTooLarge: return kFileTooLarge;
    case ErrorKind::kReadOnly: return kAccessDenied;
    case ErrorKind::kNotSupported: return kAccessDenied;
    case ErrorKind::kNetwork: return kNetInternal;
    case ErrorKind::kTimeout: return kNetTimeout;
    case ErrorKind::kSessionExpired: return kNotLoggedIn;
    case ErrorKind::kBadAnswer: return kBadAnswer;
    case ErrorKind::kCancelled: return kFailed;
    case ErrorKind::kFailed: return kFailed;
    // These three normally carry a number from outside: an HTTP status, a server number or errno.
    // Built without one, they fall back to kFailed's 1.
    case ErrorKind::kHttpStatus:
    case ErrorKind::kServer:
    case ErrorKind::kLocalIo: return kFailed;
  }
  // Reached only for a value outside the enumerators, such as one cast from an arbitrary byte.
  return kFailed;
}

const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kOk: return "success";
    case ErrorKind::kNotFound: return "not found";
    case ErrorKind::kExists: return "exists";
    case ErrorKind::kNotEmpty: return "not empty";
    case ErrorKind::kNotDirectory: return "not a folder";
    case ErrorKind::kIsDirectory: return "is a folder";
    case ErrorKind::kAccessDenied: return "access denied";
    case ErrorKind::kBusy: return "busy";
    case ErrorKind::kNoSpace: return "no space";
    case ErrorKind::kInvalidName: return "invalid name";
    case ErrorKind::kNameTooLong: return "name too long";
    case ErrorKind::kTooLarge: return "too large";
    case ErrorKind::kReadOnly: return "read-only";
    case ErrorKind::kNotSupported: return "not supported";
    case ErrorKind::kNetwork: return "network failure";
    case ErrorKind::kTimeout: return "time-out";
    case ErrorKind::kHttpStatus: return "HTTP status";
    case ErrorKind::kSessionExpired: return "session expired";
    case ErrorKind::kServer: return "server error";
    case ErrorKind::kBadAnswer: return "bad answer";
    case ErrorKind::kLocalIo: return "local I/O failure";
    case ErrorKind::kCancelled: return "cancelled";
    case ErrorKind::kFailed: return "refused";
  }
  return "unknown";
}

// Status(ErrorKind::kNotFound) stores 2, while Status(ErrorKind::kHttpStatus, 503) keeps 503;
// code() then gives -2 or -503.
Status::Status(ErrorKind kind, int number)
    : kind_(kind), number_(number != 0 ? number : usual_number(kind)) {}

// A kServer failure numbered 500 is not transient: the status list below applies only to
// kHttpStatus, and kinds such as kBusy never count as transient here.
bool Status::is_transient() const {
  if (kind_ == ErrorKind::kNetwork || kind_ == ErrorKind::kTimeout) return true;
  if (kind_ != ErrorKind::kHttpStatus) return false;
  return number_ == 429 || number_ == 500 || number_ == 502 || number_ == 503 || number_ == 504;
}

// A failure prints its kind's name and stored number, e.g. kNotFound gives "not found (2)";
// success ignores the number.
std::string Status::describe() const {
  if (ok()) return "success";
  return format("%s (%d)", kind_name(kind_), number_);
}

}  // namespace hv
