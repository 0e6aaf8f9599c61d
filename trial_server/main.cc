// vesmo-trial-server: the remote file protocol over a local folder, for
// trials, tests and the demo. Prints "listening on URL" once it accepts
// connections and runs until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "trial_server/trial_server.h"

int main(int argc, char** argv) {
  TrialServerOptions options;
  std::string error;
  int r = ParseTrialServerArgs(argc, argv, &options, &error);
  if (r == 1) {
    std::fputs(TrialServerUsage(), stdout);
    return 0;
  }
  if (r != 0) {
    std::fprintf(stderr, "vesmo-trial-server: %s\n(--help shows the usage)\n", error.c_str());
    return 2;
  }
  options.memory_log_limit = 0;  // the program logs to --log only

  // Every handle is an open file: allow as many as the hard limit permits.
  struct rlimit limit = {};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }

  // The stop signals are taken by sigwait below; block them before the
  // server's threads exist, so that none of them receives one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  TrialServerPtr server;
  if (TrialServerStart(options, &server, &error) != 0) {
    std::fprintf(stderr, "vesmo-trial-server: %s\n", error.c_str());
    return 1;
  }
  std::printf("listening on %s\n", TrialServerBaseUrl(server.get()).c_str());
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  TrialServerStop(server.get());
  return 0;
}
