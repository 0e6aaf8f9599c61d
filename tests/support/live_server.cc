#include "tests/support/live_server.h"

#include <chrono>
#include <stdexcept>

#include "platform/env.h"
#include "protocol/session.h"
#include "startup/diag.h"
#include "startup/settings.h"
#include "transport/transport.h"
#include "transport/vesmo_session.h"

LiveServer::LiveServer(void (*a_fnAdjust)(TrialServerOptions*)) {
  m_szData = m_home.Sub("Vesmo");
  MakeFolderTree(m_szData);
  TrialServerOptions options;
  options.szRoot = m_root.Path();
  options.users = {{"alice", "wonder land"}, {"sampleuser", "Tk4rW9pLz"}};
  options.fnNowSeconds = [this] {
    auto nNow = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
    return static_cast<int64_t>(nNow) + m_nClockOffset.load();
  };
  if (a_fnAdjust != nullptr) a_fnAdjust(&options);
  std::string szError;
  if (TrialServerStart(options, &m_pServer, &szError) != 0) {
    throw std::runtime_error("trial server: " + szError);
  }
}

LiveServer::~LiveServer() {
  g_VesmoSession.pfnRelogin = nullptr;
  HttpVesmoDeinit();
  InetResetConnections();
}

std::string LiveServer::Address() const {
  return "127.0.0.1:" + std::to_string(TrialServerPort(m_pServer.get()));
}

int LiveServer::Login(const std::string& a_szLogin, const std::string& a_szPassword,
                      int a_bHttps) {
  g_Settings.DEBUG_MODE = 0;
  g_Settings.USERDATA_FILE_PATH = m_szData;
  char cDrive = 'u';
  return HttpVesmoInit(Address(), a_bHttps, &cDrive, a_szLogin, a_szPassword, m_szData, 0, 0, 1,
                       "1.1.13");
}

int LiveServer::Count(const std::string& a_szCmd, const std::string& a_szOutcome) {
  int nCount = 0;
  for (const TrialLogRecord& record : Log()) {
    if (record.szCmd == a_szCmd && (a_szOutcome.empty() || record.szOutcome == a_szOutcome)) {
      ++nCount;
    }
  }
  return nCount;
}
