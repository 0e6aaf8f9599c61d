/*
 * Runs the timed file operations of the comparison through a Side's mount with raw POSIX calls,
 * and stores files straight into the side's own folder to prepare reads. Each timed function
 * starts the clock after its setup, reports every failed call through fail() and carries on, and
 * returns the elapsed seconds even after a failure. Callers clear errno before their calls, and
 * fail() clears it after each report, so a report shows only its own error. All written data comes
 * from one 1 MiB random pattern built on first use.
 */
#include "bench/workload.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

namespace hv::bench {

namespace {

using Clock = std::chrono::steady_clock;

int failure_count = 0;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// 1 MiB of random bytes: the data of every write (nothing on the way
// compresses, but no side should be able to skip a run of zeros).
const std::vector<char>& pattern() {
  static const std::vector<char> bytes = [] {
    std::vector<char> b(kMiB);
    // A fixed seed gives the same bytes on every run; 1 MiB is a multiple of 8, so every 8-byte
    // step fits.
    std::mt19937_64 rng(7);
    for (size_t i = 0; i < b.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(b.data() + i, &v, 8);
    }
    return b;
  }();
  return bytes;
}

// Writes size bytes of the pattern to fd in chunk-byte calls.
bool write_pattern(int fd, uint64_t size, size_t chunk) {
  const std::vector<char>& bytes = pattern();
  uint64_t done = 0;
  while (done < size) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, size - done));
    // Each write goes on where the pattern left off and restarts at 0 when the chunk would run
    // past its end: 768 KiB chunks start at 0, then at 768 KiB, then at 0 again since 1.5 MiB
    // passes 1 MiB.
    size_t from = static_cast<size_t>(done % bytes.size());
    if (from + n > bytes.size()) from = 0;
    ssize_t written = ::write(fd, bytes.data() + from, n);
    if (written <= 0) return false;
    // A short write advances only by what was written, so the next chunk starts from there.
    done += static_cast<uint64_t>(written);
  }
  return true;
}

std::string join(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

// "<folder>/<letter><i>", the names of the small-file work.
std::string numbered(const std::string& folder, char letter, int i) {
  std::string path = folder;
  path += '/';
  path += letter;
  path += std::to_string(i);
  return path;
}

}  // namespace

int failures() { return failure_count; }

void fail(const char* what, const std::string& path) {
  ++failure_count;
  if (errno != 0) {
    std::fprintf(stderr, "bench: %s failed on %s: %s\n", what, path.c_str(), std::strerror(errno));
  } else {
    std::fprintf(stderr, "bench: %s failed on %s\n", what, path.c_str());
  }
  errno = 0;
}

double write_file(Side& side, const std::string& relative, uint64_t size, size_t chunk) {
  const std::string path = side.path(relative);
  errno = 0;
  auto start = Clock::now();
  // The clock runs from open through await_stored, so the figure covers the whole durable write as
  // the side defines it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    fail("open for writing", path);
    return seconds_since(start);
  }
  if (!write_pattern(fd, size, chunk)) fail("write", path);
  if (!side.before_close(fd)) fail("fsync", path);
  if (::close(fd) != 0) fail("close", path);
  if (!side.await_stored(relative, size)) fail("waiting for the stored bytes", path);
  return seconds_since(start);
}

double read_file(Side& side, const std::string& relative, uint64_t size, size_t chunk) {
  const std::string path = side.path(relative);
  std::vector<char> buffer(chunk);
  errno = 0;
  auto start = Clock::now();
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    fail("open for reading", path);
    return seconds_since(start);
  }
  uint64_t total = 0;
  ssize_t n;
  while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<uint64_t>(n);
  if (n < 0) fail("read", path);
  ::close(fd);
  // The clock stops before the length check; the length is checked only when reading reached end
  // of file, since a read error was reported already.
  double seconds = seconds_since(start);
  if (n == 0 && total != size) fail("reading the whole length", path);
  return seconds;
}

double random_reads(Side& side, const std::string& relative, uint64_t size, int count) {
  const std::string path = side.path(relative);
  std::mt19937_64 rng(1);
  std::vector<off_t> offsets(static_cast<size_t>(count));
  // Offsets are drawn from a fixed seed before the clock starts, so every side gets the same list
  // untimed; size 1 MiB gives 256 blocks, offsets 0 to 255 × 4096.
  for (off_t& offset : offsets) offset = static_cast<off_t>(rng() % (size / 4096)) * 4096;
  char buffer[4096];
  errno = 0;
  auto start = Clock::now();
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    fail("open for random reads", path);
    return seconds_since(start);
  }
  for (off_t offset : offsets) {
    if (::pread(fd, buffer, sizeof buffer, offset) != static_cast<ssize_t>(sizeof buffer)) {
      fail("pread", path);
      // One short read ends the run, so the time then covers only the reads before it.
      break;
    }
  }
  ::close(fd);
  return seconds_since(start);
}

