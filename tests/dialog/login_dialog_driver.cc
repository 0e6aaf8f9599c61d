// Runs the login dialog once on the terminal it is started on and writes
// what it returned and the values it left in g_VesmoSession to a file, for
// the end-to-end test that types into it.
//
//   login_dialog_driver <data folder> <result file>
//
// The starting values come from DRIVER_SERVER, DRIVER_SERVER_PATH,
// DRIVER_DRIVE, DRIVER_LOGIN and DRIVER_PASSWD.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dialog/login_dialog.h"
#include "protocol/session.h"
#include "startup/diag.h"
#include "startup/settings.h"
#include "startup/text_util.h"
#include "tests/support/test_support.h"
#include "transport/vesmo_session.h"

namespace {
std::string Env(const char* a_szName, const char* a_szDefault) {
  const char* szValue = std::getenv(a_szName);
  return szValue != nullptr ? szValue : a_szDefault;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <data folder> <result file>\n", argv[0]);
    return 2;
  }
  g_Settings.USERDATA_FILE_PATH = argv[1];
  VesmoSession& s = g_VesmoSession;
  s.szUserDataPath = argv[1];
  s.szVersion = "1.1.13";
  s.szServer = Env("DRIVER_SERVER", "start.example.org");
  s.szServerPath = Env("DRIVER_SERVER_PATH", "");
  s.wDriveLetter = Env("DRIVER_DRIVE", "u")[0];
  s.szLogin = Env("DRIVER_LOGIN", "");
  s.szPasswd = Env("DRIVER_PASSWD", "");
  g_nOutputFlags = kOutErrorsToStderr;

  InstallLoginDialog();
  int nResult = g_pfnRunLoginDialog();

  std::string szOut = FormatText("RESULT=%d\n", nResult);
  szOut += "SERVER=" + s.szServer + "\n";
  szOut += "SERVERPATH=" + s.szServerPath + "\n";
  szOut += FormatText("DRIVE=%c\n", s.wDriveLetter);
  szOut += "LOGIN=" + s.szLogin + "\n";
  szOut += "PASSWD=" + s.szPasswd + "\n";
  std::string szTemp = std::string(argv[2]) + ".part";
  WriteFileText(szTemp, szOut);
  std::rename(szTemp.c_str(), argv[2]);
  std::printf("dialog finished: %d\n", nResult);
  return 0;
}
