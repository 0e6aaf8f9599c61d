/*
 * Builds one mount's objects: missing logs are filled in, the members are built in declaration
 * order (each reference points at a member built before it), and the session is given the login
 * data from the settings.
 */
#include "fs/mount.h"

#include <unistd.h>

namespace hv {

// Runs in the initializer list, before session_ and fs_ dereference the logs, so neither ever sees
// a null log.
MountLogs Mount::with_defaults(MountLogs logs) {
  if (!logs.program) logs.program = std::make_unique<Log>();
  if (!logs.protocol) logs.protocol = std::make_unique<Log>();
  return logs;
}

Mount::Mount(const Settings& settings, MountLogs logs, LoginUi* ui, Clock* clock)
    : settings_(settings),
      clock_(clock != nullptr ? *clock : system_clock_),
      logs_(with_defaults(std::move(logs))),
      http_(settings.tls_accept_other_host),
      session_(http_, *logs_.protocol, ui, kProgramVersion),
      remote_(session_, clock_),
      fs_(remote_, settings_, clock_, *logs_.program, ::getuid(), ::getgid()) {
  LoginData data;
  data.server = split_server_address(settings.server_url, settings.use_https);
  data.drive_letter = settings.drive_letter;
  data.login = settings.login;
  data.password = settings.password;
  apply_built_in_account(&data);
  session_.set_login_data(data);
  // Written to the protocol log each time a mount is built with the option set.
  if (settings.tls_accept_other_host) {
    logs_.protocol->error(
        "warning: TLS_ACCEPT_OTHER_HOST=1: a server certificate that names another host is "
        "accepted, so anyone with a certificate for any host could read the login");
  }
}

}  // namespace hv
