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

double Seconds(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_mount: %s failed\n", what);
    std::exit(1);
  }
}

// Calling sync first writes dirty pages back so that they can be dropped. Writing "3" to this
// Linux file drops the page cache as well as dentries and inodes. Opening it needs root; without
// it nothing is dropped and the following step runs on whatever is still cached.
void DropPageCache() {
  ::sync();
  if (FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w")) {
    std::fputs("3", f);
    std::fclose(f);
  }
}

void LsLong(const std::string& dir) {
  // Each call starts a child ls process, so process start-up is counted on both the mount and the
  // plain side of a row.
  ProcessResult r = RunProcess({"/bin/ls", "-l", dir});
  Check(r.exit_code == 0, "ls -l");
}

// Names follow the pattern Browse writes, file0.txt to file999.txt. The first stat that fails ends
// the whole program.
void StatAll(const std::string& dir, int files) {
  struct stat st;
  for (int i = 0; i < files; ++i) {
    Check(::stat((dir + "/file" + std::to_string(i) + ".txt").c_str(), &st) == 0, "stat");
  }
}

int Browse() {
  const int kFiles = 1000;
  MountSettings settings;
  // The warm ls and the stat rows measure what the mount keeps from earlier steps within this
  // cache lifetime.
  settings.cache_lifetime = 60;
  MountedDrive drive(settings);
  Check(drive.mounted(), "mount");
  TempDir plain;
  // The same 1000 one-line files go into both folders. The mount's copies are written through
  // remote() rather than through the mounted path.
  for (const std::string& dir : {drive.remote("many"), plain.Sub("many")}) {
    std::filesystem::create_directories(dir);
    for (int i = 0; i < kFiles; ++i) {
      WriteFileText(dir + "/file" + std::to_string(i) + ".txt", std::to_string(i));
    }
  }
  std::printf("folder of %d files            mount s   requests   plain s    ratio\n", kFiles);
  struct Step {
    const char* name;
    std::function<void(const std::string&)> work;
  } const steps[] = {
      {"ls -l, cold", [](const std::string& d) { LsLong(d); }},
      {"ls -l, warm", [](const std::string& d) { LsLong(d); }},
      {"stat every file", [&](const std::string& d) { StatAll(d, kFiles); }},
  };
  // Order matters: "warm" is warm only because the cold ls ran just before it on the same drive.
  // The log is cleared per step, so the request count covers only the mount run. The ratio prints
  // 0 rather than dividing by a zero plain time.
  for (const Step& step : steps) {
    drive.server().clear_log();
    double mount = Seconds([&] { step.work(drive.path("many")); });
    size_t requests = drive.server().log().size();
    double plain_seconds = Seconds([&] { step.work(plain.Sub("many")); });
    std::printf("%-28s %9.4f %10zu %9.4f %8.1f\n", step.name, mount, requests, plain_seconds,
                plain_seconds > 0 ? mount / plain_seconds : 0.0);
  }
  return drive.unmount() == 0 ? 0 : 1;
}

// Only whole chunks are written, so the file size rounds up to a multiple of chunk_size. 256 MiB
// in 128 KiB chunks is exactly 2048 writes, while size 1000 with chunk 1024 would give 1024 bytes.
// A short write counts as a failure.
void WriteFile(const std::string& path, size_t size, size_t chunk_size) {
  std::vector<char> chunk(chunk_size, 'w');
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Check(fd >= 0, "open for writing");
  for (size_t done = 0; done < size; done += chunk_size) {
    Check(::write(fd, chunk.data(), chunk_size) == static_cast<ssize_t>(chunk_size), "write");
  }
  Check(::close(fd) == 0, "close");
}

void ReadFile(const std::string& path, size_t chunk_size) {
  std::vector<char> chunk(chunk_size);
  int fd = ::open(path.c_str(), O_RDONLY);
  Check(fd >= 0, "open for reading");
  // The loop ends at end of file (0) or at the first failed read. The data is discarded.
  while (::read(fd, chunk.data(), chunk.size()) > 0) {
  }
  ::close(fd);
}

