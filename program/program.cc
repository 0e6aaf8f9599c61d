/*
 * Runs the program from the command line to its exit code. run_program parses the line and handles
 * help and version. Then start() fills a Startup record in a fixed order: run stamp, data folder,
 * logs, hostvolume.ini, the profile and the command line's own values, and, for runs without the
 * dialog, the mount point and the login. A Mount then takes over the settings and the logs and
 * logs in through a TerminalLoginUi. serve() runs the file system until it is unmounted, and
 * shut_down reports files whose changes were not sent and removes the per-run folder.
 */
#include "program/program.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/env.h"
#include "base/language.h"
#include "base/log.h"
#include "base/mount_point.h"
#include "base/profile.h"
#include "base/settings.h"
#include "base/text.h"
#include "dialog/login_logic.h"
#include "fs/mount.h"
#include "fuse/bridge.h"
#include "program/command_line.h"
#include "program/console.h"
#include "program/default_ini.h"
#include "program/error_words.h"
#include "program/mount_point_check.h"
#include "program/password_input.h"
#include "program/unmount_script.h"

#ifndef HV_INSTALLED_LOCALE_DIR
// Used only when the build does not define its own locale folder.
#define HV_INSTALLED_LOCALE_DIR "/usr/share/locale"
#endif

namespace hv {

namespace {

constexpr const char* kServiceAddress = "https://vesmo.example.org";

// What the start-up found out before the mount is built.
struct Startup {
  CommandLine line;
  // Taken once at the start, so the per-run folder and every later use share the same name.
  std::string run_stamp;  // "%lld" of the calendar time at start
  // Set by resolve_temp_folder; it tells the failure paths in run_program whether there is a
  // per-run folder to remove.
  bool run_folder_made = false;
  Settings settings;
  // Created in start() and moved into the Mount in run_program; after that the logs are reached
  // only through mount.log() and the protocol reference taken before the move.
  MountLogs logs;
  // Set in start() for runs without the dialog; for dialog runs it is set after the login, from
  // the drive letter.
  std::string mount_point;  // "" until known (the dialog chooses the letter)
};

// A failed step: the message for the user and the exit code.
struct Failure {
  std::string text;
  // Starts as the start-up failure code; only a failed mount point check in start() changes it to
  // kExitMountFailed.
  int exit_code = kExitInitFailed;
};

void print_version() {
  std::printf(tr("hostvolume, version %s, (c) hostvolume developers 2026\n"
                 "(mounts the document store of the Vesmo system %s)\n"),
              kProgramVersion, kServiceAddress);
}

// The diagnostics on the terminal only with -d; in the files as DEBUG_MODE
// says.
void configure_logs(Startup* startup) {
  // Called once in start() before the ini file is read, with the default settings, and again after
  // the file has set DEBUG_MODE.
  const bool terminal = startup->line.debug;
  const bool files = startup->settings.debug;
  startup->logs.program->configure(terminal ? LogLevel::kDebug : LogLevel::kNone,
                                   files ? LogLevel::kDebug : LogLevel::kNone);
  startup->logs.protocol->configure(terminal ? LogLevel::kDebug : LogLevel::kNone,
                                    files ? LogLevel::kDebug : LogLevel::kNone);
}

// Reads hostvolume.ini, or writes the commented default file when there is
// none (the defaults then hold).
bool read_ini_file(const std::string& path, Startup* startup, Failure* failure) {
  Settings* settings = &startup->settings;
  Log& log = *startup->logs.program;
  std::string text;
  // When the file cannot be read, the default text is written in its place and the settings keep
  // their defaults; configure_logs is not called again on this path.
  if (!read_whole_file(path, &text)) {
    if (write_whole_file(path, default_ini_file_text())) {
      log.info("wrote the default settings file \"%s\"", path.c_str());
      return true;
    }
    failure->text = format(tr("cannot write the settings file \"%s\"; check that the folder "
                              "is yours and the disk is not full"),
                           path.c_str());
    return false;
  }
  log.info("reading the settings file \"%s\"", path.c_str());
  uint64_t status = apply_ini_text(text, settings);
  // From here on the file's DEBUG_MODE decides.
  configure_logs(startup);
  // Any status other than kAllIniKeysRead is only logged, with 15 digits, and the run goes on.
  if (status == kAllIniKeysRead) {
    log.info("settings file \"%s\": every key read", path.c_str());
  } else {
    log.info("settings file \"%s\": not every key read once (status %015llu)", path.c_str(),
             static_cast<unsigned long long>(status));
  }
  return true;
}

// The profile's values replace those of the settings file.
bool read_profile_into(const Startup& startup, Settings* settings, Failure* failure) {
  const std::string& folder = settings->data_folder;
  const std::string& name = startup.line.profile;
  // A profile given as a path is joined to the data folder as it stands; otherwise profile_path
  // builds the file's path from the name.
  std::string path = startup.line.profile_as_given ? join_path(folder, name)
                                                   : profile_path(folder, name);
  Profile profile;
  uint64_t status = 0;
  if (!read_profile(path, &profile, &status)) {
    failure->text = format(tr("The user profile file \"%s\" does not exist!"), path.c_str()) +
                    "\n" +
                    format(tr("Profiles are looked for in %s; save one in the login dialog "
                              "(hostvolume without arguments) or write NAME.prof there."),
                           folder.c_str());
    return false;
  }
  // Only a warning: it goes to stderr and to the log as an error, and the profile is still used.
  if (readable_by_others(path)) {
    std::string warning = format(
        tr("warning: the profile \"%s\" can be read by other users; its password hash logs in "
           "as the password does (chmod 600 it)\n"),
        path.c_str());
    std::fputs(warning.c_str(), stderr);
    startup.logs.program->write(LogLevel::kError, warning);
  }
  // Only non-empty profile values and a nonzero drive letter replace those of the settings file;
  // an empty field keeps the ini value.
  if (!profile.server.empty()) settings->server_url = profile.server;
  if (profile.drive_letter != 0) settings->drive_letter = profile.drive_letter;
  if (!profile.login.empty()) settings->login = profile.login;
  if (!profile.password.empty()) settings->password = profile.password;
  return true;
}

// The per-run folder for the buffer files: "TEMP" means the user's temporary
// folder with "Vesmo" inside; any other folder gets the stamp folder directly.
void resolve_temp_folder(Startup* startup) {
  std::string& folder = startup->settings.temp_folder;
  // Example: "TEMP" with a temporary folder "/tmp" gives "/tmp/Vesmo/STAMP"; a folder "/data/buf"
  // gives "/data/buf/STAMP".
  const bool user_temp = folder == "TEMP";
  std::string temp = temp_folder();
  if (user_temp) folder = join_path(temp, "Vesmo");
  make_folder_tree(folder);
  std::string run = join_path(folder, startup->run_stamp);
  // The result of make_folder_tree is ignored; only making the stamp folder decides
  // run_folder_made.
  startup->run_folder_made = make_folder(run);
  // A temporary folder shared by all users (/tmp) may hold another user's
  // "Vesmo", which this user cannot write into: then a folder of its own.
  std::string user;
  // The fallback is tried only for "TEMP". When a configured folder fails, run_folder_made stays
  // false, and temp_folder still names the stamp folder.
  if (!startup->run_folder_made && user_temp && user_name_of(::geteuid(), &user)) {
    std::string own = join_path(temp, "Vesmo-" + user);
    make_folder(own);
    run = join_path(own, startup->run_stamp);
    startup->run_folder_made = make_folder(run);
  }
  // From here on temp_folder names the per-run folder itself, which shut_down and the failure
  // paths remove.
  folder = run;
}

void log_summary(const Startup& startup, Log& log) {
  const Settings& s = startup.settings;
  std::string t = format(tr("\nProgram start-up went fine...\nhostvolume version: %s\n"),
                         kProgramVersion);
  t += format("VESMO_URL: %s, VESMO_IS_HTTPS: %i\n", s.server_url.c_str(), s.use_https ? 1 : 0);
  t += format("DRIVE_LETTER: %c, THREAD_COUNT: %i\n", s.drive_letter, s.thread_count);
  t += format(tr("BLOCKSIZE_FOR_OPTIMIZ_RD: %u B (automatic: %i)\n"), s.read_block_size,
              s.tune_read_blocks ? 1 : 0);
  t += format(tr("BLOCKSIZE_FOR_OPTIMIZ_WR: %u B (automatic: %i)\n"), s.write_block_size,
              s.tune_write_blocks ? 1 : 0);
  t += format("MIN_TIME_FOR_BLOCK_OPTIMIZ_RD: %u, MAX_TIME_FOR_BLOCK_OPTIMIZ_RD: %u\n",
              s.min_read_seconds, s.max_read_seconds);
  t += format("MIN_TIME_FOR_BLOCK_OPTIMIZ_WR: %u, MAX_TIME_FOR_BLOCK_OPTIMIZ_WR: %u\n",
              s.min_write_seconds, s.max_write_seconds);
  t += format(tr("FILE_NAME_LIVE_TIME: %d sec\n"), s.cache_lifetime);
  t += format("DEBUG_MODE: %i, MAKE_LOG_FILE: %i, HIDE_CONSOLE_WIN: %i\n", s.debug ? 1 : 0,
              s.make_log_file ? 1 : 0, s.hide_console ? 1 : 0);
  // The password itself never reaches a log.
  t += format("VESMO_LOGIN: %s, VESMO_PASSWD: %s\n", s.login.c_str(),
              s.password.empty() ? "" : "********");
  t += format("TEMP_FILE_PATH: %s\n", s.temp_folder.c_str());
  t += format("USERDATA_FILE_PATH: %s\n", s.data_folder.c_str());
  t += format(tr("Batch start (without the login dialog): %i\n"),
              startup.line.uses_dialog() ? 0 : 1);
  t += format(tr("Mount point: %s\n"), startup.mount_point.c_str());
  log.write(LogLevel::kInfo, t);
}

// The login name and the password of a run without the dialog: from the
// command line, a password file, standard input, the profile, or asked on
// the terminal.
bool complete_login(Startup* startup, Failure* failure) {
  Settings& s = startup->settings;
  const CommandLine& line = startup->line;
  ServerAddress address = split_server_address(s.server_url, s.use_https);
  // A missing login name is asked on the terminal with echo on; failing to ask, or an empty
  // answer, ends the start-up.
  if (s.login.empty()) {
    std::string login;
    if (!ask_on_terminal(format(tr("Login for %s: "), address_with_scheme(address).c_str()), true,
                         &login) ||
        login.empty()) {
      failure->text = format(tr("no login name for %s: give it as LOGIN@SERVER, with -o "
                                "login=LOGIN, or in a profile"),
                             address_with_scheme(address).c_str());
      return false;
    }
    s.login = login;
  }
  // Password sources in order: password file, standard input, a password already in the settings
  // (profile or ini), then the terminal without echo. The first two replace any password from the
  // profile.
  if (!line.password_file.empty()) {
    return read_password_file(line.password_file, &s.password, &failure->text);
  }
  if (line.password_stdin) return read_password_stdin(&s.password, &failure->text);
  if (!s.password.empty()) return true;
  std::string account = s.login + "@" + address_text(address);
  if (!ask_on_terminal(format(tr("Password for %s: "), account.c_str()), false, &s.password)) {
    failure->text = format(tr("no password for %s and no terminal to ask on: use -o "
                              "password_file=PATH, -o password_stdin, or a profile"),
                           account.c_str());
    return false;
  }
  return true;
}

// Start-up up to the login, in its fixed order. False when it failed
// (*failure says why).
bool start(Startup* startup, Failure* failure) {
  // Taken first, so the log and every later step see the same stamp.
  startup->run_stamp = format("%lld", static_cast<long long>(SystemClock().now()));
  Settings& settings = startup->settings;
  const CommandLine& line = startup->line;
  std::string app_data;
  // Without an app data folder, data_folder keeps the value Settings starts with.
  if (app_data_folder(&app_data)) {
    settings.data_folder = join_path(app_data, "Vesmo");
    make_folder_tree(settings.data_folder);
  }
  const std::string& data = settings.data_folder;

  startup->logs.program = std::make_unique<Log>();
  startup->logs.protocol = std::make_unique<Log>();
  // Configured here from -d and the default settings; read_ini_file configures the logs again once
  // DEBUG_MODE is known.
  configure_logs(startup);
  Log& log = *startup->logs.program;
  std::string log_path = join_path(data, "hostvolume.log");
  if (!log.open_file(log_path)) {
    failure->text = format(tr("cannot write the log file \"%s\"; check that the folder is "
                              "yours and the disk is not full"),
                           log_path.c_str());
    return false;
  }
  log.info("hostvolume %s starts", kProgramVersion);
  // The order sets precedence: the ini file, then the profile, then the command line. Example: a
  // profile's server is replaced by one given on the command line.
  if (!read_ini_file(join_path(data, "hostvolume.ini"), startup, failure)) return false;
  if (!line.profile.empty()) {
    log.info("profile \"%s\"", line.profile.c_str());
    if (!read_profile_into(*startup, &settings, failure)) return false;
  }
  if (!line.server.empty()) settings.server_url = line.server;
  if (!line.login.empty()) settings.login = line.login;
  if (line.cache_timeout) settings.cache_lifetime = *line.cache_timeout;
  if (line.threads) settings.thread_count = *line.threads;
  // Called after every source has set its values.
  apply_automatic_block_sizes(&settings);

  // For a dialog run these checks are skipped here; run_program checks the mount point once the
  // login has given the drive letter.
  if (!line.uses_dialog()) {
    if (settings.server_url.empty()) {
      failure->text = format(tr("the profile \"%s\" names no server (VESMO_URL); give the "
                                "server on the command line"),
                             line.profile.c_str());
      return false;
    }
    // Without a mount point on the command line, the drive letter's folder is used, and only that
    // folder may be created when it is missing.
    startup->mount_point =
        line.mount_point.empty() ? mount_point_for_drive(settings.drive_letter) : line.mount_point;
    if (!check_mount_point(startup->mount_point, line.mount_point.empty(), &failure->text)) {
      failure->exit_code = kExitMountFailed;
      return false;
    }
    if (!complete_login(startup, failure)) return false;
  }
  // Runs after the checks above, so a start-up that fails there has made no per-run folder.
  resolve_temp_folder(startup);

  std::string user;
  if (!user_name_of(::geteuid(), &user)) {
    failure->text = tr("the user database does not know this user");
    return false;
  }

  Log& protocol = *startup->logs.protocol;
  std::string protocol_path = join_path(data, "httpvesmo.log");
  ::unlink(protocol_path.c_str());
  if (settings.debug && !protocol.open_file(protocol_path)) {
    protocol.error("cannot create the protocol log \"%s\"", protocol_path.c_str());
  }
  return true;
}

// The words for a result of the mount that is not a normal unmount.
std::string mount_failure_text(MountResult result, const std::string& mount_point) {
  // kUnmounted gives an empty text, which run_program takes as nothing to report.
  switch (result) {
    case MountResult::kUnmounted: return {};
    case MountResult::kFuseMissing:
      return tr("cannot mount: FUSE is missing (no /dev/fuse or no fusermount3). Install the "
                "package fuse3 and load the kernel module fuse");
    case MountResult::kCannotMount:
      return format(tr("cannot mount at \"%s\": FUSE refused the mount point (its message "
                       "above says why)"),
                    mount_point.c_str());
    case MountResult::kFailed: break;
  }
  return format(tr("the file system at \"%s\" failed; run with -d to see the details"),
                mount_point.c_str());
}

// Serves the mount until it is unmounted.
MountResult serve(Mount& mount, const Startup& startup) {
  const Settings& settings = mount.settings();
  const CommandLine& line = startup.line;
  FuseMountOptions options;
  options.mount_point = startup.mount_point;
  options.max_threads = static_cast<uint16_t>(settings.thread_count);
  options.debug = line.debug;
  // The mount detaches only when -f was not given and HIDE_CONSOLE_WIN is set.
  options.detach = !line.foreground && settings.hide_console;
  options.extra_options = line.fuse_options;
  LoginData data = mount.session().login_data();
  std::string account = data.login + "@" + address_text(data.server);
  // The callback takes account and startup by reference; both live until serve returns.
  options.on_mounted = [&] {
    std::printf(tr("mounted %s at %s\n"), account.c_str(), startup.mount_point.c_str());
    std::fflush(stdout);
    mount.log().info("mounted %s at %s", account.c_str(), startup.mount_point.c_str());
  };
  return serve_mount(mount.fs(), options, mount.log());
}

// Pending writes of files still open are sent, or saved locally and
// reported, before the mount goes.
void shut_down(Mount& mount, const Startup& startup) {
  // close_all gives back each open file whose changes did not reach the server; each one is
  // reported on stderr and in the log.
  for (const UnsentFile& file : mount.fs().close_all()) {
    std::string text =
        file.saved_copy.empty()
            ? format(tr("Error - the changes of the file \"%s\" could be neither sent to the "
                        "server nor saved!\n"),
                     file.path.c_str())
            : format(tr("Error - the changes of the file \"%s\" could not be sent to the "
                        "server; the file is saved in \"%s\"\n"),
                     file.path.c_str(), file.saved_copy.c_str());
    if (!file.saved_copy.empty() && !file.whole_copy) {
      text += format(tr("The copy holds the unsent bytes %u to %u at their places; the rest of "
                        "the file had reached the server and is zeros in the copy.\n"),
                     file.unsent_from, file.unsent_to);
    }
    std::fputs(text.c_str(), stderr);
    mount.log().write(LogLevel::kError, text);
  }
  // Removed after close_all has dealt with every open file.
  remove_folder(startup.settings.temp_folder);
  mount.log().info("hostvolume ends");
}

// Dialog when the command line uses it; batch when the profile was given as a path; otherwise
// prompt.
TerminalLoginUi::Mode ui_mode(const CommandLine& line) {
  if (line.uses_dialog()) return TerminalLoginUi::Mode::kDialog;
  if (line.profile_as_given) return TerminalLoginUi::Mode::kBatch;
  return TerminalLoginUi::Mode::kPrompt;
}

}  // namespace

int run_program(int argc, char** argv) {
  set_up_language(HV_INSTALLED_LOCALE_DIR);
  Startup startup;
  std::string error;
  if (!parse_command_line(argc, argv, &startup.line, &error)) {
    print_error(error);
    return kExitBadParameter;
  }
  switch (startup.line.action) {
    case CommandLine::Action::kHelp:
      std::fputs(usage_text().c_str(), stdout);
      return kExitOk;
    case CommandLine::Action::kVersion:
      print_version();
      return kExitOk;
    case CommandLine::Action::kRun:
      break;
  }

  Failure failure;
  if (!start(&startup, &failure)) {
    // Removed only if resolve_temp_folder made it.
    if (startup.run_folder_made) remove_folder(startup.settings.temp_folder);
    if (startup.logs.program) startup.logs.program->write(LogLevel::kError, failure.text);
    print_error(failure.text);
    return failure.exit_code;
  }
  // Taken before the logs are moved into the Mount; moving the unique_ptr does not move the Log it
  // points to, so the reference stays valid.
  Log& protocol_log = *startup.logs.protocol;
  TerminalLoginUi ui(startup.settings.data_folder, protocol_log, ui_mode(startup.line));
  Mount mount(startup.settings, std::move(startup.logs), &ui);
  mount.log().info("logging in");
  Status login = mount.login(startup.line.uses_dialog());
  if (!login.ok()) {
    if (startup.run_folder_made) remove_folder(startup.settings.temp_folder);
    // When the login UI has already shown the failure, nothing more is printed.
    if (!ui.reported_failure()) {
      print_error(login.is(ErrorKind::kCancelled)
                      ? std::string(tr("the login was cancelled"))
                      : login_failure_text(mount.session().login_data(), login));
    }
    return kExitInitFailed;
  }
  // Read from the login data, because the dialog may have chosen a new letter; it is copied into
  // the settings so that the summary shows it.
  const char drive_letter = mount.session().login_data().drive_letter;
  startup.settings.drive_letter = drive_letter;
  if (startup.line.uses_dialog()) {
    startup.mount_point = mount_point_for_drive(drive_letter);
    // In a dialog run the mount point is always the drive letter's folder, so a missing one may be
    // created.
    if (!check_mount_point(startup.mount_point, true, &error)) {
      print_error(error);
      remove_folder(startup.settings.temp_folder);
      return kExitMountFailed;
    }
  }
  (void)write_unmount_script(startup.settings.data_folder, startup.mount_point, mount.log());
  log_summary(startup, mount.log());

  MountResult result = serve(mount, startup);
  std::string text = mount_failure_text(result, startup.mount_point);
  if (!text.empty()) print_error(text);
  shut_down(mount, startup);
  // Any result other than a normal unmount gives kExitMountFailed.
  return result == MountResult::kUnmounted ? kExitOk : kExitMountFailed;
}

}  // namespace hv
