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
//   outcome  OK, "ERROR <n>", HTTP404, HTTP405, HTTP500, DROP, or ABORTED (a
//            streamed read whose sending failed)
//   in       request body bytes received
//   out      answer body bytes sent
//   fault    injected fault: -, http500, drop, expire, slow
//   ms       milliseconds since the server started, when the answer was made
// With a log file the lines are written and flushed one by one, after a first
// line that is kTrialLogHeader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class TrialFaultKind { kNone, kHttp500, kDrop, kExpire, kSlow };

// Fault injection: each request other than cmd=cookie and cmd=login is hit
// with probability fRate by the fault nKind.
//   kHttp500  answered with HTTP status 500, the command does not run
//   kDrop     the command does not run; the answer is cut off after its
//             status line and headers (a promised body never comes, the
//             connection is closed), so clients see a network error
//   kExpire   answered with ERROR 12015; the session is logged out
//   kSlow     delayed by nSlowMinMs..nSlowMaxMs, then answered normally
struct TrialFaults {
  double fRate = 0.0;  // 0 to 1
  TrialFaultKind nKind = TrialFaultKind::kNone;
  uint64_t nSeed = 1;  // seed of the fault generator (reset on every change)
  uint32_t nSlowMinMs = 1000;
  uint32_t nSlowMaxMs = 2000;
};

struct TrialUser {
  std::string szLogin;
  std::string szPassword;  // the plain password
};

struct TrialServerOptions {
  std::string szRoot;                  // the folder served as "/"; required
  std::string szListen = "127.0.0.1";  // address to listen on
  uint16_t nPort = 0;                  // 0: a free port
  std::string szPrefix;                // folder of the script ("folder/sub"); empty: /connect.php
  std::string szTlsCert;               // with szTlsKey: HTTPS (PEM files)
  std::string szTlsKey;
  std::vector<TrialUser> users;      // empty: the built-in account sampleuser
  int64_t nSessionTtlSeconds = 600;  // idle time after which a session expires
  std::string szLogFile;             // request log file; empty: none
  size_t nMemoryLogLimit = 100000;   // newest records kept for TrialServerLog; 0: none
  TrialFaults faults;
  std::string szVolumeName = "Vesmo";     // fourth line of the diskinfo answer
  int nThreads = 64;                      // answering threads (one per open connection)
  int nKeepAliveSeconds = 2;              // idle time after which a connection is closed
  std::function<int64_t()> fnNowSeconds;  // clock for the session idle time; empty: steady clock
};

struct TrialLogRecord {
  std::string szMethod;
  std::string szCmd = "-";
  std::string szObject = "-";
  std::string szPos = "-";
  std::string szSize = "-";
  std::string szOutcome;
  uint64_t nBytesIn = 0;
  uint64_t nBytesOut = 0;
  std::string szFault = "-";
  int64_t nMillis = 0;
};

inline constexpr const char* kTrialLogHeader =
    "#method\tcmd\tobject\tpos\tsize\toutcome\tin\tout\tfault\tms";

struct TrialServer;
struct TrialServerDeleter {
  void operator()(TrialServer* a_pServer) const;  // stops the server, then frees it
};
using TrialServerPtr = std::unique_ptr<TrialServer, TrialServerDeleter>;

// Starts a server; it is listening when this returns. Result 0, or -1 with a
// text (bad option, unusable root, certificate or key not loadable, address
// in use, log file not writable).
[[nodiscard]] int TrialServerStart(const TrialServerOptions& a_options, TrialServerPtr* a_pServer,
                                   std::string* a_pErrorText);
// Stops listening, waits for the answers under way and closes every open
// handle. Idempotent.
void TrialServerStop(TrialServer* a_pServer);

uint16_t TrialServerPort(const TrialServer* a_pServer);
// "http://127.0.0.1:PORT" (https:// with TLS); an IPv6 address in brackets.
std::string TrialServerBaseUrl(const TrialServer* a_pServer);
// The script's address: base URL + "/" + prefix + "/connect.php".
std::string TrialServerScriptUrl(const TrialServer* a_pServer);

// Replaces the fault settings; kNone or rate 0 switches faults off.
void TrialServerSetFaults(TrialServer* a_pServer, const TrialFaults& a_faults);

// The newest records of the request log (at most nMemoryLogLimit).
std::vector<TrialLogRecord> TrialServerLog(TrialServer* a_pServer);
void TrialServerClearLog(TrialServer* a_pServer);
// One log line as written to the log file, without the line end.
std::string TrialLogLine(const TrialLogRecord& a_record);

// Number of handles open now.
size_t TrialServerOpenHandles(TrialServer* a_pServer);

// The command line of vesmo-trial-server (argv[0] is skipped). Result 0 when
// the options are complete, 1 when --help was asked for, -1 with a text on a
// bad argument.
[[nodiscard]] int ParseTrialServerArgs(int a_nArgc, const char* const* a_pArgv,
                                       TrialServerOptions* a_pOptions, std::string* a_pErrorText);
// The usage text printed by --help.
const char* TrialServerUsage();

// Parses a fault kind name (http500, drop, expire, slow). Result 0 or -1.
[[nodiscard]] int ParseTrialFaultKind(const std::string& a_szName, TrialFaultKind* a_pKind);
const char* TrialFaultKindName(TrialFaultKind a_nKind);
