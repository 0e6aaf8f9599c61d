// The HTTP side of the trial server: routing, sessions and the login proof,
// the command dispatch over the store, fault injection and the request log.
// This is the only file of the server that includes httplib.h.
#include "trial_server/trial_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "base/text.h"
#include "trial_server/trial_query.h"
#include "trial_server/trial_sessions.h"
#include "trial_server/trial_store.h"

namespace {

constexpr size_t kMaxBodyBytes = 16u * 1024 * 1024;  // larger request bodies are refused
constexpr size_t kMaxLoginBodyBytes = 4096;
constexpr uint64_t kInlineReadBytes = 256 * 1024;  // larger reads are streamed
constexpr size_t kStreamChunkBytes = 256 * 1024;
constexpr size_t kWriteChunkBytes = 256 * 1024;  // a write's body goes to the file in such pieces
constexpr size_t kMaxSessions = 100000;
constexpr size_t kMaxErrorTextBytes = 300;
// Requests on one kept-alive connection before the server closes it. A
// client then connects anew (over HTTPS with a new handshake), so the count
// is large; the idle time-out still frees the connection's thread.
constexpr size_t kKeepAliveRequests = 1000000;
constexpr const char* kCookieName = "VESMOSESSID";
constexpr const char* kTextType = "text/plain; charset=utf-8";

}  // namespace

struct TrialServer {
  explicit TrialServer(const TrialServerOptions& start_options)
      : options(start_options), sessions(start_options.session_ttl_seconds, kMaxSessions) {}

  TrialServerOptions options;
  TrialStore store;
  std::unique_ptr<httplib::Server> http;
  std::thread listenThread;
  uint16_t port = 0;
  bool tls = false;
  std::string script_path;                     // "/connect.php" or "/prefix/connect.php"
  std::map<std::string, std::string> user_keys;  // login -> SHA-1 of the password, 40 hex digits
  std::chrono::steady_clock::time_point tStart = std::chrono::steady_clock::now();

  SessionTable sessions;

  std::mutex faultMutex;  // guards faults and rng
  TrialFaults faults;
  std::mt19937_64 rng;

  // Whether requests are logged at all (a log file, or records kept in
  // memory); set before the first request.
  bool logging = false;
  std::mutex log_mutex;  // guards log and writes to log_stream
  std::deque<TrialLogRecord> log;
  std::unique_ptr<FILE, int (*)(FILE*)> log_stream{nullptr, &std::fclose};

  std::mutex stopMutex;            // guards the two flags
  std::condition_variable stopCv;  // wakes slow-fault delays at stop
  bool stopping = false;
  bool stopped = false;
};

namespace {

// ---------------------------------------------------------------- helpers

int64_t NowSeconds(const TrialServer& server) {
  if (server.options.now_seconds) return server.options.now_seconds();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Sha1Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr) != 1) {
    return std::string();
  }
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += hv::format("%02X", digest[i]);
  return hex;
}

std::string RandomSessionText() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
    // Without the system's generator fall back to the library's; the text
    // only has to be unguessable enough for trials.
    std::random_device device;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
  }
  std::string text;
  for (unsigned char b : bytes) text += hv::format("%02X", b);
  return text;
}

