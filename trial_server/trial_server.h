// The trial server: the server side of the remote file protocol over a local
// folder, as a real HTTP(S) server on a local address. The program
// vesmo-trial-server is a thin wrapper around it; tests start it in process
// on a free port (TrialServerStart), talk to it over the network, switch
// faults on and off (TrialServerSetFaults) and read its request log
// (TrialServerLog), then stop it (TrialServerStop, or by dropping the
// TrialServerPtr).
//
// Threads: the server answers on its own pool of threads. Every function
// below may be called from any thread while the server runs; sessions, the
// handle table, the faults and the log are each guarded by their own mutex.
// TrialServerStop must not be called from one of the server's own threads.
//
// Request log. One line per request, in the order the answers were made,
// fields separated by one tab (kTrialLogHeader names them):
//   method   GET, POST, ...
//   cmd      the cmd= value, "-" when there is none
//   object   the decoded path ("old -> new" for move), else the handle
//            number, else "-"; control characters appear as \xNN
//   pos      the pos= value as given, "-" when there is none
//   size     the size= value as given, "-" when there is none
//   outcome  OK, "ERROR <n>", HTTP404, HTTP405, HTTP500, HTTP403, DROP, or
//            ABORTED (a streamed read whose sending failed); " LOST" added
//            when the answer of a command that ran was cut off
//   in       request body bytes received
//   out      answer body bytes sent
//   fault    injected fault: -, http500, http403, drop, lose, expire, slow
//   ms       milliseconds since the server started, when the answer was made
// With a log file the lines are written and flushed one by one, after a first
// line that is kTrialLogHeader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class TrialFaultKind { kNone, kHttp500, kHttp403, kDrop, kLose, kExpire, kSlow };

// Fault injection: each request other than cmd=cookie and cmd=login (or,
// with a command named, each request of that command) is hit with
// probability rate by the fault kind.
//   kHttp500  answered with HTTP status 500, the command does not run
//   kHttp403  answered with HTTP status 403, the command does not run
//   kDrop     the command does not run; the answer is cut off after its
//             status line and headers (a promised body never comes, the
//             connection is closed), so clients see a network error
//   kLose     the command runs, then its answer is cut off as with kDrop:
//             the client does not learn that it was carried out
//   kExpire   answered with ERROR 12015; the session is logged out
//   kSlow     delayed by slow_min_ms..slow_max_ms, then answered normally
struct TrialFaults {
  double rate = 0.0;  // 0 to 1
  TrialFaultKind kind = TrialFaultKind::kNone;
  uint64_t seed = 1;  // seed of the fault generator (reset on every change)
  uint32_t slow_min_ms = 1000;
  uint32_t slow_max_ms = 2000;
  std::string command;  // only requests of this cmd are hit; empty: all
};

struct TrialUser {
  std::string login;
  std::string password;  // the plain password
};

struct TrialServerOptions {
  std::string root;                  // the folder served as "/"; required
  std::string listen = "127.0.0.1";  // address to listen on
  uint16_t port = 0;                  // 0: a free port
  std::string prefix;                // folder of the script ("folder/sub"); empty: /connect.php
  std::string tls_cert;               // with tls_key: HTTPS (PEM files)
  std::string tls_key;
  std::vector<TrialUser> users;      // empty: the built-in account sampleuser
  int64_t session_ttl_seconds = 600;  // idle time after which a session expires
  std::string log_file;             // request log file; empty: none
  size_t memory_log_limit = 100000;   // newest records kept for TrialServerLog; 0: none
  TrialFaults faults;
  std::string volume_name = "Vesmo";     // fourth line of the diskinfo answer
  int threads = 64;                      // answering threads (one per open connection)
  int keep_alive_seconds = 2;              // idle time after which a connection is closed
  std::function<int64_t()> now_seconds;  // clock for the session idle time; empty: steady clock
};

struct TrialLogRecord {
  std::string method;
  std::string cmd = "-";
  std::string object = "-";
  std::string pos = "-";
  std::string size = "-";
  std::string outcome;
  uint64_t bytes_in = 0;
  uint64_t bytes_out = 0;
  std::string fault = "-";
  int64_t millis = 0;
};

inline constexpr const char* kTrialLogHeader =
    "#method\tcmd\tobject\tpos\tsize\toutcome\tin\tout\tfault\tms";

struct TrialServer;
struct TrialServerDeleter {
  void operator()(TrialServer* server) const;  // stops the server, then frees it
};
using TrialServerPtr = std::unique_ptr<TrialServer, TrialServerDeleter>;

// Starts a server; it is listening when this returns. Result 0, or -1 with a
// text (bad option, unusable root, certificate or key not loadable, address
// in use, log file not writable).
[[nodiscard]] int TrialServerStart(const TrialServerOptions& options, TrialServerPtr* server,
                                   std::string* error_text);
// Stops listening, waits for the answers under way and closes every open
// handle. Idempotent.
void TrialServerStop(TrialServer* server);

uint16_t TrialServerPort(const TrialServer* server);
// "http://127.0.0.1:PORT" (https:// with TLS); an IPv6 address in brackets.
std::string TrialServerBaseUrl(const TrialServer* server);
// The script's address: base URL + "/" + prefix + "/connect.php".
std::string TrialServerScriptUrl(const TrialServer* server);

// Replaces the fault settings; kNone or rate 0 switches faults off.
void TrialServerSetFaults(TrialServer* server, const TrialFaults& faults);

// The newest records of the request log (at most memory_log_limit).
std::vector<TrialLogRecord> TrialServerLog(TrialServer* server);
void TrialServerClearLog(TrialServer* server);
// One log line as written to the log file, without the line end.
std::string TrialLogLine(const TrialLogRecord& record);

// Number of handles open now.
size_t TrialServerOpenHandles(TrialServer* server);

// The command line of vesmo-trial-server (argv[0] is skipped). Result 0 when
// the options are complete, 1 when --help was asked for, -1 with a text on a
// bad argument.
[[nodiscard]] int ParseTrialServerArgs(int argc, const char* const* argv,
                                       TrialServerOptions* options, std::string* error_text);
// The usage text printed by --help.
const char* TrialServerUsage();

// Parses a fault kind name (http500, http403, drop, lose, expire, slow).
// Result 0 or -1.
[[nodiscard]] int ParseTrialFaultKind(const std::string& name, TrialFaultKind* kind);
const char* TrialFaultKindName(TrialFaultKind kind);
