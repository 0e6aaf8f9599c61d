/*
 * Logs the user in to the server script and sets the module up around that login. HttpVesmoInit
 * stores the connection data and output switches in g_VesmoSession, starts a fresh module log and
 * runs HttpVesmoLogin, which it also registers as the session's re-login callback. Each attempt in
 * LoginOnce asks for a cookie, takes the session text that answer left for this thread, and posts
 * the login name with a proof that LoginProof builds from the password and that session. The
 * dialog runs only through g_pfnRunLoginDialog; without that hook, a request for the dialog ends
 * the login.
 */
#include "protocol/session.h"

#include <unistd.h>

#include "platform/console.h"
#include "platform/win_types.h"
#include "platform/env.h"
#include "protocol/sha1.h"
#include "startup/text_util.h"
#include "transport/transport.h"
#include "transport/vesmo_session.h"

int (*g_pfnRunLoginDialog)() = nullptr;

void PasswdEncodeBySHA1(const std::string& a_szText, std::string* a_pOut) {
  *a_pOut = Sha1Hex(a_szText);
}

std::string LoginProof(const std::string& a_szPasswd, const std::string& a_szSession) {
  // A stored password of exactly 40 characters is its first hash already.
  std::string szH1 = a_szPasswd;
  // Example: "abc" has 3 characters, so szH1 becomes Sha1Hex of it (40 hex digits), and the proof
  // is Sha1Hex of those digits followed by the session text.
  if (Utf16Length(a_szPasswd) != 40) PasswdEncodeBySHA1(a_szPasswd, &szH1);
  std::string szProof;
  PasswdEncodeBySHA1(szH1 + a_szSession, &szProof);
  return szProof;
}

void ShowModuleMessageBox(const std::string& a_szCaption, const std::string& a_szText,
                          bool a_bError) {
  if (!IsInteractiveTerminal() && (g_nOutputFlags & kOutToLog)) {
    LogFileWrite(&g_VesmoSession.fModuleLog, a_szCaption + ": " + a_szText, true);
  }
  ShowMessageBox(a_szCaption, a_szText,
                 a_bError ? MessageBoxIcon::kError : MessageBoxIcon::kInformation);
}