// Control characters and bytes that would break a log line become \xNN.
std::string LogEscape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == '\\') {
      out += hv::format("\\x%02X", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The text of an ERROR line: one line, bounded, and never holding "OK" (a
// client looks for "OK" anywhere in the line before it looks for ERROR).
std::string HeaderErrorText(const std::string& text) {
  std::string out;
  for (char c : text) {
    unsigned char uc = static_cast<unsigned char>(c);
    out += (uc < 0x20 || uc == 0x7F) ? ' ' : c;
  }
  if (out.size() > kMaxErrorTextBytes) {
    size_t cut = kMaxErrorTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  for (size_t at = out.find("OK"); at != std::string::npos; at = out.find("OK", at)) {
    out[at + 1] = 'k';
  }
  if (out.empty()) out = "error";
  return out;
}

// Session texts are echoed in a header: only short alphanumeric texts are.
bool IsSafeSessionText(const std::string& text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) return false;
  }
  return true;
}

// ---------------------------------------------------------------- log

void LogWrite(TrialServer* server, TrialLogRecord record) {
  if (!server->logging) return;
  record.millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - server->tStart)
                         .count();
  std::string line;
  if (server->log_stream) line = TrialLogLine(record) + "\n";
  std::lock_guard<std::mutex> lock(server->log_mutex);
  if (server->log_stream) {
    std::fwrite(line.data(), 1, line.size(), server->log_stream.get());
    std::fflush(server->log_stream.get());
  }
  if (server->options.memory_log_limit > 0) {
    server->log.push_back(std::move(record));
    while (server->log.size() > server->options.memory_log_limit) server->log.pop_front();
  }
}

// ---------------------------------------------------------------- one request

// Everything one request needs while it is answered.
struct Exchange {
  TrialServer* server = nullptr;
  const httplib::Request* req = nullptr;
  httplib::Response* res = nullptr;
  const httplib::ContentReader* reader = nullptr;  // POST only
  bool body_read = false;
  std::vector<QueryParam> params;
  std::string session;  // session text of this request (for the header)
  TrialLogRecord record;
  bool log_later = false;  // a streamed answer logs when it has been sent
};

// Reads the whole request body, keeping at most keep bytes in *body.
// Returns false when the body was larger than keep or did not arrive.
bool ReadBody(Exchange* ex, size_t keep, std::string* body) {
  ex->body_read = true;
  uint64_t total = 0;
  bool ok = true;
  if (ex->reader) {
    ok = (*ex->reader)([&](const char* data, size_t len) {
      if (total + len <= keep && body) body->append(data, len);
      total += len;
      return true;  // keep reading, so the connection stays in step
    });
  } else {
    total = ex->req->body.size();
    if (body) *body = ex->req->body.substr(0, keep);
  }
  ex->record.bytes_in = total;
  return ok && total <= keep;
}

// A POST whose body nobody asked for still has its body read, so that the
// next request on the connection starts where it should.
void DrainBody(Exchange* ex) {
  if (!ex->body_read && ex->reader) (void)ReadBody(ex, 0, nullptr);
}

std::string NewSession(TrialServer* server);

void SetCommonHeaders(Exchange* ex) {
  ex->res->status = 200;
  // Every answer names a session: without a valid one, a fresh one.
  if (ex->session.empty()) ex->session = NewSession(ex->server);
  ex->res->set_header("X-Vesmo-Session", ex->session);
  ex->res->set_header("Cache-Control", "no-cache");
}

// Sets the body as Response::set_content does, without its copy (a read
// answer's body may be 256 KiB).
void SetBody(httplib::Response* res, std::string body, const char* type) {
  res->body = std::move(body);
  res->headers.erase("Content-Type");
  res->set_header("Content-Type", type);
}

void AnswerOk(Exchange* ex, std::string body, const char* type = kTextType) {
  SetCommonHeaders(ex);
  ex->res->set_header("X-Vesmo-Response", "OK");
  ex->record.bytes_out = body.size();
  SetBody(ex->res, std::move(body), type);
  ex->record.outcome = "OK";
}

void AnswerError(Exchange* ex, int error, const std::string& text) {
  SetCommonHeaders(ex);
  ex->res->set_header("X-Vesmo-Response",
                          hv::format("ERROR %d %s", error, HeaderErrorText(text).c_str()));
  ex->res->set_content("", kTextType);
  ex->record.bytes_out = 0;
  ex->record.outcome = hv::format("ERROR %d", error);
}

// Answers a negated store result (r < 0) as an ERROR.
void AnswerStoreError(Exchange* ex, int result, const std::string& text) {
  AnswerError(ex, -result, text);
}

// The raw value of a parameter. Result 0, -1 missing, -2 given twice.
int FindParam(const Exchange& ex, const char* key, std::string* raw) {
  int found = 0;
  for (const QueryParam& param : ex.params) {
    if (param.key != key) continue;
    if (++found > 1) return -2;
    *raw = param.raw_value;
  }
  return found == 1 ? 0 : -1;
}

int ParamError(int find, const char* key, std::string* error_text) {
  *error_text =
      hv::format(find == -2 ? "parameter %s given twice" : "parameter %s missing", key);
  return -kErrInvalidParameter;
}

// A decoded text parameter (no UTF-8 check).
int TextParam(const Exchange& ex, const char* key, std::string* value,
              std::string* error_text) {
  std::string raw;
  int find = FindParam(ex, key, &raw);
  if (find != 0) return ParamError(find, key, error_text);
  if (PercentDecode(raw, value) != 0) {
    *error_text = hv::format("malformed percent escape in parameter %s", key);
    return -kErrInvalidParameter;
  }
  return 0;
}

int NumberParam(const Exchange& ex, const char* key, uint32_t* value,
                std::string* error_text) {
  std::string text;
  int r = TextParam(ex, key, &text, error_text);
  if (r != 0) return r;
  if (ParseU32Strict(text, value) != 0) {
    *error_text = hv::format("parameter %s is not a number from 0 to 4294967295", key);
    return -kErrInvalidParameter;
  }
  return 0;
}

// A path parameter: strictly decoded UTF-8, checked, relative to the root.
int PathParam(const Exchange& ex, const char* key, std::string* rel,
              std::string* error_text) {
  std::string raw, path;
  int find = FindParam(ex, key, &raw);
  if (find != 0) return ParamError(find, key, error_text);
  if (PercentDecode(raw, &path) != 0) {
    *error_text = hv::format("malformed percent escape in %s", key);
    return -kErrInvalidName;
  }
  if (!IsValidUtf8(path)) {
    *error_text = hv::format("%s is not valid UTF-8", key);
    return -kErrInvalidName;
  }
  return StoreCheckPath(path, rel, error_text);
}

// What the log shows as the object: the decoded path, or the handle.
void NoteObject(Exchange* ex) {
  std::string raw, path, new_path;
  auto decoded = [](const std::string& text) {
    std::string out;
    return PercentDecode(text, &out) == 0 ? out : text;
  };
  if (FindParam(*ex, "path", &raw) == 0) {
    path = decoded(raw);
    if (FindParam(*ex, "pathnew", &raw) == 0) path += " -> " + decoded(raw);
    ex->record.object = LogEscape(path);
  } else if (FindParam(*ex, "handle", &raw) == 0) {
    ex->record.object = LogEscape(raw);
  }
  if (FindParam(*ex, "pos", &raw) == 0) ex->record.pos = LogEscape(raw);
  if (FindParam(*ex, "size", &raw) == 0) ex->record.size = LogEscape(raw);
}

// ---------------------------------------------------------------- sessions

// The session a request names: its cookie when that names a known session,
// else its session= parameter. After a new login a client repeats a request
// whose query still names the old session; its cookie names the new one.
std::string NamedSession(Exchange* ex) {
  std::string cookie_session;
  const httplib::Request& req = *ex->req;
  size_t count = req.get_header_value_count("Cookie");
  for (size_t k = 0; k < count && cookie_session.empty(); ++k) {
    std::string header = req.get_header_value("Cookie", k);
    size_t start = 0;
    while (start < header.size()) {
      size_t end = header.find(';', start);
      if (end == std::string::npos) end = header.size();
      std::string pair = header.substr(start, end - start);
      start = end + 1;
      size_t first = pair.find_first_not_of(' ');
      if (first == std::string::npos) continue;
      pair.erase(0, first);
      size_t eq = pair.find('=');
      if (eq != std::string::npos && pair.compare(0, eq, kCookieName) == 0) {
        cookie_session = pair.substr(eq + 1);
      }
    }
  }
  std::string param_session;
  std::string raw;
  if (FindParam(*ex, "session", &raw) == 0) {
    if (PercentDecode(raw, &param_session) != 0) param_session.clear();
  }
  if (!cookie_session.empty() && ex->server->sessions.Contains(cookie_session)) {
    return cookie_session;
  }
  return param_session.empty() ? cookie_session : param_session;
}

// Checks that the session is known, logged in and not idle for too long,
// and marks it used. Result 0 or -12015 with a text; *known tells whether
// the session still exists (known, but not logged in).
int CheckSession(TrialServer* server, const std::string& session, std::string* error_text,
                 bool* known) {
  *known = false;
  switch (server->sessions.Use(session, NowSeconds(*server))) {
    case SessionTable::UseResult::kLoggedIn:
      return 0;
    case SessionTable::UseResult::kUnknown:
      *error_text = "unknown session";
      break;
    case SessionTable::UseResult::kExpired:
      *error_text = "session expired";
      break;
    case SessionTable::UseResult::kNotLoggedIn:
      *error_text = "not logged in";
      *known = true;
      break;
  }
  return -kErrNotLoggedIn;
}

void LogOutSession(TrialServer* server, const std::string& session) {
  server->sessions.LogOut(session);
}

// Makes a new session, not logged in yet, and returns its text.
std::string NewSession(TrialServer* server) {
  std::string session = RandomSessionText();
  server->sessions.Add(session, NowSeconds(*server));
  return session;
}

void HandleCookie(Exchange* ex) {
  ex->session = NewSession(ex->server);
  ex->res->set_header("Set-Cookie", std::string(kCookieName) + "=" + ex->session + "; Path=/");
  AnswerOk(ex, "");
}

void HandleLogin(Exchange* ex) {
  TrialServer* server = ex->server;
  if (ex->req->method != "POST") {
    AnswerError(ex, kErrInvalidParameter, "cmd=login must be a POST");
    return;
  }
  std::string body;
  if (!ReadBody(ex, kMaxLoginBodyBytes, &body)) {
    AnswerError(ex, kErrInvalidParameter, "login body too large or incomplete");
    return;
  }
  std::string text, raw;
  uint32_t max_handle = 0;
  if (FindParam(*ex, "maxhandle", &raw) != -1 &&
      NumberParam(*ex, "maxhandle", &max_handle, &text) != 0) {
    AnswerError(ex, kErrInvalidParameter, text);
    return;
  }
  std::string login, proof;
  bool has_login = false, has_proof = false;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, 6, "login=") == 0) {
      login = line.substr(6);
      has_login = true;
    } else if (line.compare(0, 9, "password=") == 0) {
      proof = line.substr(9);
      has_proof = true;
    }
  }
  if (!has_login || !has_proof) {
    AnswerError(ex, kErrInvalidParameter, "login body needs a login= and a password= line");
    return;
  }
  // The proof depends on the session text alone; the session's state is
  // looked at and changed in one step by the table.
  int refusal = 0;
  const char* reason = "";
  auto user = server->user_keys.find(login);
  if (user == server->user_keys.end()) {
    refusal = kErrAccessDenied;
    reason = "unknown login";
  } else {
    std::string expected = Sha1Hex(user->second + ex->session);
    bool match = expected.size() == proof.size();
    for (size_t i = 0; match && i < proof.size(); ++i) {
      match = hv::ascii_lower(proof[i]) == hv::ascii_lower(expected[i]);
    }
    if (!match) {
      refusal = kErrInvalidPassword;
      reason = "wrong password";
    }
  }
  if (!server->sessions.LogIn(ex->session, NowSeconds(*server), refusal == 0, login)) {
    refusal = kErrNotLoggedIn;
    reason = "unknown or expired session, ask for a new cookie";
  }
  if (refusal == kErrNotLoggedIn) ex->session.clear();  // the answer hands out a fresh one
  if (refusal != 0) {
    AnswerError(ex, refusal, reason);
    return;
  }
  AnswerOk(ex, "1\n");
}

