// Status: the outcome of an operation of this program. Success, or a kind of
// failure with a number: the server's error number, the network error
// number, the HTTP status, or the program's own number for its refusals.
// The number is what a user sees in messages ("code -12029"); the kind is
// what the code above decides on (the FUSE bridge maps it to errno, the
// program to words).
//
// A plain value: copy it freely between threads.
#pragma once

#include <cstdint>
#include <string>

namespace hv {

// Error numbers that travel on the wire or reach the user. The server uses
// Windows error numbers; network failures carry numbers of 12000 and above.
namespace error_number {
inline constexpr int kFailed = 1;             // refused by the program's own rules
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kOutOfMemory = 8;
inline constexpr int kBadAnswer = 13;         // an answer that makes no sense
inline constexpr int kSharingViolation = 32;
inline constexpr int kLockViolation = 33;
inline constexpr int kFileExists = 80;
inline constexpr int kWrongPassword = 86;
inline constexpr int kDiskFull = 112;
inline constexpr int kHeaderTooLarge = 122;
inline constexpr int kInvalidName = 123;      // a path or query that cannot be sent
inline constexpr int kDirectoryNotEmpty = 145;
inline constexpr int kAlreadyExists = 183;
inline constexpr int kFilenameTooLong = 206;
inline constexpr int kFileTooLarge = 223;
inline constexpr int kNotADirectory = 267;
inline constexpr int kNetworkLimit = 12000;   // this and above: network failures
inline constexpr int kNetTimeout = 12002;
inline constexpr int kNetInternal = 12004;
inline constexpr int kNetInvalidUrl = 12005;
inline constexpr int kNetNameNotResolved = 12007;
inline constexpr int kNotLoggedIn = 12015;    // the session is not (or no longer) logged in
inline constexpr int kNetCannotConnect = 12029;
inline constexpr int kNetConnectionAborted = 12030;
inline constexpr int kNetConnectionReset = 12031;
inline constexpr int kNetInvalidCertificate = 12045;
inline constexpr int kNetInvalidResponse = 12152;
inline constexpr int kNetTlsFailure = 12157;
}  // namespace error_number

enum class ErrorKind : uint8_t {
  kOk,
  kNotFound,        // no such file or folder
  kExists,          // the name is taken
  kNotEmpty,        // a folder with content
  kNotDirectory,    // a file where a folder is needed
  kIsDirectory,     // a folder where a file is needed
  kAccessDenied,    // the server or the program refuses the caller
  kBusy,            // in use
  kNoSpace,         // the server's disk is full
  kInvalidName,     // a name or query that cannot be sent
  kNameTooLong,     // a name or path over the server's limits
  kTooLarge,        // offsets and sizes reach 4 GiB
  kReadOnly,        // the mount takes no changes
  kNotSupported,    // nothing the server can store (links, owners)
  kNetwork,         // the connection failed (number: network error)
  kTimeout,         // the connection timed out
  kHttpStatus,      // the server answered with an HTTP status other than 200
  kSessionExpired,  // the session stayed logged out after the logins
  kServer,          // another error number of the server
  kBadAnswer,       // an answer that does not follow the protocol
  kLocalIo,         // the local buffer (number: errno)
  kCancelled,       // the user cancelled the login
  kFailed,          // refused by the program's own rules
};

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  // A failure of kind; a number of 0 takes the kind's usual number.
  explicit Status(ErrorKind kind, int number = 0);

  bool ok() const { return kind_ == ErrorKind::kOk; }
  ErrorKind kind() const { return kind_; }
  int number() const { return number_; }
  // The number as messages show it: negative for a failure, 0 for success.
  int code() const { return -number_; }
  // A failure that may pass by itself: a network failure or time-out, or
  // an HTTP status a proxy or a busy server gives for a moment (429, 500,
  // 502, 503, 504). Worth repeating.
  bool is_transient() const;
  bool is(ErrorKind kind) const { return kind_ == kind; }
  // For diagnostics: "not found (2)".
  std::string describe() const;

  friend bool operator==(const Status&, const Status&) = default;

 private:
  ErrorKind kind_ = ErrorKind::kOk;
  int number_ = 0;
};

// The usual number of a kind (kServer, kHttpStatus and kLocalIo have none).
int usual_number(ErrorKind kind);

// The name of a kind for diagnostics ("not found").
const char* kind_name(ErrorKind kind);

}  // namespace hv
