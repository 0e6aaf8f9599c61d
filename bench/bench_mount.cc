// Figures of the mount beside the same work on a plain local folder.
//
//   bench_mount browse     ls -l (cold and warm) and stat of every file of a
//                          folder of 1000 files: time and server requests
//   bench_mount transfer   sequential write and read of a 256 MiB file,
//                          random 4 KiB reads, small-file creates, and the
//                          block sizes the tuning reached
//
// The trial server runs in this process on 127.0.0.1; hostvolume runs as a
// child and mounts under a temporary folder, as in the end-to-end tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/mounted_drive.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& a_fnWork) {
  auto start = Clock::now();
  a_fnWork();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Check(bool a_bOk, const char* a_szWhat) {
  if (!a_bOk) {
    std::fprintf(stderr, "bench_mount: %s failed\n", a_szWhat);
    std::exit(1);
  }
}

void DropPageCache() {
  ::sync();
  if (FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w")) {
    std::fputs("3", f);
    std::fclose(f);
  }
}

void LsLong(const std::string& a_szDir) {
  ProcessResult r = RunProcess({"/bin/ls", "-l", a_szDir});
  Check(r.nExitCode == 0, "ls -l");
}

void StatAll(const std::string& a_szDir, int a_nFiles) {
  struct stat st;
  for (int i = 0; i < a_nFiles; ++i) {
    Check(::stat((a_szDir + "/file" + std::to_string(i) + ".txt").c_str(), &st) == 0, "stat");
  }
}

int Browse() {
  const int kFiles = 1000;
  MountSettings settings;
  settings.cache_lifetime = 60;
  MountedDrive drive(settings);
  Check(drive.mounted(), "mount");
  TempDir plain;
  for (const std::string& szDir : {drive.remote("many"), plain.Sub("many")}) {
    std::filesystem::create_directories(szDir);
    for (int i = 0; i < kFiles; ++i) {
      WriteFileText(szDir + "/file" + std::to_string(i) + ".txt", std::to_string(i));
    }
  }
  std::printf("folder of %d files            mount s   requests   plain s    ratio\n", kFiles);
  struct Step {
    const char* szName;
    std::function<void(const std::string&)> fnWork;
  } const steps[] = {
      {"ls -l, cold", [](const std::string& d) { LsLong(d); }},
      {"ls -l, warm", [](const std::string& d) { LsLong(d); }},
      {"stat every file", [&](const std::string& d) { StatAll(d, kFiles); }},
  };
  for (const Step& step : steps) {
    drive.server().clear_log();
    double fMount = Seconds([&] { step.fnWork(drive.path("many")); });
    size_t nRequests = drive.server().log().size();
    double fPlain = Seconds([&] { step.fnWork(plain.Sub("many")); });
    std::printf("%-28s %9.4f %10zu %9.4f %8.1f\n", step.szName, fMount, nRequests, fPlain,
                fPlain > 0 ? fMount / fPlain : 0.0);
  }
  return drive.unmount() == 0 ? 0 : 1;
}

