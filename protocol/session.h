// The remote-protocol module's life: HttpVesmoInit at start-up (module log,
// output switches, the first login), HttpVesmoLogin (the cookie request and
// the login POST with the password proof), HttpVesmoDeinit at exit.
//
// HttpVesmoInit and HttpVesmoDeinit run on the main thread. HttpVesmoLogin
// runs on the main thread at start-up and on a worker thread when an
// exchange meets an expired session; the transport runs those re-logins one
// at a time.
#pragma once

#include <string>

// The login dialog, set by start-up when a terminal dialog is available.
// Returns 1 when the user confirmed (the values are then in g_VesmoSession),
// 0 when cancelled or when the dialog cannot be shown.
extern int (*g_pfnRunLoginDialog)();

// Initializes the module and logs in (with the dialog unless a_bBatchMode).
// On success the drive letter chosen is stored in *a_pDriveLetter. Returns
// 0, or -1 when the login failed or was cancelled.
[[nodiscard]] int HttpVesmoInit(const std::string& a_szServer, int a_bIsHttps,
                                char* a_pDriveLetter, const std::string& a_szLogin,
                                const std::string& a_szPasswd, const std::string& a_szUserDataPath,
                                int a_bConsoleOutput, int a_bLogFile, int a_bBatchMode,
                                const std::string& a_szVersion);

// Logs in: up to three attempts, each preceded by the dialog when
// a_bShowDialog (or, on the third attempt, after a refused password).
// Returns 1 when logged in, 0 when not.
int HttpVesmoLogin(int a_bShowDialog);

// Closes the module log.
void HttpVesmoDeinit();

// SHA-1 of the UTF-8 text as 40 upper-case hex digits into *a_pOut.
void PasswdEncodeBySHA1(const std::string& a_szText, std::string* a_pOut);

// The login's proof for a password (or its 40-digit hash) and a session text.
std::string LoginProof(const std::string& a_szPasswd, const std::string& a_szSession);

// Shows a message box of the module: on the terminal, or on standard error
// and in the module log.
void ShowModuleMessageBox(const std::string& a_szCaption, const std::string& a_szText,
                          bool a_bError);
