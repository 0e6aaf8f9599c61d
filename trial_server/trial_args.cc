// The command line of vesmo-trial-server.
#include <charconv>
#include <cstring>
#include <string>

#include "base/text.h"
#include "trial_server/trial_query.h"
#include "trial_server/trial_server.h"

namespace {

// Printed for --help or -h; the exit statuses it names are the ones main returns.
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
    "  --fault-kind KIND          http500, http403, drop, lose, expire or slow\n"
    "  --fault-command CMD        faults hit only requests of this command\n"
    "  --seed S                   seed of the fault generator (default 1)\n"
    "  --volume-name NAME         volume name of diskinfo (default Vesmo)\n"
    "  --threads N                answering threads (default 64)\n"
    "  --help                     this text\n"
    "\n"
    "Prints \"listening on http://ADDR:PORT\" when ready; SIGINT or SIGTERM stop it.\n"
    "Exit status: 0 after a stop by signal, 1 when the server cannot start, 2 on a\n"
    "bad argument.\n";

// std::from_chars for an unsigned type takes no sign or blank and fails on overflow; requiring ptr
// to reach the end turns trailing junk such as "12x" into -1 instead of 12.
int ParseU64Strict(const std::string& text, uint64_t* value) {
  if (text.empty()) return -1;
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, *value);
  return result.ec == std::errc() && result.ptr == end ? 0 : -1;
}

// The same strictness for a double; from_chars here also accepts forms such as "nan" or "1e-1", so
// the caller checks the range.
int ParseDoubleStrict(const std::string& text, double* value) {
  if (text.empty()) return -1;
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, *value);
  return result.ec == std::errc() && result.ptr == end ? 0 : -1;
}

}  // namespace

const char* TrialServerUsage() { return kUsage; }

// Returns 1 for --help or -h, -1 with *error_text set, or 0; options begin at the defaults of a
// fresh TrialServerOptions and reach *parsed only on success, so a failure leaves *parsed
// untouched.
int ParseTrialServerArgs(int argc, const char* const* argv, TrialServerOptions* parsed,
                         std::string* error_text) {
  TrialServerOptions options;
  bool has_kind = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Arguments are handled in order: --help ends parsing at once unless an earlier argument has
    // already failed.
    if (arg == "--help" || arg == "-h") return 1;
    // Every other option takes one value (--tls takes two).
    int values = arg == "--tls" ? 2 : 1;
    static const char* const kOptions[] = {
        "--root",          "--listen",      "--port",        "--prefix",     "--tls",
        "--user",          "--session-ttl", "--log",         "--fault-rate", "--fault-kind",
        "--fault-command", "--seed",        "--volume-name", "--threads"};
    bool known = false;
    // Only exact matches count, so a form such as --port=80 is an unknown argument.
    for (const char* option : kOptions) known = known || arg == option;
    if (!known) {
      *error_text = "unknown argument \"" + arg + "\"";
      return -1;
    }
    // Checks that all values exist before any is taken: with argv {prog, --tls, cert} and argc 3,
    // i is 1 and 1 + 2 >= 3, so the missing key is reported instead of read past the end.
    if (i + values >= argc) {
      *error_text =
          hv::format("option %s needs %s", arg.c_str(), values == 2 ? "two values" : "a value");
      return -1;
    }
    std::string value = argv[++i];
    uint32_t number = 0;
    if (arg == "--root") {
      options.root = value;
    } else if (arg == "--listen") {
      options.listen = value;
    } else if (arg == "--port") {
      // ParseU32Strict allows up to 4294967295, so the port range is checked here; 0 asks for a
      // free port.
      if (ParseU32Strict(value, &number) != 0 || number > 65535) {
        *error_text = "--port needs a number from 0 to 65535, not \"" + value + "\"";
        return -1;
      }
      options.port = static_cast<uint16_t>(number);
    } else if (arg == "--prefix") {
      options.prefix = value;
    } else if (arg == "--tls") {
      options.tls_cert = value;
      options.tls_key = argv[++i];
    } else if (arg == "--user") {
      // Splits at the first colon, so the password may hold colons and may be empty: "ann:a:b"
      // gives login "ann" and password "a:b"; only an empty login is refused.
      size_t colon = value.find(':');
      if (colon == std::string::npos || colon == 0) {
        *error_text = "--user needs LOGIN:PASSWORD, not \"" + value + "\"";
        return -1;
      }
      // Each --user adds an account, whereas for a single-valued option a later occurrence
      // replaces an earlier one.
      options.users.push_back(TrialUser{value.substr(0, colon), value.substr(colon + 1)});
    } else if (arg == "--session-ttl") {
      if (ParseU32Strict(value, &number) != 0 || number < 1) {
        *error_text =
            "--session-ttl needs a number of seconds of 1 or more, not \"" + value + "\"";
        return -1;
      }
      options.session_ttl_seconds = number;
    } else if (arg == "--log") {
      options.log_file = value;
    } else if (arg == "--fault-rate") {
      double rate = 0;
      // Written as a negated range test so that a parsed NaN, which fails both comparisons, is
      // refused too.
      if (ParseDoubleStrict(value, &rate) != 0 || !(rate >= 0.0 && rate <= 1.0)) {
        *error_text = "--fault-rate needs a number from 0 to 1, not \"" + value + "\"";
        return -1;
      }
      options.faults.rate = rate;
    } else if (arg == "--fault-kind") {
      if (ParseTrialFaultKind(value, &options.faults.kind) != 0) {
        *error_text =
            "--fault-kind must be http500, http403, drop, lose, expire or slow, not \"" + value + "\"";
        return -1;
      }
      has_kind = true;
    } else if (arg == "--fault-command") {
      options.faults.command = value;
    } else if (arg == "--seed") {
      if (ParseU64Strict(value, &options.faults.seed) != 0) {
        *error_text = "--seed needs a non-negative number, not \"" + value + "\"";
        return -1;
      }
    } else if (arg == "--volume-name") {
      options.volume_name = value;
    } else if (arg == "--threads") {
      if (ParseU32Strict(value, &number) != 0 || number < 1 || number > 1024) {
        *error_text = "--threads needs a number from 1 to 1024, not \"" + value + "\"";
        return -1;
      }
      options.threads = static_cast<int>(number);
    }
  }
  // Checked after the loop because options may come in any order and --root may be missing
  // altogether.
  if (options.root.empty()) {
    *error_text = "--root DIR is required";
    return -1;
  }
  // A rate above zero without --fault-kind is refused; a kind with no rate is accepted.
  if (options.faults.rate > 0.0 && !has_kind) {
    *error_text = "--fault-rate needs --fault-kind";
    return -1;
  }
  if (options.volume_name.find_first_of("\r\n") != std::string::npos) {
    *error_text = "--volume-name must be a single line";
    return -1;
  }
  *parsed = std::move(options);
  return 0;
}