// ---------------------------------------------------------------- commands

void HandleRead(Exchange* ex) {
  std::string text;
  uint32_t handle = 0, pos = 0, size = 0;
  int r = NumberParam(*ex, "handle", &handle, &text);
  if (r == 0) r = NumberParam(*ex, "pos", &pos, &text);
  if (r == 0) r = NumberParam(*ex, "size", &size, &text);
  std::shared_ptr<StoreFile> file;
  uint64_t length = 0;
  if (r == 0)
    r = StoreReadPrepare(&ex->server->store, handle, pos, size, &file, &length, &text);
  if (r != 0) {
    AnswerStoreError(ex, r, text);
    return;
  }
  if (length <= kInlineReadBytes) {
    std::string data(static_cast<size_t>(length), '\0');
    size_t got = 0;
    r = StoreReadAt(*file, pos, data.data(), data.size(), &got);
    if (r != 0) {
      AnswerStoreError(ex, r, "read failed");
      return;
    }
    data.resize(got);
    AnswerOk(ex, std::move(data), "application/octet-stream");
    return;
  }
  // Large blocks are streamed straight from the file: the answer promises
  // length bytes; should the file shrink meanwhile, the answer is cut short
  // and the client sees a broken transfer rather than wrong data.
  SetCommonHeaders(ex);
  ex->res->set_header("X-Vesmo-Response", "OK");
  ex->record.bytes_out = length;
  ex->log_later = true;
  TrialServer* server = ex->server;
  TrialLogRecord record = ex->record;
  auto buffer = std::make_shared<std::vector<char>>(kStreamChunkBytes);
  uint64_t start = pos;
  ex->res->set_content_provider(
      static_cast<size_t>(length), "application/octet-stream",
      [file, buffer, start](size_t offset, size_t len, httplib::DataSink& sink) {
        size_t want = std::min(len, buffer->size());
        size_t got = 0;
        if (StoreReadAt(*file, start + offset, buffer->data(), want, &got) != 0 ||
            got == 0) {
          return false;
        }
        return sink.write(buffer->data(), got);
      },
      [server, record](bool success) mutable {
        record.outcome = success ? "OK" : "ABORTED";
        LogWrite(server, std::move(record));
      });
}