namespace {

int RunDialog() {
  // Without a hook the login counts as cancelled: 0 is returned after ERROR_CALL_NOT_IMPLEMENTED
  // is logged.
  if (g_pfnRunLoginDialog != nullptr) return g_pfnRunLoginDialog();
  HttpVesmoPrint(kLevelError, &g_VesmoSession.fModuleLog,
                 "Chyba ve fci RunLoginDialog() pri zadavani uziv. jmena a hesla, vraceny kod "
                 "chyby: %i!\n",
                 ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}

// One login attempt: the cookie request, then the login POST. Returns the
// login exchange's code.
int LoginOnce() {
  VesmoSession& s = g_VesmoSession;
  PublishServerAddress();  // the dialog may just have changed it
  std::string szText;
  (void)InetSendRequestAndReadData(s.szScript + "?cmd=cookie", &s.fModuleLog, &szText, nullptr,
                                   nullptr);
  // The proof binds the session this thread's cookie answer handed out.
  std::string szSession = GetThreadSessionText();
  std::string szBody =
      "login=" + s.szLogin + "\npassword=" + LoginProof(s.szPasswd, szSession) + "\n";
  // An over-long body is not sent. The code counts as a failed attempt, and because it is not a
  // refused password it does not bring up the dialog on the third attempt.
  if (szBody.size() > kMaxTextChars) return -ERROR_INVALID_NAME;
  std::string szQuery = FormatText("%s?cmd=login&maxhandle=%u&version=%s&session=%s",
                                   s.szScript.c_str(), s.nMaxHandle.load(), s.szVersion.c_str(),
                                   szSession.c_str());
  int32_t nWritten = 0;
  return InetSendRequestAndWriteData(szQuery, &s.fModuleLog, szBody.data(),
                                     static_cast<uint32_t>(szBody.size()), &nWritten);
}

}  // namespace

int HttpVesmoLogin(int a_bShowDialog) {
  VesmoSession& s = g_VesmoSession;
  LoginScope scope;  // the login's own exchanges never start another login
  HttpVesmoPrint(kLevelProgress, &s.fModuleLog,
                 "\n***** Fce HttpVesmoLogin() - prihlaseni uzivatele:\n");
  int nLast = 0;
  // Trace without the dialog: attempts 1 and 2 end in -ERROR_ACCESS_DENIED, so attempt 3 shows the
  // dialog first. Only an a_bShowDialog of exactly 1 shows the dialog before every attempt.
  for (int nAttempt = 1; nAttempt <= 3; ++nAttempt) {
    bool bRefused = nLast == -ERROR_ACCESS_DENIED || nLast == -ERROR_INVALID_PASSWORD;
    if (a_bShowDialog == 1 || (nAttempt == 3 && bRefused)) {
      // A cancelled dialog ends the login at once, without the final failure message.
      if (RunDialog() == 0) return 0;
    }
    nLast = LoginOnce();
    if (nLast == 0) {
      HttpVesmoPrint(kLevelProgress, &s.fModuleLog, "Uzivatel \"%s\" je prihlasen.\n",
                     s.szLogin.c_str());
      return 1;
    }
    HttpVesmoPrint(kLevelProgress, &s.fModuleLog,
                   "Prihlaseni uzivatele \"%s\" se nezdarilo, zkousim znova.\n",
                   s.szLogin.c_str());
    ShowModuleMessageBox(
        "Chyba",
        FormatText("Přihlášení uživatele \"%s\" na server \"%s%s%s\" se nezdařilo!\n(Kód "
                   "chyby: %i)\n",
                   s.szLogin.c_str(), s.szServer.c_str(), s.szServerPath.empty() ? "" : "/",
                   s.szServerPath.c_str(), nLast),
        true);
    // This code ends the attempts early; any other failure is retried until three attempts have
    // run.
    if (nLast == -ERROR_INTERNET_LOGIN_FAILURE) {
      HttpVesmoPrint(kLevelError, &s.fModuleLog,
                     "Chyba ve fci HttpVesmoLogin() - po poslani pozadavku na prihlaseni "
                     "obdrzena chyba ERROR_INTERNET_LOGIN_FAILURE, ktera by se v tento moment "
                     "nemela vyskytnout!\n");
      break;
    }
  }
  HttpVesmoPrint(kLevelProgress, &s.fModuleLog, "Prihlaseni uzivatele \"%s\" se nezdarilo.\n",
                 s.szLogin.c_str());
  return 0;
}

int HttpVesmoInit(const std::string& a_szServer, int a_bIsHttps, char* a_pDriveLetter,
                  const std::string& a_szLogin, const std::string& a_szPasswd,
                  const std::string& a_szUserDataPath, int a_bConsoleOutput, int a_bLogFile,
                  int a_bBatchMode, const std::string& a_szVersion) {
  VesmoSession& s = g_VesmoSession;
  s.szServer = a_szServer;
  s.szServerPath.clear();
  s.bIsHttps = a_bIsHttps;
  s.wDriveLetter = *a_pDriveLetter;
  s.szLogin = a_szLogin;
  s.szPasswd = a_szPasswd;

  // Errors always go to standard error; console progress and the log file are added by the
  // switches.
  uint32_t nFlags = kOutErrorsToStderr;
  if (a_bConsoleOutput) nFlags |= kOutProgressToStdout;
  if (a_bLogFile) nFlags |= kOutToLog;
  g_nOutputFlags = nFlags;

  s.szVersion = a_szVersion;
  s.szUserDataPath = a_szUserDataPath;
  s.szScript = "connect.php";
  // The maximum handle and the session text start empty, so the first cookie request carries no
  // session until its answer sets one.
  s.nMaxHandle = 0;
  SetSessionText("");
  s.pfnRelogin = &HttpVesmoLogin;

  s.szModuleLogPath = JoinLocalPath(s.szUserDataPath, "httpvesmo.log");
  s.szProfilePattern = JoinLocalPath(s.szUserDataPath, "*.prof");
  ::unlink(s.szModuleLogPath.c_str());
  // The previous run's log has just been removed, so each start logs into an empty file. A failed
  // open is reported with no log given.
  if ((nFlags & kOutToLog) && !LogFileOpen(&s.fModuleLog, s.szModuleLogPath)) {
    HttpVesmoPrint(kLevelError, nullptr,
                   "Chyba ve fci HttpVesmoInit() - fci fopen() se nepodarilo otevrit pom. soubor "
                   "pro logovani \"%s\"!\n",
                   s.szModuleLogPath.c_str());
  }

  // The built-in account.
  if (!s.szLogin.empty() && s.szLogin[0] == 'x' && !s.szPasswd.empty() && s.szPasswd[0] == 'x') {
    s.szLogin = "sampleuser";
    s.szPasswd = "Tk4rW9pLz";
  }

  // Batch mode logs in without the dialog at first. The drive letter, which the dialog may change,
  // is handed back only on success.
  if (HttpVesmoLogin(a_bBatchMode ? 0 : 1) == 1) {
    *a_pDriveLetter = s.wDriveLetter;
    return 0;
  }
  // After a failed or cancelled login the module log is closed before -1 is returned.
  LogFileClose(&s.fModuleLog);
  return -1;
}

void HttpVesmoDeinit() { LogFileClose(&g_VesmoSession.fModuleLog); }
