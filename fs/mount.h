// Mount: everything one mounted server needs, in one object: the settings,
// the logs, the clock, the HTTP client with its connections and cookies,
// the session, the remote commands and the file system with its caches and
// open files. The FUSE bridge reaches it through its private data; a test
// builds its own, and several live side by side in one process.
//
// Construction and login run on one thread before the mount is served;
// fs() is then used by the bridge's worker threads.
#pragma once

#include <memory>

#include "base/clock.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/status.h"
#include "fs/file_system.h"
#include "http/http_client.h"
#include "remote/remote.h"
#include "remote/session.h"

namespace hv {

inline constexpr const char* kProgramVersion = "1.1.13";

struct MountLogs {
  std::unique_ptr<Log> program;   // hostvolume.log: file system and cache
  std::unique_ptr<Log> protocol;  // httpvesmo.log: the exchanges
};

class Mount {
 public:
  // settings: resolved (temporary and data folder). The login data come
  // from the settings (server, drive letter, login, password). ui may be
  // null; clock null means the system clock. Null logs are replaced by
  // logs that write nothing.
  Mount(const Settings& settings, MountLogs logs, LoginUi* ui, Clock* clock = nullptr);
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  // Logs in (Session::login).
  Status login(bool show_dialog) { return session_.login(show_dialog); }

  const Settings& settings() const { return settings_; }
  Session& session() { return session_; }
  FileSystem& fs() { return fs_; }
  Log& log() { return *logs_.program; }
  Log& protocol_log() { return *logs_.protocol; }

 private:
  static MountLogs with_defaults(MountLogs logs);

  const Settings settings_;
  SystemClock system_clock_;
  Clock& clock_;
  MountLogs logs_;
  HttpClient http_;
  Session session_;
  Remote remote_;
  FileSystem fs_;
};

}  // namespace hv
