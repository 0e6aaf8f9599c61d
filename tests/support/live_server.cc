/*
 * Starts a trial server inside the test process over a fresh root folder and hands tests the
 * settings and mounts that reach it, plus its request log and fault switch. The constructor makes
 * the data and temporary folders, fills the options and starts the server, and the other methods
 * all go through the stored server handle.
 */
#include "tests/support/live_server.h"

#include <chrono>
#include <stdexcept>

#include "base/env.h"

LiveServer::LiveServer(void (*adjust)(TrialServerOptions*)) {
  data_ = home_.Sub("Vesmo");
  hv::make_folder_tree(data_);
  hv::make_folder_tree(home_.Sub("tmp"));
  TrialServerOptions options;
  options.root = root_.Path();
  options.users = {{"alice", "wonder land"}, {"sampleuser", "Tk4rW9pLz"}};
  // The server's time is steady-clock seconds plus clock_offset_, so advance_clock moves session
  // expiry forward without any real waiting.
  options.now_seconds = [this] {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count();
    return static_cast<int64_t>(now) + clock_offset_.load();
  };
  // adjust runs after every default is set, so it can override any of them, including root and
  // users.
  if (adjust != nullptr) adjust(&options);
  std::string error;
  if (TrialServerStart(options, &server_, &error) != 0) {
    throw std::runtime_error("trial server: " + error);
  }
}

std::string LiveServer::address() const {
  return "127.0.0.1:" + std::to_string(TrialServerPort(server_.get()));
}

hv::Settings LiveServer::settings(const std::string& login, const std::string& password) const {
  hv::Settings settings;
  settings.server_url = address();
  settings.use_https = false;
  settings.debug = false;
  settings.login = login;
  settings.password = password;
  settings.data_folder = data_;
  settings.temp_folder = home_.Sub("tmp");
  return settings;
}

std::unique_ptr<hv::Mount> LiveServer::mount(const hv::Settings& settings, hv::Clock* clock,
                                             hv::LoginUi* ui) {
  return std::make_unique<hv::Mount>(settings, hv::MountLogs{}, ui, clock);
}

int LiveServer::count(const std::string& cmd, const std::string& outcome) {
  int n = 0;
  for (const TrialLogRecord& record : log()) {
    // An empty outcome matches every record, so count("list") totals all list requests.
    if (record.cmd == cmd && (outcome.empty() || record.outcome == outcome)) ++n;
  }
  return n;
}

void LiveServer::set_faults(TrialFaultKind kind, double rate) {
  TrialFaults faults;
  faults.kind = kind;
  // kNone forces the rate to 0 whatever rate was passed.
  faults.rate = kind == TrialFaultKind::kNone ? 0.0 : rate;
  TrialServerSetFaults(server_.get(), faults);
}
