// The user's language: texts a user reads go through tr(), which looks them
// up in the message catalogue of the user's language (GNU gettext, domain
// "hostvolume") and falls back to the English text given. Developer
// diagnostics (the Log) are never translated.
//
// set_up_language() runs once at the start of main, before any thread
// exists; tr() may then be called from any thread.
#pragma once

#include <libintl.h>

#include <string>

namespace hv {

inline constexpr char kTextDomain[] = "hostvolume";

// The text in the user's language (UTF-8), or text itself.
inline const char* tr(const char* text) { return dgettext(kTextDomain, text); }

// Marks a text for the catalogue where it stands in a table; the table's
// user translates it with tr() when it is shown.
#define HV_N_(text) text

// Takes the locale from the environment (LC_ALL, LC_MESSAGES, LANG; LANGUAGE
// picks the messages' language), and binds the catalogue from
// $HOSTVOLUME_LOCALEDIR, else <program folder>/../share/locale when the
// program runs from a build or an installation there, else fallback_folder.
// A Czech locale that is named but not installed on the machine still
// chooses Czech messages. Numbers keep the C format throughout.
void set_up_language(const std::string& fallback_folder);

}  // namespace hv
