// Runs the login dialog once on the terminal it is started on and writes
// what it returned and the login data it left to a file, for the end-to-end
// test that types into it.
//
//   login_dialog_driver <data folder> <result file>
//
// The starting values come from DRIVER_SERVER, DRIVER_SERVER_FOLDER,
// DRIVER_HTTPS, DRIVER_DRIVE, DRIVER_LOGIN and DRIVER_PASSWD. When
// DRIVER_STDERR_FILE names a file, a helper thread waits for it to appear
// while the dialog runs, writes its text to standard error through the log
// and then creates "<file>.written": the test checks that the text stays
// off the dialog and is written out once it has closed.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/language.h"
#include "base/log.h"
#include "base/text.h"
#include "dialog/login_dialog.h"
#include "remote/session.h"
#include "tests/support/test_support.h"

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <data folder> <result file>\n", argv[0]);
    return 2;
  }
  // The language from the environment, as the program takes it; the
  // character type then starts as C, so the test sees the dialog change it
  // for the form and set it back.
  hv::set_up_language(HV_BUILD_LOCALE_DIR);
  std::setlocale(LC_CTYPE, "C");
  const std::string folder = argv[1];
  const std::string result_file = argv[2];

  hv::LoginData data;
  data.server.host = env_or("DRIVER_SERVER", "start.example.org");
  data.server.folder = env_or("DRIVER_SERVER_FOLDER", "");
  data.server.https = env_or("DRIVER_HTTPS", "1") != "0";
  data.drive_letter = env_or("DRIVER_DRIVE", "u")[0];
  data.login = env_or("DRIVER_LOGIN", "");
  data.password = env_or("DRIVER_PASSWD", "");

  hv::Log log;
  log.configure(hv::LogLevel::kError, hv::LogLevel::kNone);

  std::atomic<bool> finished{false};
  std::thread writer;
  const std::string stderr_file = env_or("DRIVER_STDERR_FILE", "");
  if (!stderr_file.empty()) {
    writer = std::thread([&] {
      while (!finished) {
        std::string text = ReadFileText(stderr_file);
        if (!text.empty()) {
          log.write(hv::LogLevel::kError, text);
          WriteFileText(stderr_file + ".written", "1\n");
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }

  bool confirmed = hv::run_login_dialog(&data, folder, "1.1.13", log);
  finished = true;
  if (writer.joinable()) writer.join();

  std::string out = hv::format("RESULT=%d\n", confirmed ? 1 : 0);
  out += "SERVER=" + data.server.host + "\n";
  out += "SERVERFOLDER=" + data.server.folder + "\n";
  out += hv::format("HTTPS=%d\n", data.server.https ? 1 : 0);
  out += hv::format("DRIVE=%c\n", data.drive_letter);
  out += "LOGIN=" + data.login + "\n";
  out += "PASSWD=" + data.password + "\n";
  // Written whole under another name first: the test reads it as soon as
  // it appears.
  const std::string part = result_file + ".part";
  WriteFileText(part, out);
  std::rename(part.c_str(), result_file.c_str());
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  std::printf("dialog finished: %d, character type: %s\n", confirmed ? 1 : 0,
              ctype != nullptr ? ctype : "(none)");
  return 0;
}