void HandleWrite(Exchange* ex) {
  if (ex->req->method != "POST") {
    AnswerError(ex, kErrInvalidParameter, "cmd=write must be a POST");
    return;
  }
  std::string text;
  uint32_t handle = 0, pos = 0, size = 0;
  int r = NumberParam(*ex, "handle", &handle, &text);
  if (r == 0) r = NumberParam(*ex, "pos", &pos, &text);
  if (r == 0) r = NumberParam(*ex, "size", &size, &text);
  if (r == 0 && size > kMaxBodyBytes) {
    r = -kErrInvalidParameter;
    text = "size larger than 16 MiB";
  }
  const httplib::Request& req = *ex->req;
  if (r == 0 && req.has_header("Content-Length")) {
    std::string length_header = req.get_header_value("Content-Length");
    uint64_t announced = 0;
    for (char c : length_header) {
      announced = (c >= '0' && c <= '9' && announced <= kMaxBodyBytes) ? announced * 10 + (c - '0')
                                                                   : kMaxBodyBytes + 1;
    }
    if (announced > kMaxBodyBytes) {
      r = -kErrInvalidParameter;
      text = "request body larger than 16 MiB";
    } else if (announced != size) {
      r = -kErrInvalidParameter;
      text = "body length differs from size";
    }
  }
  std::shared_ptr<StoreFile> file;
  if (r == 0) r = StoreWritePrepare(&ex->server->store, handle, &file, &text);
  if (r != 0) {
    DrainBody(ex);
    AnswerStoreError(ex, r, text);
    return;
  }
  // The body goes to the file as it arrives. The library hands it over in
  // pieces of 4 KiB; they are gathered into pieces of kWriteChunkBytes, as
  // one pwrite per 4 KiB costs far more than copying them together.
  ex->body_read = true;
  uint64_t total = 0;    // body bytes received
  uint64_t written = 0;  // body bytes passed to the file (or failed to)
  std::string gathered;  // received, not yet written
  gathered.reserve(std::min<size_t>(size, kWriteChunkBytes));
  int write_error = 0;
  auto write_gathered = [&] {
    if (write_error == 0 && !gathered.empty()) {
      write_error = StoreWriteAt(*file, static_cast<uint64_t>(pos) + written, gathered.data(),
                                 gathered.size(), &text);
    }
    written += gathered.size();
    gathered.clear();
  };
  bool read = (*ex->reader)([&](const char* data, size_t len) {
    if (write_error == 0) {
      if (total + len > kMaxBodyBytes) {
        write_gathered();
        if (write_error == 0) {
          write_error = -kErrInvalidParameter;
          text = "request body larger than 16 MiB";
        }
      } else {
        gathered.append(data, len);
        if (gathered.size() >= kWriteChunkBytes) write_gathered();
      }
    }
    total += len;
    return true;
  });
  // What arrived is written even when the rest did not come, as it always was.
  write_gathered();
  ex->record.bytes_in = total;
  if (!read && write_error == 0) {
    write_error = -kErrInvalidParameter;
    text = "request body too large or incomplete";
  }
  if (write_error != 0) {
    AnswerStoreError(ex, write_error, text);
    return;
  }
  AnswerOk(ex, hv::format("%llu\n", static_cast<unsigned long long>(total)));
}

