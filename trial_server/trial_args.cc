// The command line of vesmo-trial-server.
#include <charconv>
#include <cstring>
#include <string>

#include "base/text.h"
#include "trial_server/trial_query.h"
#include "trial_server/trial_server.h"

namespace {

constexpr const char* kUsage =
    "usage: vesmo-trial-server --root DIR [options]\n"
    "\n"
    "Answers the Vesmo file protocol (connect.php) over the folder DIR.\n"
    "\n"
    "  --root DIR                 folder served as \"/\" (required)\n"
    "  --listen ADDR              address to listen on (default 127.0.0.1)\n"
    "  --port N                   port (default 0: a free one)\n"
    "  --prefix FOLDER[/SUB]      serve /FOLDER/SUB/connect.php instead of /connect.php\n"
    "  --tls CERT KEY             HTTPS with the PEM certificate and key\n"
    "  --user LOGIN:PASSWORD      an account (repeatable; default sampleuser)\n"
    "  --session-ttl SECONDS      idle time after which a session expires (default 600)\n"
    "  --log FILE                 request log, one tab-separated line per request\n"
    "  --fault-rate P             probability 0..1 of a fault per request\n"
    "  --fault-kind KIND          http500, drop, expire or slow\n"
    "  --seed S                   seed of the fault generator (default 1)\n"
    "  --volume-name NAME         volume name of diskinfo (default Vesmo)\n"
    "  --threads N                answering threads (default 64)\n"
    "  --help                     this text\n"
    "\n"
    "Prints \"listening on http://ADDR:PORT\" when ready; SIGINT or SIGTERM stop it.\n"
    "Exit status: 0 after a stop by signal, 1 when the server cannot start, 2 on a\n"
    "bad argument.\n";

int ParseU64Strict(const std::string& a_szText, uint64_t* a_pValue) {
  if (a_szText.empty()) return -1;
  const char* pEnd = a_szText.data() + a_szText.size();
  auto result = std::from_chars(a_szText.data(), pEnd, *a_pValue);
  return result.ec == std::errc() && result.ptr == pEnd ? 0 : -1;
}

int ParseDoubleStrict(const std::string& a_szText, double* a_pValue) {
  if (a_szText.empty()) return -1;
  const char* pEnd = a_szText.data() + a_szText.size();
  auto result = std::from_chars(a_szText.data(), pEnd, *a_pValue);
  return result.ec == std::errc() && result.ptr == pEnd ? 0 : -1;
}

}  // namespace

const char* TrialServerUsage() { return kUsage; }

int ParseTrialServerArgs(int a_nArgc, const char* const* a_pArgv, TrialServerOptions* a_pOptions,
                         std::string* a_pErrorText) {
  TrialServerOptions options;
  bool bHasKind = false;
  for (int i = 1; i < a_nArgc; ++i) {
    std::string szArg = a_pArgv[i];
    if (szArg == "--help" || szArg == "-h") return 1;
    // Every other option takes one value (--tls takes two).
    int nValues = szArg == "--tls" ? 2 : 1;
    static const char* const kOptions[] = {
        "--root", "--listen",      "--port",   "--prefix",     "--tls",
        "--user", "--session-ttl", "--log",    "--fault-rate", "--fault-kind",
        "--seed", "--volume-name", "--threads"};
    bool bKnown = false;
    for (const char* szOption : kOptions) bKnown = bKnown || szArg == szOption;
    if (!bKnown) {
      *a_pErrorText = "unknown argument \"" + szArg + "\"";
      return -1;
    }
    if (i + nValues >= a_nArgc) {
      *a_pErrorText =
          hv::format("option %s needs %s", szArg.c_str(), nValues == 2 ? "two values" : "a value");
      return -1;
    }
    std::string szValue = a_pArgv[++i];
    uint32_t nNumber = 0;
    if (szArg == "--root") {
      options.szRoot = szValue;
    } else if (szArg == "--listen") {
      options.szListen = szValue;
    } else if (szArg == "--port") {
      if (ParseU32Strict(szValue, &nNumber) != 0 || nNumber > 65535) {
        *a_pErrorText = "--port needs a number from 0 to 65535, not \"" + szValue + "\"";
        return -1;
      }
      options.nPort = static_cast<uint16_t>(nNumber);
    } else if (szArg == "--prefix") {
      options.szPrefix = szValue;
    } else if (szArg == "--tls") {
      options.szTlsCert = szValue;
      options.szTlsKey = a_pArgv[++i];
    } else if (szArg == "--user") {
      size_t nColon = szValue.find(':');
      if (nColon == std::string::npos || nColon == 0) {
        *a_pErrorText = "--user needs LOGIN:PASSWORD, not \"" + szValue + "\"";
        return -1;
      }
      options.users.push_back(TrialUser{szValue.substr(0, nColon), szValue.substr(nColon + 1)});
    } else if (szArg == "--session-ttl") {
      if (ParseU32Strict(szValue, &nNumber) != 0 || nNumber < 1) {
        *a_pErrorText =
            "--session-ttl needs a number of seconds of 1 or more, not \"" + szValue + "\"";
        return -1;
      }
      options.nSessionTtlSeconds = nNumber;
    } else if (szArg == "--log") {
      options.szLogFile = szValue;
    } else if (szArg == "--fault-rate") {
      double fRate = 0;
      if (ParseDoubleStrict(szValue, &fRate) != 0 || !(fRate >= 0.0 && fRate <= 1.0)) {
        *a_pErrorText = "--fault-rate needs a number from 0 to 1, not \"" + szValue + "\"";
        return -1;
      }
      options.faults.fRate = fRate;
    } else if (szArg == "--fault-kind") {
      if (ParseTrialFaultKind(szValue, &options.faults.nKind) != 0) {
        *a_pErrorText =
            "--fault-kind must be http500, drop, expire or slow, not \"" + szValue + "\"";
        return -1;
      }
      bHasKind = true;
    } else if (szArg == "--seed") {
      if (ParseU64Strict(szValue, &options.faults.nSeed) != 0) {
        *a_pErrorText = "--seed needs a non-negative number, not \"" + szValue + "\"";
        return -1;
      }
    } else if (szArg == "--volume-name") {
      options.szVolumeName = szValue;
    } else if (szArg == "--threads") {
      if (ParseU32Strict(szValue, &nNumber) != 0 || nNumber < 1 || nNumber > 1024) {
        *a_pErrorText = "--threads needs a number from 1 to 1024, not \"" + szValue + "\"";
        return -1;
      }
      options.nThreads = static_cast<int>(nNumber);
    }
  }
  if (options.szRoot.empty()) {
    *a_pErrorText = "--root DIR is required";
    return -1;
  }
  if (options.faults.fRate > 0.0 && !bHasKind) {
    *a_pErrorText = "--fault-rate needs --fault-kind";
    return -1;
  }
  if (options.szVolumeName.find_first_of("\r\n") != std::string::npos) {
    *a_pErrorText = "--volume-name must be a single line";
    return -1;
  }
  *a_pOptions = std::move(options);
  return 0;
}
