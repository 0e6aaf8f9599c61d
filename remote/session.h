// The session with the server script: the server's address, the login data,
// the session text that every command carries, and the exchange that sends
// one query and checks the answer header.
//
// The login proves the password without sending it: a cmd=cookie request
// hands out a session text S, and the login POST carries
// SHA1(SHA1(password) + S) (a stored 40-digit hash counts as SHA1(password)).
// When an answer says that the session is no longer logged in (12015), the
// exchange logs in again and repeats its request, at most three attempts in
// all; threads that meet an expired session together cause one login.
//
// Threads: exchange() may run on many threads at once. The session text is
// replaced as a whole under its lock by every answer; the address the
// exchanges use is a copy that each login publishes, so a login dialog can
// change the login data without disturbing requests under way. Logins run
// one at a time under login_mutex_, which is held across the login's own
// exchanges (and nothing else is).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/status.h"
#include "http/http_client.h"

namespace hv {

struct ServerAddress {
  std::string host;    // host name, may carry ":port"
  std::string folder;  // folder of the script, without leading or trailing '/'
  bool https = true;
};

// What the login needs and the login dialog edits.
struct LoginData {
  ServerAddress server;
  char drive_letter = 'u';
  std::string login;
  std::string password;  // the password, or its 40-digit SHA-1 hex form
};

// The built-in account replaces login and password when both begin with "x".
void apply_built_in_account(LoginData* data);

// Splits an address "[http://|https://]host[:port][/folder]" into host and
// folder; a scheme chooses the protocol, without one `https` holds.
ServerAddress split_server_address(const std::string& url, bool https);

// The address as the messages and profiles show it: "host/folder".
std::string address_text(const ServerAddress& address);

// SHA-1 of the text as 40 upper-case hex digits.
std::string password_hash(const std::string& password);

// True for a password held as its hash: 40 hexadecimal digits.
bool is_password_hash(const std::string& password);

// The login's proof for a password (or its 40-digit hash) and a session text.
std::string login_proof(const std::string& password, const std::string& session);

// What the login needs from the user: the program implements it with the
// terminal dialog and message boxes; a run without a terminal refuses the
// dialog. Called on the thread that logs in.
class LoginUi {
 public:
  virtual ~LoginUi() = default;
  // Shows the login dialog over *data; false when the user cancelled or no
  // dialog can be shown.
  virtual bool ask(LoginData* data) = 0;
  // A login attempt with these data failed with status.
  virtual void login_failed(const LoginData& data, const Status& status) = 0;
  // The server sent a message for the user.
  virtual void show_server_message(const std::string& text) = 0;
};

// How one request is sent.
struct ExchangeOptions {
  bool post = false;            // a POST with the body below; GET otherwise
  const char* body = nullptr;   // not owned
  size_t body_size = 0;
  BodySource body_source;       // the body_size bytes come from here instead
  BodySink body_sink;           // a 200 answer's body goes here, not to Answer::body
  bool with_session = true;     // append "&session=<session text>"
  bool may_relogin = true;      // false inside a login
};

struct Answer {
  std::vector<char> body;
  std::string session;  // the session text this answer carried
  // A 429 answer's Retry-After in seconds (0: none): how long the server
  // wants the client to wait before it asks again.
  uint32_t retry_after_seconds = 0;
};

class Session {
 public:
  // ui may be null (no dialog, failures only logged).
  Session(HttpClient& http, Log& log, LoginUi* ui, std::string version);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The login data (main thread, before the mount, and the login dialog).
  void set_login_data(const LoginData& data);
  LoginData login_data() const;

  // Logs in: up to three attempts, each preceded by the dialog when
  // show_dialog (or, on the third attempt, after a refused password). Every
  // failed attempt is shown to the user. Returns success, kCancelled when the
  // dialog was cancelled or cannot be shown, or the last attempt's failure.
  Status login(bool show_dialog);

  // Sends "connect.php?<query>" (with the session appended) and checks the
  // answer: success with the body; kInvalidName when the query is longer
  // than 2047 characters (nothing is sent); a network failure; kHttpStatus
  // for a status other than 200; kBadAnswer for a header that does not
  // follow the protocol; the server's error (server_error()) otherwise.
  Status exchange(const std::string& query, const ExchangeOptions& options, Answer* answer);

  // The highest handle the server handed out (sent with every login).
  void note_handle(uint32_t handle);

  std::string session_text() const;
  Log& log() { return log_; }

  // Drops the kept-alive connections (between tests).
  void reset_connections() { http_.reset_connections(); }

 private:
  Status login_locked(bool show_dialog);  // login_mutex_ held
  Status login_once(const LoginData& data);
  void relogin_after_expiry(uint64_t seen_generation);
  ServerAddress published_address() const;

  HttpClient& http_;
  Log& log_;
  LoginUi* const ui_;
  const std::string version_;
  std::atomic<uint32_t> max_handle_{0};

  mutable std::mutex data_mutex_;  // guards data_ and address_
  LoginData data_;                 // edited by the login dialog
  ServerAddress address_;          // the copy the exchanges use

  mutable std::mutex session_mutex_;  // guards session_
  std::string session_;

  // Must be acquired before data_mutex_; held across a login's exchanges.
  std::mutex login_mutex_;
  std::atomic<uint64_t> login_generation_{0};  // counts the logins after an expiry
};

}  // namespace hv
