#include "remote/session.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "remote/answer_header.h"
#include "remote/parsers.h"
#include "remote/protocol.h"
#include "remote/sha1.h"

namespace hv {

namespace {

constexpr int kMaxAttempts = 3;  // of one request, and of one login

// The longest Retry-After a 429 answer may impose.
constexpr uint32_t kMaxRetryAfterSeconds = 60;

// The seconds of a "Retry-After:" line of a raw header (a date, which the
// protocol's servers do not send, counts as none).
uint32_t retry_after_of(const std::string& header) {
  static constexpr std::string_view kName = "retry-after:";
  for (size_t start = 0; start < header.size();) {
    size_t end = header.find('\n', start);
    if (end == std::string::npos) end = header.size();
    std::string_view line(header.data() + start, end - start);
    start = end + 1;
    if (line.size() < kName.size()) continue;
    bool match = true;
    for (size_t i = 0; i < kName.size() && match; ++i) match = ascii_lower(line[i]) == kName[i];
    if (!match) continue;
    int64_t seconds = parse_int64(line.substr(kName.size()));
    return static_cast<uint32_t>(std::clamp<int64_t>(seconds, 0, kMaxRetryAfterSeconds));
  }
  return 0;
}

// The built-in account, taken when login and password both begin with "x".
constexpr const char* kBuiltInLogin = "sampleuser";
constexpr const char* kBuiltInPassword = "Tk4rW9pLz";

}  // namespace

void apply_built_in_account(LoginData* data) {
  if (!data->login.empty() && data->login[0] == 'x' && !data->password.empty() &&
      data->password[0] == 'x') {
    data->login = kBuiltInLogin;
    data->password = kBuiltInPassword;
  }
}

ServerAddress split_server_address(const std::string& url, bool https) {
  ServerAddress address;
  address.https = https;
  std::string_view rest = url;
  // A scheme chooses the protocol for this address.
  for (const auto& [scheme, secure] : {std::pair{"http://", false}, std::pair{"https://", true}}) {
    if (rest.size() >= std::strlen(scheme) && std::equal(scheme, scheme + std::strlen(scheme), rest.begin(), [](char a, char b) { return a == ascii_lower(b); })) {
      rest.remove_prefix(std::strlen(scheme));
      address.https = secure;
      break;
    }
  }
  size_t slash = rest.find('/');
  address.host = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    address.folder = rest.substr(slash + 1);
    strip_trailing_separator(&address.folder);
  }
  return address;
}

std::string address_text(const ServerAddress& address) {
  return address.folder.empty() ? address.host : address.host + "/" + address.folder;
}

std::string password_hash(const std::string& password) { return sha1_hex(password); }