void HandleOpen(Exchange* ex) {
  std::string text, mode_text, submode, rel, body;
  int r = TextParam(*ex, "mode", &mode_text, &text);
  StoreOpenMode mode = StoreOpenMode::kRead;
  if (r == 0) {
    if (mode_text == "read") {
      mode = StoreOpenMode::kRead;
    } else if (mode_text == "write") {
      mode = StoreOpenMode::kWrite;
    } else if (mode_text == "readwrite") {
      mode = StoreOpenMode::kReadWrite;
    } else {
      r = -kErrInvalidParameter;
      text = "mode must be read, write or readwrite";
    }
  }
  bool create_new = false;
  if (r == 0) {
    int find = FindParam(*ex, "submode", &submode);
    if (find == -2) {
      r = ParamError(find, "submode", &text);
    } else if (find == 0) {
      if (submode != "new" || mode != StoreOpenMode::kWrite) {
        r = -kErrInvalidParameter;
        text = "submode may only be new, with mode=write";
      }
      create_new = true;
    }
  }
  if (r == 0) r = PathParam(*ex, "path", &rel, &text);
  if (r == 0) r = StoreOpen(&ex->server->store, rel, mode, create_new, &body, &text);
  if (r != 0) {
    AnswerStoreError(ex, r, text);
    return;
  }
  AnswerOk(ex, std::move(body));
}

// Runs one logged-in command. cmd is known to be one of the set.
void RunCommand(Exchange* ex, const std::string& cmd) {
  TrialStore* store = &ex->server->store;
  std::string text, body, rel, rel_new;
  uint32_t handle = 0, pos = 0;
  int r = 0;
  if (cmd != "write" && ex->req->method != "GET") {
    AnswerError(ex, kErrInvalidParameter, "this command must be a GET");
    return;
  }
  if (cmd == "read") {
    HandleRead(ex);
    return;
  }
  if (cmd == "write") {
    HandleWrite(ex);
    return;
  }
  if (cmd == "open") {
    HandleOpen(ex);
    return;
  }
  if (cmd == "list") {
    r = PathParam(*ex, "path", &rel, &text);
    if (r == 0) r = StoreList(store, rel, &body, &text);
  } else if (cmd == "close") {
    r = NumberParam(*ex, "handle", &handle, &text);
    if (r == 0) r = StoreClose(store, handle, &text);
  } else if (cmd == "getinfo") {
    std::string raw;
    bool by_path = FindParam(*ex, "path", &raw) != -1;
    bool by_handle = FindParam(*ex, "handle", &raw) != -1;
    if (by_path == by_handle) {
      r = -kErrInvalidParameter;
      text = "getinfo needs either path or handle";
    } else if (by_path) {
      r = PathParam(*ex, "path", &rel, &text);
      if (r == 0) r = StoreGetInfoByPath(store, rel, &body, &text);
    } else {
      r = NumberParam(*ex, "handle", &handle, &text);
      if (r == 0) r = StoreGetInfoByHandle(store, handle, &body, &text);
    }
  } else if (cmd == "mkdir") {
    r = PathParam(*ex, "path", &rel, &text);
    if (r == 0) r = StoreMakeDir(store, rel, &text);
  } else if (cmd == "delete") {
    r = PathParam(*ex, "path", &rel, &text);
    if (r == 0) r = StoreDelete(store, rel, &text);
  } else if (cmd == "move") {
    std::string replace;
    r = PathParam(*ex, "path", &rel, &text);
    if (r == 0) r = PathParam(*ex, "pathnew", &rel_new, &text);
    if (r == 0) r = TextParam(*ex, "replace", &replace, &text);
    if (r == 0 && replace != "0" && replace != "1") {
      r = -kErrInvalidParameter;
      text = "replace must be 0 or 1";
    }
    if (r == 0) r = StoreMove(store, rel, rel_new, replace == "1", &text);
  } else if (cmd == "setendoffile") {
    r = NumberParam(*ex, "handle", &handle, &text);
    if (r == 0) r = NumberParam(*ex, "pos", &pos, &text);
    if (r == 0) r = StoreSetEndOfFile(store, handle, pos, &text);
  } else if (cmd == "diskinfo") {
    r = StoreDiskInfo(store, &body, &text);
  }
  if (r != 0) {
    AnswerStoreError(ex, r, text);
    return;
  }
  AnswerOk(ex, std::move(body));
}

