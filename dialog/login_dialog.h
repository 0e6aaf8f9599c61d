// The login dialog on the terminal: a full-screen form titled "Vesmo Login"
// with the profile chooser, server, drive letter, login and password, the
// buttons OK, Zrušit, Uložit profil and Smazat profil, the registration link
// and the version line.
//
// RunLoginDialog runs on the thread that logs in (the main thread at
// start-up, or the one worker doing a re-login; the transport runs re-logins
// one at a time, and the dialog takes a lock of its own as well). It owns the
// terminal while it runs and always gives it back as it found it. While the
// form is shown, what the program writes to standard error is held back and
// written out after the form has closed, so it cannot scribble over it; and
// the character type of the C locale follows the user's (UTF-8) locale until
// the form closes, then is set back.
#pragma once

// Shows the dialog. Returns 1 when the user pressed OK (the values are then
// in g_VesmoSession), 0 when the user cancelled (Zrušit, Esc, Ctrl-C) or the
// dialog could not be shown (no terminal; the reason is printed through
// HttpVesmoPrint).
int RunLoginDialog();

// Makes the login use this dialog (sets g_pfnRunLoginDialog).
void InstallLoginDialog();