bool is_password_hash(const std::string& password) {
  return password.size() == 40 &&
         std::all_of(password.begin(), password.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string login_proof(const std::string& password, const std::string& session) {
  // A stored password of 40 hex digits is its first hash already.
  std::string first = is_password_hash(password) ? password : password_hash(password);
  return password_hash(first + session);
}

Session::Session(HttpClient& http, Log& log, LoginUi* ui, std::string version)
    : http_(http), log_(log), ui_(ui), version_(std::move(version)) {}

void Session::set_login_data(const LoginData& data) {
  std::lock_guard<std::mutex> lock(data_mutex_);
  data_ = data;
  address_ = data_.server;
}

LoginData Session::login_data() const {
  std::lock_guard<std::mutex> lock(data_mutex_);
  return data_;
}

ServerAddress Session::published_address() const {
  std::lock_guard<std::mutex> lock(data_mutex_);
  return address_;
}

std::string Session::session_text() const {
  std::lock_guard<std::mutex> lock(session_mutex_);
  return session_;
}

void Session::note_handle(uint32_t handle) {
  uint32_t current = max_handle_.load();
  while (handle > current && !max_handle_.compare_exchange_weak(current, handle)) {
  }
}

Status Session::exchange(const std::string& query, const ExchangeOptions& options,
                         Answer* answer) {
  *answer = Answer{};
  std::string request = std::string(kScriptName) + "?" + query;
  if (options.with_session) request += "&session=" + session_text();
  // The request as the logs show it: the session text is a secret.
  const std::string shown = without_secrets(request);
  // One copy of the address serves the whole exchange, repeats included.
  const ServerAddress address = published_address();
  std::string object = address.folder.empty() ? request : address.folder + "/" + request;
  if (longer_than(request, kMaxTextChars) || longer_than(object, kMaxTextChars)) {
    log_.error("request not sent: longer than %zu characters: %.80s...", kMaxTextChars,
               shown.c_str());
    return Status(ErrorKind::kNameTooLong);
  }
  HttpRequest http_request;
  http_request.url = (address.https ? "https://" : "http://") + address.host + "/" + object;
  http_request.post = options.post;
  http_request.body = options.body;
  http_request.body_size = options.body_size;
  http_request.body_source = options.body_source;

  for (int attempt = 1;; ++attempt) {
    const uint64_t generation = login_generation_;
    HttpResponse response;
    std::optional<bool> successful;
    if (options.body_sink) {
      // Only the body of a successful answer goes to the caller; the header
      // is complete when the body's first bytes arrive.
      http_request.body_sink = [&](const char* data, size_t length) {
        if (!successful) successful = parse_answer_header(response.header).outcome == 0;
        return *successful ? options.body_sink(data, length) : true;
      };
    }
    Status status = http_.perform(http_request, &response);
    if (!status.ok()) {
      log_.error("request %s to %s failed: %s", shown.c_str(), address.host.c_str(),
                 status.describe().c_str());
      return status;
    }
    if (log_.enabled(LogLevel::kDebug)) {
      log_.debug("answer header of %s (status %ld):\n%s", shown.c_str(), response.status,
                 without_secrets(response.header).c_str());
    }
    if (response.status != 200) {
      log_.error("request %s: HTTP status %ld", shown.c_str(), response.status);
      if (response.status == 429) answer->retry_after_seconds = retry_after_of(response.header);
      return response.status == 0 ? Status(ErrorKind::kFailed)
                                  : Status(ErrorKind::kHttpStatus, static_cast<int>(response.status));
    }
    AnswerHeader header = parse_answer_header(response.header);
    if (header.outcome < 0) {
      log_.error("request %s: the answer header does not follow the protocol: %s",
                 shown.c_str(), header.problem.c_str());
      return Status(ErrorKind::kBadAnswer);
    }
    // An answer saying that its session is not logged in names a dead
    // session; storing it could undo another thread's fresh login.
    if (header.outcome != error_number::kNotLoggedIn) {
      std::lock_guard<std::mutex> lock(session_mutex_);
      session_ = header.session;
    }
    answer->session = header.session;
    if (!header.message.empty() && ui_ != nullptr) {
      ui_->show_server_message(printable_message(header.message));
    }
    if (header.outcome == 0) {
      answer->body = std::move(response.body);
      return Status();
    }
    if (header.outcome == error_number::kNotLoggedIn && options.may_relogin) {
      relogin_after_expiry(generation);
      if (attempt < kMaxAttempts) continue;
    }
    return server_error(header.outcome);
  }
}

void Session::relogin_after_expiry(uint64_t seen_generation) {
  // Threads that met the expired session together: the first logs in, the
  // others find the generation moved on and repeat their requests.
  std::lock_guard<std::mutex> lock(login_mutex_);
  if (login_generation_ != seen_generation) return;
  log_.info("the session expired; logging in again");
  // No dialog unless the password is refused; the result shows in the repeat.
  (void)login_locked(false);
  ++login_generation_;
}

Status Session::login(bool show_dialog) {
  std::lock_guard<std::mutex> lock(login_mutex_);
  return login_locked(show_dialog);
}

Status Session::login_locked(bool show_dialog) {
  Status last;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    bool refused = last.number() == error_number::kAccessDenied ||
                   last.number() == error_number::kWrongPassword;
    LoginData data = login_data();
    if (show_dialog || (attempt == kMaxAttempts && refused)) {
      if (ui_ == nullptr || !ui_->ask(&data)) {
        log_.info("the login dialog was cancelled or cannot be shown");
        return Status(ErrorKind::kCancelled);
      }
      set_login_data(data);
      data = login_data();
    }
    last = login_once(data);
    if (last.ok()) {
      log_.info("user \"%s\" logged in", data.login.c_str());
      return last;
    }
    log_.info("login of user \"%s\" failed: %s", data.login.c_str(), last.describe().c_str());
    if (ui_ != nullptr) ui_->login_failed(data, last);
    if (last.number() == error_number::kNotLoggedIn) {
      log_.error("the login itself was answered with \"not logged in\"; giving up");
      break;
    }
  }
  return last;
}

Status Session::login_once(const LoginData& data) {
  {
    // The exchanges of every thread use the address being logged in to.
    std::lock_guard<std::mutex> lock(data_mutex_);
    address_ = data.server;
  }
  ExchangeOptions cookie_options;
  cookie_options.with_session = false;
  cookie_options.may_relogin = false;
  Answer cookie;
  (void)exchange("cmd=cookie", cookie_options, &cookie);
  // The proof binds the session that this login's own cookie answer handed
  // out, whatever answers other threads receive meanwhile.
  std::string body =
      "login=" + data.login + "\npassword=" + login_proof(data.password, cookie.session) + "\n";
  if (body.size() > kMaxTextChars) return Status(ErrorKind::kInvalidName);
  std::string query = format("cmd=login&maxhandle=%u&version=%s&session=%s", max_handle_.load(),
                             version_.c_str(), cookie.session.c_str());
  ExchangeOptions options;
  options.post = true;
  options.body = body.data();
  options.body_size = body.size();
  options.with_session = false;
  options.may_relogin = false;
  Answer answer;
  Status status = exchange(query, options, &answer);
  if (!status.ok()) return status;
  int32_t written = 0;
  if (!parse_number(std::string_view(answer.body.data(), answer.body.size()), &written)) {
    log_.error("bad answer: the login answer holds no number");
    return Status(ErrorKind::kBadAnswer);
  }
  return Status();
}

}  // namespace hv
