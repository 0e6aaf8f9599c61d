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
  std::string szError;
  int r = ParseTrialServerArgs(argc, argv, &options, &szError);
  if (r == 1) {
    std::fputs(TrialServerUsage(), stdout);
    return 0;
  }
  if (r != 0) {
    std::fprintf(stderr, "vesmo-trial-server: %s\n(--help shows the usage)\n", szError.c_str());
    return 2;
  }
  options.nMemoryLogLimit = 0;  // the program logs to --log only

  // Every handle is an open file: allow as many as the hard limit permits.
  struct rlimit limit = {};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }

  // The stop signals are taken by sigwait below; block them before the
  // server's threads exist, so that none of them receives one.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  TrialServerPtr pServer;
  if (TrialServerStart(options, &pServer, &szError) != 0) {
    std::fprintf(stderr, "vesmo-trial-server: %s\n", szError.c_str());
    return 1;
  }
  std::printf("listening on %s\n", TrialServerBaseUrl(pServer.get()).c_str());
  std::fflush(stdout);

  int nSignal = 0;
  sigwait(&stopSignals, &nSignal);
  TrialServerStop(pServer.get());
  return 0;
}