double list_and_stat(Side& side, const std::string& folder, int entries) {
  // The whole listing first, then the stats, as ls -l does: a file system
  // that keeps what its listing told it answers the stats from there.
  const std::string path = side.path(folder);
  std::vector<std::string> names;
  errno = 0;
  auto start = Clock::now();
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    fail("opendir", path);
    return seconds_since(start);
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  struct stat st;
  for (const std::string& name : names) {
    // Stats each name relative to the open folder; AT_SYMLINK_NOFOLLOW reports a link itself
    // rather than its target.
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      fail("stat", join(path, name));
    }
  }
  ::closedir(dir);
  double seconds = seconds_since(start);
  // Checked after the clock stops; . and .. are not among the names counted.
  if (entries >= 0 && names.size() != static_cast<size_t>(entries)) {
    fail("listing every entry", path);
  }
  return seconds;
}

double create_files(Side& side, const std::string& folder, int count, size_t size) {
  const std::string path = side.path(folder);
  errno = 0;
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const std::string file = numbered(path, 'f', i);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      fail("create", file);
      continue;
    }
    // chunk equal to size: one write call per file.
    if (!write_pattern(fd, size, size)) fail("write", file);
    if (::close(fd) != 0) fail("close", file);
  }
  return seconds_since(start);
}

double rename_files(Side& side, const std::string& folder, int count) {
  const std::string path = side.path(folder);
  errno = 0;
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const std::string from = numbered(path, 'f', i);
    // Needs the f<i> files create_files made, and delete_files expects these g<i> names, so the
    // three must run in that order.
    if (::rename(from.c_str(), numbered(path, 'g', i).c_str()) != 0) {
      fail("rename", from);
    }
  }
  return seconds_since(start);
}

double delete_files(Side& side, const std::string& folder, int count) {
  const std::string path = side.path(folder);
  errno = 0;
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const std::string file = numbered(path, 'g', i);
    if (::unlink(file.c_str()) != 0) fail("unlink", file);
  }
  return seconds_since(start);
}

double append_many(Side& side, const std::string& relative, int count, size_t bytes) {
  const std::string path = side.path(relative);
  errno = 0;
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    // Without O_CREAT the file must already exist; each round pays a full open and close.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0) {
      fail("open for appending", path);
      continue;
    }
    if (!write_pattern(fd, bytes, bytes)) fail("append", path);
    if (::close(fd) != 0) fail("close", path);
  }
  return seconds_since(start);
}

// Syncs first because the kernel drops only clean pages; the fclose result counts too, since the
// buffered "3" reaches the file only when flushed.
bool drop_page_cache() {
  ::sync();
  FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w");
  if (f == nullptr) return false;
  bool ok = std::fputs("3", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

void make_cold(Side& side) {
  errno = 0;
  if (side.caches_itself()) {
    // A new mount empties the program's own caches before the kernel's are dropped.
    if (!side.remount()) fail("mounting again", side.mount_point());
    // sshfs mounts before its ssh connection is up, and its first call
    // waits for it (about 0.4 s here): one stat of the root, before the
    // caches are dropped, keeps that out of the cold figures.
    struct stat st;
    if (::stat(side.mount_point().c_str(), &st) != 0) fail("stat", side.mount_point());
  }
  drop_page_cache();
}

void store_file(Side& side, const std::string& relative, uint64_t size) {
  const std::string path = side.stored(relative);
  errno = 0;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    fail("storing", path);
    return;
  }
  // Written into the side's own folder in 1 MiB writes, without going through the mount.
  if (!write_pattern(fd, size, kMiB)) fail("storing", path);
  ::close(fd);
}

void store_folder(Side& side, const std::string& folder, int files, size_t size) {
  std::filesystem::create_directories(side.stored(folder));
  for (int i = 0; i < files; ++i) {
    // Named file0.txt, file1.txt and so on, apart from the f<i> and g<i> names of the timed work.
    store_file(side, folder + "/file" + std::to_string(i) + ".txt", size);
  }
}

}  // namespace hv::bench
