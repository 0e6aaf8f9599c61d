#include "base/language.h"

#include <sys/stat.h>

#include <clocale>
#include <cstdlib>

#include "base/env.h"

namespace hv {

namespace {

bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The locale the environment asks for messages, as setlocale() reads it.
std::string wanted_message_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value;
    if (env_var(name, &value) && !value.empty()) return value;
  }
  return {};
}

}  // namespace

void set_up_language(const std::string& fallback_folder) {
  if (std::setlocale(LC_ALL, "") == nullptr) {
    // The locale is not installed (a fresh machine often has only C.UTF-8):
    // the characters are taken as UTF-8, and the messages still follow the
    // language asked for, through LANGUAGE, unless that is set already.
    std::setlocale(LC_ALL, "C.UTF-8");
    std::string wanted = wanted_message_locale();
    std::string language;
    if (wanted != "C" && wanted != "POSIX" && !wanted.starts_with("C.") &&
        !env_var("LANGUAGE", &language)) {
      ::setenv("LANGUAGE", wanted.substr(0, wanted.find_first_of(".@")).c_str(), 1);
    }
  } else if (std::string language; wanted_message_locale().empty() &&
                                   env_var("LANGUAGE", &language) && !language.empty()) {
    // LANGUAGE alone names the language; gettext heeds it only outside the
    // plain C locale.
    std::setlocale(LC_ALL, "C.UTF-8");
  }
  // Numbers in files, queries and logs are written and read the C way.
  std::setlocale(LC_NUMERIC, "C");

  std::string folder;
  std::string program;
  if (!env_var("HOSTVOLUME_LOCALEDIR", &folder) || folder.empty()) {
    if (program_folder(&program) && is_folder(program + "/../share/locale")) {
      folder = program + "/../share/locale";
    } else {
      folder = fallback_folder;
    }
  }
  bindtextdomain(kTextDomain, folder.c_str());
  // Texts are UTF-8 inside the program whatever the terminal's locale.
  bind_textdomain_codeset(kTextDomain, "UTF-8");
}

}  // namespace hv
