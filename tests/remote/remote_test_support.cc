/*
 * Support for the remote tests: a scripted login dialog that records what the session reports to
 * it, a parser that splits a request target's query into its raw name and value pairs, and a
 * session wired to a local test server with fixed account data. A mutex guards every counter and
 * list of the dialog, so login threads and checks can use it concurrently.
 */
#include "tests/remote/remote_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace hv {

// The next edit is taken under the lock and applied after the lock is released; std::mutex is not
// recursive, so an edit that called back into this object would otherwise deadlock.
bool ScriptedUi::ask(LoginData* data) {
  std::function<void(LoginData*)> edit;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++asked_;
    // An ask with no edit left still counts, and returning false means the user cancelled.
    if (dialogs.empty()) return false;
    edit = std::move(dialogs.front());
    dialogs.pop_front();
  }
  edit(data);
  return true;
}

void ScriptedUi::login_failed(const LoginData& data, const Status& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back(data.login + "@" + address_text(data.server) + ": " +
                    std::to_string(status.code()));
}

void ScriptedUi::show_server_message(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(text);
}

int ScriptedUi::asked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return asked_;
}

std::vector<std::string> ScriptedUi::errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

std::vector<std::string> ScriptedUi::messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

// Splits on '&' and the first '='; a name without '=' maps to "", and a repeated name keeps its
// last value: "/c?a=1&b&a=2" gives a as "2" and b as "".
std::map<std::string, std::string> query_params(const std::string& target) {
  std::map<std::string, std::string> params;
  size_t query = target.find('?');
  if (query == std::string::npos) return params;
  size_t pos = query + 1;
  while (pos < target.size()) {
    size_t end = target.find('&', pos);
    if (end == std::string::npos) end = target.size();
    const std::string pair = target.substr(pos, end - pos);
    size_t equals = pair.find('=');
    params[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
    pos = end + 1;
  }
  return params;
}

ServerAddress local_address(uint16_t port) {
  ServerAddress address;
  address.host = "127.0.0.1:" + std::to_string(port);
  address.https = false;
  return address;
}

// The session is built from the log and http members, which are declared before it and so are
// constructed first.
LocalSession::LocalSession(uint16_t port, LoginUi* ui) : session(http, log, ui, "9.8.7") {
  LoginData data;
  data.server = local_address(port);
  data.login = "alice";
  data.password = "pw";
  session.set_login_data(data);
}

}  // namespace hv
