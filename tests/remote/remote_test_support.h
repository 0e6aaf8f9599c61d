// Helpers of the remote layer's tests: a login dialog that answers from a
// script, and a session of its own over a local test server.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "http/http_client.h"
#include "remote/session.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_server.h"

namespace hv {

// The login dialog of a test: every ask() applies the next edit of
// `dialogs` to the login data; with none left the user cancels.
class ScriptedUi final : public LoginUi {
 public:
  bool ask(LoginData* data) override;
  void login_failed(const LoginData& data, const Status& status) override;
  void show_server_message(const std::string& text) override;

  std::deque<std::function<void(LoginData*)>> dialogs;
  int asked() const;
  std::vector<std::string> errors() const;    // "login@host/folder: code" of the failed logins
  std::vector<std::string> messages() const;  // server messages shown

 private:
  mutable std::mutex mutex_;
  int asked_ = 0;
  std::vector<std::string> errors_;
  std::vector<std::string> messages_;
};

// An OK answer of the server script with the session text "canned".
inline std::string canned_ok(const std::string& body, const std::string& extra_headers = "") {
  return protocol_answer("OK", "canned", body, extra_headers);
}

// The parameters of a request target's query, by name (as sent, not decoded).
std::map<std::string, std::string> query_params(const std::string& target);

// The address of a local test server.
ServerAddress local_address(uint16_t port);

// A session of its own over a local test server: plain HTTP, the user
// "alice" with the password "pw", the version "9.8.7", a log that writes
// nothing.
struct LocalSession {
  LocalSession(uint16_t port, LoginUi* ui);

  Log log;
  HttpClient http;
  Session session;
};

}  // namespace hv