void RandomReads(const std::string& path, size_t file_size, int reads) {
  int fd = ::open(path.c_str(), O_RDONLY);
  Check(fd >= 0, "open for random reads");
  std::mt19937_64 rng(1);
  char buffer[4096];
  for (int i = 0; i < reads; ++i) {
    // Offsets are whole 4 KiB pages inside the file. For 256 MiB there are 65536 pages, so the
    // offset is k*4096 with k from 0 to 65535. The fixed seed gives the mount and the plain file
    // the same sequence.
    off_t off = static_cast<off_t>(rng() % (file_size / 4096)) * 4096;
    Check(::pread(fd, buffer, sizeof buffer, off) == sizeof buffer, "pread");
  }
  ::close(fd);
}

void SmallCreates(const std::string& dir, int files) {
  std::filesystem::create_directories(dir);
  for (int i = 0; i < files; ++i) {
    WriteFile(dir + "/small" + std::to_string(i), 1024, 1024);
  }
}

// The largest block size the server saw for a command.
uint64_t LargestBlock(LiveServer& server, const char* cmd) {
  // The result is 0 when no record has this command. stoull throws if a record's size is not a
  // number.
  uint64_t largest = 0;
  for (const TrialLogRecord& record : server.log()) {
    if (record.cmd == cmd) largest = std::max<uint64_t>(largest, std::stoull(record.size));
  }
  return largest;
}

int Transfer() {
  // 256 << 20 = 268435456 bytes.
  const size_t kBig = 256u << 20;
  const int kRandomReads = 2000;
  const int kSmallFiles = 200;
  MountedDrive drive;
  Check(drive.mounted(), "mount");
  TempDir plain;
  std::printf("work                              mount       plain    ratio\n");
  auto row = [](const char* name, double mount, double plain, const char* unit) {
    std::printf("%-28s %9.1f %11.1f %8.2f  %s\n", name, mount, plain,
                plain > 0 ? mount / plain : 0.0, unit);
  };
  // mi_b is 256.0, so the "MB/s" figures are MiB per second.
  const double mi_b = static_cast<double>(kBig) / (1 << 20);

  drive.server().clear_log();
  double write_mount = Seconds([&] { WriteFile(drive.path("big.bin"), kBig, 128 * 1024); });
  uint64_t write_block = LargestBlock(drive.server(), "write");
  double write_plain = Seconds([&] { WriteFile(plain.Sub("big.bin"), kBig, 128 * 1024); });
  row("sequential write", mi_b / write_mount, mi_b / write_plain, "MB/s");

  // The cache is dropped so that the mount's read goes to the server rather than to the pages left
  // by the write, and likewise for the plain file.
  DropPageCache();
  drive.server().clear_log();
  double read_mount = Seconds([&] { ReadFile(drive.path("big.bin"), 128 * 1024); });
  uint64_t read_block = LargestBlock(drive.server(), "read");
  // This counts read requests for the whole 256 MiB; for example, 1 MiB blocks would give 256.
  size_t read_requests = static_cast<size_t>(drive.server().count("read"));
  DropPageCache();
  double read_plain = Seconds([&] { ReadFile(plain.Sub("big.bin"), 128 * 1024); });
  row("sequential read", mi_b / read_mount, mi_b / read_plain, "MB/s");

  DropPageCache();
  // The mount reads the big.bin written above, after another cache drop.
  double rand_mount = Seconds([&] { RandomReads(drive.path("big.bin"), kBig, kRandomReads); });
  DropPageCache();
  double rand_plain = Seconds([&] { RandomReads(plain.Sub("big.bin"), kBig, kRandomReads); });
  row("random 4 KiB reads", kRandomReads / rand_mount, kRandomReads / rand_plain, "reads/s");

  // No cache drop is needed here; each file is one 1 KiB write.
  double create_mount = Seconds([&] { SmallCreates(drive.path("small"), kSmallFiles); });
  double create_plain = Seconds([&] { SmallCreates(plain.Sub("small"), kSmallFiles); });
  row("small-file creates", kSmallFiles / create_mount, kSmallFiles / create_plain, "files/s");

  std::printf("block sizes reached: read %llu B (%zu read requests for 256 MiB), write %llu B\n",
              static_cast<unsigned long long>(read_block), read_requests,
              static_cast<unsigned long long>(write_block));
  return drive.unmount() == 0 ? 0 : 1;
}

}  // namespace

// An unknown or absent mode prints the usage and exits with 2.
int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "browse") return Browse();
  if (mode == "transfer") return Transfer();
  std::fprintf(stderr, "usage: bench_mount browse|transfer\n");
  return 2;
}