void WriteFile(const std::string& a_szPath, size_t a_nSize, size_t a_nChunk) {
  std::vector<char> chunk(a_nChunk, 'w');
  int fd = ::open(a_szPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Check(fd >= 0, "open for writing");
  for (size_t nDone = 0; nDone < a_nSize; nDone += a_nChunk) {
    Check(::write(fd, chunk.data(), a_nChunk) == static_cast<ssize_t>(a_nChunk), "write");
  }
  Check(::close(fd) == 0, "close");
}

void ReadFile(const std::string& a_szPath, size_t a_nChunk) {
  std::vector<char> chunk(a_nChunk);
  int fd = ::open(a_szPath.c_str(), O_RDONLY);
  Check(fd >= 0, "open for reading");
  while (::read(fd, chunk.data(), chunk.size()) > 0) {
  }
  ::close(fd);
}

void RandomReads(const std::string& a_szPath, size_t a_nFileSize, int a_nReads) {
  int fd = ::open(a_szPath.c_str(), O_RDONLY);
  Check(fd >= 0, "open for random reads");
  std::mt19937_64 rng(1);
  char buffer[4096];
  for (int i = 0; i < a_nReads; ++i) {
    off_t nOff = static_cast<off_t>(rng() % (a_nFileSize / 4096)) * 4096;
    Check(::pread(fd, buffer, sizeof buffer, nOff) == sizeof buffer, "pread");
  }
  ::close(fd);
}

void SmallCreates(const std::string& a_szDir, int a_nFiles) {
  std::filesystem::create_directories(a_szDir);
  for (int i = 0; i < a_nFiles; ++i) {
    WriteFile(a_szDir + "/small" + std::to_string(i), 1024, 1024);
  }
}

// The largest block size the server saw for a command.
uint64_t LargestBlock(LiveServer& a_server, const char* a_szCmd) {
  uint64_t nMax = 0;
  for (const TrialLogRecord& record : a_server.log()) {
    if (record.szCmd == a_szCmd) nMax = std::max<uint64_t>(nMax, std::stoull(record.szSize));
  }
  return nMax;
}

int Transfer() {
  const size_t kBig = 256u << 20;
  const int kRandomReads = 2000;
  const int kSmallFiles = 200;
  MountedDrive drive;
  Check(drive.mounted(), "mount");
  TempDir plain;
  std::printf("work                              mount       plain    ratio\n");
  auto row = [](const char* a_szName, double a_fMount, double a_fPlain, const char* a_szUnit) {
    std::printf("%-28s %9.1f %11.1f %8.2f  %s\n", a_szName, a_fMount, a_fPlain,
                a_fPlain > 0 ? a_fMount / a_fPlain : 0.0, a_szUnit);
  };
  const double fMiB = static_cast<double>(kBig) / (1 << 20);

  drive.server().clear_log();
  double fWriteMount = Seconds([&] { WriteFile(drive.path("big.bin"), kBig, 128 * 1024); });
  uint64_t nWriteBlock = LargestBlock(drive.server(), "write");
  double fWritePlain = Seconds([&] { WriteFile(plain.Sub("big.bin"), kBig, 128 * 1024); });
  row("sequential write", fMiB / fWriteMount, fMiB / fWritePlain, "MB/s");

  DropPageCache();
  drive.server().clear_log();
  double fReadMount = Seconds([&] { ReadFile(drive.path("big.bin"), 128 * 1024); });
  uint64_t nReadBlock = LargestBlock(drive.server(), "read");
  size_t nReadRequests = static_cast<size_t>(drive.server().count("read"));
  DropPageCache();
  double fReadPlain = Seconds([&] { ReadFile(plain.Sub("big.bin"), 128 * 1024); });
  row("sequential read", fMiB / fReadMount, fMiB / fReadPlain, "MB/s");

  DropPageCache();
  double fRandMount = Seconds([&] { RandomReads(drive.path("big.bin"), kBig, kRandomReads); });
  DropPageCache();
  double fRandPlain = Seconds([&] { RandomReads(plain.Sub("big.bin"), kBig, kRandomReads); });
  row("random 4 KiB reads", kRandomReads / fRandMount, kRandomReads / fRandPlain, "reads/s");

  double fCreateMount = Seconds([&] { SmallCreates(drive.path("small"), kSmallFiles); });
  double fCreatePlain = Seconds([&] { SmallCreates(plain.Sub("small"), kSmallFiles); });
  row("small-file creates", kSmallFiles / fCreateMount, kSmallFiles / fCreatePlain, "files/s");

  std::printf("block sizes reached: read %llu B (%zu read requests for 256 MiB), write %llu B\n",
              static_cast<unsigned long long>(nReadBlock), nReadRequests,
              static_cast<unsigned long long>(nWriteBlock));
  return drive.unmount() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string szMode = argc > 1 ? argv[1] : "";
  if (szMode == "browse") return Browse();
  if (szMode == "transfer") return Transfer();
  std::fprintf(stderr, "usage: bench_mount browse|transfer\n");
  return 2;
}