bool IsCommand(const std::string& name) {
  static const char* const kCommands[] = {"list",    "open",         "read",    "close",
                                          "getinfo", "mkdir",        "delete",  "write",
                                          "move",    "setendoffile", "diskinfo"};
  for (const char* known : kCommands) {
    if (name == known) return true;
  }
  return false;
}

// ---------------------------------------------------------------- faults

TrialFaultKind PickFault(TrialServer* server, const std::string& cmd, uint32_t* delay_ms) {
  std::lock_guard<std::mutex> lock(server->faultMutex);
  const TrialFaults& faults = server->faults;
  if (faults.kind == TrialFaultKind::kNone || faults.rate <= 0.0) return TrialFaultKind::kNone;
  if (!faults.command.empty() && faults.command != cmd) return TrialFaultKind::kNone;
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  if (chance(server->rng) >= faults.rate) return TrialFaultKind::kNone;
  if (faults.kind == TrialFaultKind::kSlow) {
    uint32_t shortest = std::min(faults.slow_min_ms, faults.slow_max_ms);
    uint32_t longest = std::max(faults.slow_min_ms, faults.slow_max_ms);
    *delay_ms = std::uniform_int_distribution<uint32_t>(shortest, longest)(server->rng);
  }
  return faults.kind;
}

// What a fault leaves of a request.
enum class FaultAction {
  kRun,         // no fault (or a delay): the command runs and is answered
  kAnswered,    // the fault answered instead of the command
  kRunAndLose,  // the command runs, its answer is cut off
};

// The status line and headers go out, then the connection is closed before
// the promised body: a provider that fails at once makes the library close
// the connection. (Closing without any answer is not enough: HTTP clients
// repeat such a request on a fresh connection.)
void CutAnswer(Exchange* ex) {
  DrainBody(ex);
  ex->res->body.clear();  // a body would be sent instead of the provider
  ex->res->status = 200;
  ex->res->set_content_provider(64, "application/octet-stream",
                                [](size_t, size_t, httplib::DataSink&) { return false; });
}

// Applies a fault to a request before its command runs.
FaultAction ApplyFault(Exchange* ex) {
  uint32_t delay_ms = 0;
  TrialFaultKind kind = PickFault(ex->server, ex->record.cmd, &delay_ms);
  if (kind == TrialFaultKind::kNone) return FaultAction::kRun;
  ex->record.fault = TrialFaultKindName(kind);
  switch (kind) {
    case TrialFaultKind::kHttp500:
    case TrialFaultKind::kHttp403: {
      int status = kind == TrialFaultKind::kHttp500 ? 500 : 403;
      DrainBody(ex);
      ex->res->status = status;
      ex->res->set_content("injected fault\n", kTextType);
      ex->record.outcome = hv::format("HTTP%d", status);
      return FaultAction::kAnswered;
    }
    case TrialFaultKind::kDrop:
      CutAnswer(ex);
      ex->record.outcome = "DROP";
      return FaultAction::kAnswered;
    case TrialFaultKind::kLose:
      return FaultAction::kRunAndLose;
    case TrialFaultKind::kExpire:
      DrainBody(ex);
      LogOutSession(ex->server, ex->session);
      ex->session.clear();  // the answer hands out a fresh one
      AnswerError(ex, kErrNotLoggedIn, "session expired");
      return FaultAction::kAnswered;
    case TrialFaultKind::kSlow: {
      TrialServer* server = ex->server;
      std::unique_lock<std::mutex> lock(server->stopMutex);
      server->stopCv.wait_for(lock, std::chrono::milliseconds(delay_ms),
                               [server] { return server->stopping; });
      return FaultAction::kRun;
    }
    case TrialFaultKind::kNone:
      break;
  }
  return FaultAction::kRun;
}

// ---------------------------------------------------------------- routing

