// The login dialog on the terminal: a full-screen form titled "Vesmo Login"
// with the profile chooser, server, drive letter, login and password, the
// buttons OK, Cancel, Save profile and Delete profile, the registration link
// and the version line, all in the user's language.
//
// run_login_dialog() owns the terminal while it runs and always gives it
// back as it found it; the caller makes sure only one dialog runs at a
// time. While the form is shown, what the program writes to standard error
// is held back and written out after the form has closed, so it cannot
// scribble over it; and the character type of the C locale follows the
// user's (UTF-8) locale until the form closes, then is set back.
#pragma once

#include <string>

#include "base/log.h"
#include "remote/session.h"

namespace hv {

// Shows the dialog over *data, with the profiles of data_folder. Returns
// true when the user pressed OK (*data then holds the values), false when
// the user cancelled (Cancel, Esc, Ctrl-C) or the dialog could not be shown
// (no terminal; the reason goes to the log).
bool run_login_dialog(LoginData* data, const std::string& data_folder, const std::string& version,
                      Log& log);

}  // namespace hv