void Serve(TrialServer* server, const httplib::Request& req, httplib::Response& res,
           const httplib::ContentReader* reader) {
  Exchange ex;
  ex.server = server;
  ex.req = &req;
  ex.res = &res;
  ex.reader = reader;
  ex.record.method = req.method;

  std::string target = req.target;
  size_t question = target.find('?');
  std::string path = target.substr(0, question);
  std::string query = question == std::string::npos ? "" : target.substr(question + 1);

  if (path != server->script_path) {
    DrainBody(&ex);
    res.status = 404;
    res.set_content("not found\n", kTextType);
    ex.record.object = LogEscape(path);
    ex.record.outcome = "HTTP404";
    LogWrite(server, std::move(ex.record));
    return;
  }
  if (req.method != "GET" && req.method != "POST") {
    DrainBody(&ex);
    res.status = 405;
    res.set_header("Allow", "GET, POST");
    res.set_content("only GET and POST\n", kTextType);
    ex.record.outcome = "HTTP405";
    LogWrite(server, std::move(ex.record));
    return;
  }

  ex.params = SplitQuery(query);
  if (server->logging) NoteObject(&ex);
  std::string raw_cmd, cmd, text;
  int find_cmd = FindParam(ex, "cmd", &raw_cmd);
  bool cmd_decoded = find_cmd == 0 && PercentDecode(raw_cmd, &cmd) == 0;
  if (find_cmd == 0) ex.record.cmd = LogEscape(cmd_decoded ? cmd : raw_cmd);
  std::string named = NamedSession(&ex);
  ex.session = IsSafeSessionText(named) ? named : std::string();

  if (find_cmd == -1) {
    AnswerError(&ex, kErrInvalidFunction, "no command given");
  } else if (find_cmd == -2) {
    AnswerError(&ex, kErrInvalidParameter, "parameter cmd given twice");
  } else if (!cmd_decoded) {
    AnswerError(&ex, kErrInvalidFunction, "unknown command");
  } else if (cmd == "cookie") {
    HandleCookie(&ex);
  } else if (cmd == "login") {
    HandleLogin(&ex);
  } else if (!IsCommand(cmd)) {
    AnswerError(&ex, kErrInvalidFunction, "unknown command");
  } else {
    int r = -kErrNotLoggedIn;
    bool known = false;
    if (ex.session.empty()) {
      text = named.empty() ? "no session" : "malformed session text";
    } else {
      r = CheckSession(server, ex.session, &text, &known);
    }
    if (r != 0) {
      if (!known) ex.session.clear();  // no valid session: the answer hands out a fresh one
      AnswerError(&ex, -r, text);
    } else {
      FaultAction action = ApplyFault(&ex);
      if (action != FaultAction::kAnswered) RunCommand(&ex, cmd);
      if (action == FaultAction::kRunAndLose) {
        CutAnswer(&ex);
        ex.record.outcome += " LOST";
      }
    }
  }
  DrainBody(&ex);
  if (!ex.log_later) LogWrite(server, std::move(ex.record));
}

}  // namespace

// ---------------------------------------------------------------- public API

void TrialServerDeleter::operator()(TrialServer* server) const {
  TrialServerStop(server);
  std::unique_ptr<TrialServer> owned(server);
}

int TrialServerStart(const TrialServerOptions& options, TrialServerPtr* started,
                     std::string* error_text) {
  if (options.root.empty()) {
    *error_text = "no root folder given";
    return -1;
  }
  if (options.tls_cert.empty() != options.tls_key.empty()) {
    *error_text = "TLS needs both a certificate and a key";
    return -1;
  }
  if (options.session_ttl_seconds < 1 || options.threads < 1 ||
      options.keep_alive_seconds < 1) {
    *error_text = "session time-out, thread count and keep-alive time must be at least 1";
    return -1;
  }
  if (!(options.faults.rate >= 0.0 && options.faults.rate <= 1.0)) {
    *error_text = "fault rate must lie between 0 and 1";
    return -1;
  }
  std::string prefix = options.prefix;
  while (!prefix.empty() && prefix.front() == '/') prefix.erase(0, 1);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  for (char c : prefix) {
    bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                  c == '.' || c == '_' || c == '~' || c == '-' || c == '/';
    if (!plain) {
      *error_text = "the prefix may hold only letters, digits, '.', '_', '~', '-' and '/'";
      return -1;
    }
  }
  for (const TrialUser& user : options.users) {
    if (user.login.empty() || user.login.find_first_of("\r\n") != std::string::npos) {
      *error_text = "a login must be a non-empty single line";
      return -1;
    }
  }

  TrialServerPtr owned(std::make_unique<TrialServer>(options).release());
  TrialServer& server = *owned;
  server.options.prefix = prefix;
  server.script_path = prefix.empty() ? "/connect.php" : "/" + prefix + "/connect.php";
  if (StoreInit(&server.store, options.root, options.volume_name, error_text) != 0) {
    return -1;
  }
  std::vector<TrialUser> users = options.users;
  if (users.empty()) users.push_back(TrialUser{"sampleuser", "Tk4rW9pLz"});
  for (const TrialUser& user : users) server.user_keys[user.login] = Sha1Hex(user.password);
  TrialServerSetFaults(&server, options.faults);

  if (!options.log_file.empty()) {
    server.log_stream.reset(std::fopen(options.log_file.c_str(), "w"));
    if (!server.log_stream) {
      *error_text = hv::format("cannot write the log file \"%s\": %s",
                                 options.log_file.c_str(), std::strerror(errno));
      return -1;
    }
    std::fprintf(server.log_stream.get(), "%s\n", kTrialLogHeader);
    std::fflush(server.log_stream.get());
  }
  server.logging = server.log_stream || options.memory_log_limit > 0;

  if (!options.tls_cert.empty()) {
    auto tls = std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(),
                                                     options.tls_key.c_str());
    if (!tls->is_valid()) {
      *error_text = hv::format("cannot load the TLS certificate \"%s\" or key \"%s\"",
                                 options.tls_cert.c_str(), options.tls_key.c_str());
      return -1;
    }
    server.http = std::move(tls);
    server.tls = true;
  } else {
    server.http = std::make_unique<httplib::Server>();
  }
  httplib::Server& http = *server.http;
  int threads = options.threads;
  // One thread serves one connection for as long as it is kept alive, so
  // the pool is large and idle connections are closed soon.
  http.new_task_queue = [threads] {
    return std::make_unique<httplib::ThreadPool>(static_cast<size_t>(threads)).release();
  };
  http.set_keep_alive_timeout(options.keep_alive_seconds);
  http.set_keep_alive_max_count(kKeepAliveRequests);
  http.set_read_timeout(30);
  http.set_write_timeout(30);
  http.set_tcp_nodelay(true);
  http.set_payload_max_length(kMaxBodyBytes);
  // Plain SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which
  // would let a second server share a port that is already in use.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  TrialServer* raw = owned.get();
  http.Get(".*", [raw](const httplib::Request& req, httplib::Response& res) {
    Serve(raw, req, res, nullptr);
  });
  http.Post(".*", [raw](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
    Serve(raw, req, res, &reader);
  });
  http.set_exception_handler(
      [raw](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content("internal error\n", kTextType);
        TrialLogRecord record;
        record.method = req.method;
        record.outcome = "HTTP500";
        LogWrite(raw, std::move(record));
      });

  if (options.port == 0) {
    int port = http.bind_to_any_port(options.listen);
    if (port <= 0) {
      *error_text = hv::format("cannot listen on %s", options.listen.c_str());
      return -1;
    }
    server.port = static_cast<uint16_t>(port);
  } else {
    if (!http.bind_to_port(options.listen, options.port)) {
      *error_text = hv::format("cannot listen on %s port %u (in use or not allowed)",
                                 options.listen.c_str(), options.port);
      return -1;
    }
    server.port = options.port;
  }
  server.listenThread = std::thread([raw] { raw->http->listen_after_bind(); });
  // Stop only works once the loop runs; wait for it (it starts at once).
  for (int i = 0; i < 5000 && !http.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  *started = std::move(owned);
  return 0;
}

void TrialServerStop(TrialServer* server) {
  if (!server) return;
  {
    std::lock_guard<std::mutex> lock(server->stopMutex);
    if (server->stopped) return;
    server->stopping = true;
    server->stopped = true;
  }
  server->stopCv.notify_all();
  if (server->http && server->listenThread.joinable()) {
    // Start waited for the listening loop; should it still be starting up,
    // give it a moment, as stopping takes effect only once it runs.
    for (int i = 0; i < 5000 && !server->http->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server->http->stop();
    server->listenThread.join();
  }
  std::lock_guard<std::mutex> lock(server->store.handleMutex);
  server->store.handles.clear();
}

uint16_t TrialServerPort(const TrialServer* server) { return server->port; }

std::string TrialServerBaseUrl(const TrialServer* server) {
  std::string host = server->options.listen;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return hv::format("%s://%s:%u", server->tls ? "https" : "http", host.c_str(),
                    server->port);
}

std::string TrialServerScriptUrl(const TrialServer* server) {
  return TrialServerBaseUrl(server) + server->script_path;
}

void TrialServerSetFaults(TrialServer* server, const TrialFaults& faults) {
  std::lock_guard<std::mutex> lock(server->faultMutex);
  server->faults = faults;
  server->rng.seed(faults.seed);
}

std::vector<TrialLogRecord> TrialServerLog(TrialServer* server) {
  std::lock_guard<std::mutex> lock(server->log_mutex);
  return std::vector<TrialLogRecord>(server->log.begin(), server->log.end());
}

void TrialServerClearLog(TrialServer* server) {
  std::lock_guard<std::mutex> lock(server->log_mutex);
  server->log.clear();
}

std::string TrialLogLine(const TrialLogRecord& record) {
  return hv::format("%s\t%s\t%s\t%s\t%s\t%s\t%llu\t%llu\t%s\t%lld", record.method.c_str(),
                    record.cmd.c_str(), record.object.c_str(), record.pos.c_str(),
                    record.size.c_str(), record.outcome.c_str(),
                    static_cast<unsigned long long>(record.bytes_in),
                    static_cast<unsigned long long>(record.bytes_out), record.fault.c_str(),
                    static_cast<long long>(record.millis));
}

size_t TrialServerOpenHandles(TrialServer* server) {
  return StoreOpenHandleCount(&server->store);
}

int ParseTrialFaultKind(const std::string& text, TrialFaultKind* kind) {
  static const struct {
    const char* name;
    TrialFaultKind kind;
  } kKinds[] = {{"http500", TrialFaultKind::kHttp500},
                {"http403", TrialFaultKind::kHttp403},
                {"drop", TrialFaultKind::kDrop},
                {"lose", TrialFaultKind::kLose},
                {"expire", TrialFaultKind::kExpire},
                {"slow", TrialFaultKind::kSlow}};
  for (const auto& known : kKinds) {
    if (text == known.name) {
      *kind = known.kind;
      return 0;
    }
  }
  return -1;
}

const char* TrialFaultKindName(TrialFaultKind kind) {
  switch (kind) {
    case TrialFaultKind::kHttp500:
      return "http500";
    case TrialFaultKind::kHttp403:
      return "http403";
    case TrialFaultKind::kDrop:
      return "drop";
    case TrialFaultKind::kLose:
      return "lose";
    case TrialFaultKind::kExpire:
      return "expire";
    case TrialFaultKind::kSlow:
      return "slow";
    case TrialFaultKind::kNone:
      break;
  }
  return "-";
}
