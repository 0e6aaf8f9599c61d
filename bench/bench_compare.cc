// hostvolume beside sshfs over loopback and libfuse's passthrough_ll, in one
// run: the same work on each mount point, rates the median of interleaved
// rounds, and the ratios hostvolume / peer.
//
//   bench_compare [table] [requests] [writes] [scaling]   (default: all)
//
//   table     durable sequential write, cold and warm sequential read,
//             random 4 KiB preads, listing + stat cold and warm, creates,
//             renames, deletes, open-append-close
//   requests  hostvolume's requests per operation, from the trial server's
//             log, beside the least each operation needs
//   writes    the durable write in 64 KiB against 1 MiB writes
//   scaling   copies in and out of growing files (128 KiB calls, as cp
//             makes them), hostvolume's peak memory (VmHWM) and the most
//             temporary disk its buffer files took during each copy
//
// Environment (scripts/bench.sh sets it):
//   BENCH_QUICK=1           smaller sizes, for trying the bench itself
//   BENCH_ROUNDS            rounds per figure (2)
//   BENCH_PASSTHROUGH_LL    the compiled passthrough_ll example; unset: no such side
//   BENCH_SSHFS_PORT, BENCH_SSHFS_KEY   loopback sshd port and the login key;
//                           unset: no sshfs side
//   BENCH_HV_INI            more hostvolume.ini lines, separated by ';'
//   BENCH_STATE             file that collects mounts and folders for the
//                           script's clean-up
//
// Cold figures drop the kernel's page cache, which takes root; without it
// they are printed with a note that they are warm.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/side.h"
#include "bench/workload.h"

namespace hv::bench {
namespace {

using Clock = std::chrono::steady_clock;

// kCopyChunk is the size of each read or write call in the scaling copies. kWarmListings is how
// many warm listing passes are summed into one figure.
constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr size_t kCopyChunk = 128 * 1024;
constexpr int kWarmListings = 5;

// Sizes and counts for every workload; make_config shrinks them under BENCH_QUICK. rounds is how
// many interleaved values each median is taken over.
struct Config {
  bool quick = false;
  int rounds = 2;
  uint64_t sequential_size = 128 * kMiB;
  uint64_t random_size = 64 * kMiB;
  int random_reads = 2000;
  int entries = 1000;
  int files = 300;
  size_t file_size = 4096;
  int appends = 1000;
  size_t append_bytes = 100;
  // How many times each operation of the requests section runs; its table shows the run with the
  // middle request count.
  int request_repeats = 5;
  uint64_t write_size = 256 * kMiB;
  // The cache keeps 32-bit offsets, so the largest copy ends just below
  // 4 GiB.
  std::vector<uint64_t> copy_sizes = {128 * kMiB, kGiB, 4 * kGiB - kMiB};
};

Config make_config() {
  Config c;
  const char* quick = std::getenv("BENCH_QUICK");
  // Any non-empty value other than "0" turns quick sizes on.
  if (quick != nullptr && std::strcmp(quick, "0") != 0 && *quick != '\0') {
    c.quick = true;
    c.sequential_size = 32 * kMiB;
    c.random_size = 16 * kMiB;
    c.entries = 300;
    c.files = 100;
    c.appends = 300;
    c.request_repeats = 3;
    c.write_size = 64 * kMiB;
    c.copy_sizes = {16 * kMiB, 64 * kMiB, 256 * kMiB};
  }
  // A non-numeric, zero or negative BENCH_ROUNDS is raised to one round, since atoi gives 0 for
  // text it cannot read.
  if (const char* rounds = std::getenv("BENCH_ROUNDS")) c.rounds = std::max(1, std::atoi(rounds));
  return c;
}

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Picks the largest unit that divides the size exactly. 1 GiB gives "1 GiB", 4 GiB - 1 MiB gives
// "4095 MiB" and 4096 bytes gives "4 KiB"; a size that is not whole KiB is truncated.
std::string size_text(uint64_t bytes) {
  char text[32];
  if (bytes % kGiB == 0) {
    std::snprintf(text, sizeof text, "%llu GiB", static_cast<unsigned long long>(bytes / kGiB));
  } else if (bytes % kMiB == 0) {
    std::snprintf(text, sizeof text, "%llu MiB", static_cast<unsigned long long>(bytes / kMiB));
  } else {
    std::snprintf(text, sizeof text, "%llu KiB", static_cast<unsigned long long>(bytes >> 10));
  }
  return text;
}

// Takes the values by copy, so sorting leaves the caller's rounds in their order. An even count
// averages the two middle values, e.g. 10, 30, 20, 40 gives 25; no values gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double mib(uint64_t bytes) { return static_cast<double>(bytes) / kMiB; }

// The sides in the order of a round: every other round the other way
// round, so no side always runs right after the same neighbour.
std::vector<Side*> round_order(const std::vector<std::unique_ptr<Side>>& sides, int round) {
  // With sides A and B, round 0 runs A then B and round 1 runs B then A.
  std::vector<Side*> order;
  for (const auto& side : sides) order.push_back(side.get());
  if (round % 2 == 1) std::reverse(order.begin(), order.end());
  return order;
}

// Null when no side is a HostvolumeSide; run always adds one, so its callers get a side.
HostvolumeSide* hostvolume_of(const std::vector<std::unique_ptr<Side>>& sides) {
  for (const auto& side : sides) {
    if (auto* hv = dynamic_cast<HostvolumeSide*>(side.get())) return hv;
  }
  return nullptr;
}

void remove_on_mount(Side& side, const std::string& relative) {
  // errno is cleared first so the failure report sees only the unlink's own error.
  errno = 0;
  if (::unlink(side.path(relative).c_str()) != 0) fail("unlink", side.path(relative));
}

// ---------------------------------------------------------------- results

// Rates per figure and side, one value per round.
class Rates {
 public:
  // A figure's first add fixes its row position, so tables list figures in the order they were
  // first measured.
  void add(const std::string& figure, const Side& side, double rate) {
    values_[figure][side.name()].push_back(rate);
    if (std::find(order_.begin(), order_.end(), figure) == order_.end()) order_.push_back(figure);
  }
  bool has(const std::string& figure, const std::string& side) const {
    auto f = values_.find(figure);
    return f != values_.end() && f->second.count(side) > 0;
  }
  // The median of a side's rounds, or 0 when that side never ran the figure; has() tells these
  // apart.
  double get(const std::string& figure, const std::string& side) const {
    return has(figure, side) ? median(values_.at(figure).at(side)) : 0;
  }
  // Only for a figure and side that has() confirms; std::map::at throws otherwise.
  const std::vector<double>& rounds(const std::string& figure, const std::string& side) const {
    return values_.at(figure).at(side);
  }
  const std::vector<std::string>& figures() const { return order_; }

 private:
  std::map<std::string, std::map<std::string, std::vector<double>>> values_;
  std::vector<std::string> order_;
};

// Column order of every table. Rates are looked up by these texts, so a side's values appear only
// when its name() matches one of them.
const char* const kSideNames[] = {"passthrough_ll", "sshfs", "hostvolume"};

std::string cell(const Rates& rates, const std::string& figure, const char* side, int width,
                 int decimals) {
  char text[32];
  if (!rates.has(figure, side)) {
    std::snprintf(text, sizeof text, "%*s", width, "-");
  } else {
    std::snprintf(text, sizeof text, "%*.*f", width, decimals, rates.get(figure, side));
  }
  return text;
}

std::string ratio_cell(const Rates& rates, const std::string& figure, const char* side,
                       const char* peer, int width) {
  char text[32];
  // A missing side, a missing peer or a peer rate of 0 prints "-" instead of dividing. For
  // example, 300 MiB/s against 200 MiB/s prints 1.50.
  if (!rates.has(figure, side) || !rates.has(figure, peer) || rates.get(figure, peer) <= 0) {
    std::snprintf(text, sizeof text, "%*s", width, "-");
  } else {
    std::snprintf(text, sizeof text, "%*.2f", width,
                  rates.get(figure, side) / rates.get(figure, peer));
  }
  return text;
}

// One row per figure: the three sides, then hostvolume / passthrough_ll and
// hostvolume / sshfs.
void print_rate_table(const Rates& rates, const char* first_column) {
  // The first column is as wide as the longest figure label or the heading, whichever is longer.
  size_t label = std::strlen(first_column);
  for (const std::string& figure : rates.figures()) label = std::max(label, figure.size());
  std::printf("%-*s %14s %9s %11s %9s %9s\n", static_cast<int>(label), first_column,
              "passthrough_ll", "sshfs", "hostvolume", "hv/pt_ll", "hv/sshfs");
  for (const std::string& figure : rates.figures()) {
    std::printf("%-*s %s %s %s %s %s\n", static_cast<int>(label), figure.c_str(),
                cell(rates, figure, kSideNames[0], 14, 0).c_str(),
                cell(rates, figure, kSideNames[1], 9, 0).c_str(),
                cell(rates, figure, kSideNames[2], 11, 0).c_str(),
                ratio_cell(rates, figure, "hostvolume", "passthrough_ll", 9).c_str(),
                ratio_cell(rates, figure, "hostvolume", "sshfs", 9).c_str());
  }
}

// Each round's values, to judge the noise behind the medians.
void print_rounds(const Rates& rates) {
  std::printf("  each round:");
  for (const std::string& figure : rates.figures()) {
    std::printf("\n    %s:", figure.c_str());
    for (const char* side : kSideNames) {
      if (!rates.has(figure, side)) continue;
      std::printf("  %s", side);
      for (double v : rates.rounds(figure, side)) std::printf(" %.0f", v);
    }
  }
  std::printf("\n");
}

// ---------------------------------------------------------------- table

void run_table(const Config& c, const std::vector<std::unique_ptr<Side>>& sides) {
  // Labels carry this configuration's sizes and counts, so quick runs are labelled with their own
  // figures.
  const std::string write_label = "durable sequential write " + size_text(c.sequential_size) +
                                  ", 1 MiB writes (MiB/s)";
  const std::string cold_read_label =
      "sequential read " + size_text(c.sequential_size) + ", cold (MiB/s)";
  const std::string warm_read_label = "the same read again, warm (MiB/s)";
  const std::string random_label = std::to_string(c.random_reads) + " random 4 KiB preads in " +
                                   size_text(c.random_size) + ", cold (ops/s)";
  const std::string list_cold_label =
      "listdir + stat of " + std::to_string(c.entries) + " entries, cold (ops/s)";
  const std::string list_warm_label =
      "the same, warm (ops/s, " + std::to_string(kWarmListings) + " passes)";
  const std::string create_label = "create " + std::to_string(c.files) + " files x " +
                                   size_text(c.file_size) + " (files/s)";
  const std::string rename_label = "rename " + std::to_string(c.files) + " files (files/s)";
  const std::string delete_label = "delete " + std::to_string(c.files) + " files (files/s)";
  const std::string append_label = std::to_string(c.appends) + " x open, append " +
                                   std::to_string(c.append_bytes) + " B, close (ops/s)";

  // random.bin and the folder many are placed once, before any round, and every round reads the
  // same ones; only what a round writes gets the round number in its name.
  for (const auto& side : sides) {
    store_file(*side, "random.bin", c.random_size);
    store_folder(*side, "many", c.entries, 1024);
  }
  Rates rates;
  const double sequential_mib = mib(c.sequential_size);
  for (int round = 0; round < c.rounds; ++round) {
    std::fprintf(stderr, "table, round %d of %d\n", round + 1, c.rounds);
    const std::vector<Side*> order = round_order(sides, round);
    const std::string r = std::to_string(round);
    const std::string big = "sequential" + r + ".bin";
    for (Side* side : order) {
      // MiB divided by the time write_file returns gives the label's MiB/s; the same pattern turns
      // counts into ops/s and files/s below.
      rates.add(write_label, *side, sequential_mib / write_file(*side, big, c.sequential_size, kMiB));
    }
    // The warm read follows its own cold read: the next side's cold start
    // drops every page cache.
    for (Side* side : order) {
      make_cold(*side);
      rates.add(cold_read_label, *side, sequential_mib / read_file(*side, big, c.sequential_size, kMiB));
      // The same file is read a second time with no make_cold between, so this pass finds what the
      // cold pass left cached.
      rates.add(warm_read_label, *side, sequential_mib / read_file(*side, big, c.sequential_size, kMiB));
    }
    for (Side* side : order) {
      make_cold(*side);
      rates.add(random_label, *side,
                c.random_reads / random_reads(*side, "random.bin", c.random_size, c.random_reads));
    }
    for (Side* side : order) {
      make_cold(*side);
      rates.add(list_cold_label, *side, c.entries / list_and_stat(*side, "many", c.entries));
      // A warm pass takes a few milliseconds: several of them, so the
      // figure is not one timer tick.
      double warm = 0;
      for (int pass = 0; pass < kWarmListings; ++pass) {
        warm += list_and_stat(*side, "many", c.entries);
      }
      // Example: 1000 entries over five passes totalling 0.05 s gives 5 × 1000 / 0.05 = 100000
      // ops/s.
      rates.add(list_warm_label, *side, kWarmListings * c.entries / warm);
    }
    // A fresh folder per round keeps rounds apart. The create, rename and delete loops must run in
    // this order, because each works on the files the previous one left.
    const std::string folder = "files" + r;
    for (Side* side : order) {
      if (::mkdir(side->path(folder).c_str(), 0755) != 0) fail("mkdir", side->path(folder));
      rates.add(create_label, *side, c.files / create_files(*side, folder, c.files, c.file_size));
    }
    for (Side* side : order) {
      rates.add(rename_label, *side, c.files / rename_files(*side, folder, c.files));
    }
    for (Side* side : order) {
      rates.add(delete_label, *side, c.files / delete_files(*side, folder, c.files));
    }
    const std::string log = "append" + r + ".log";
    for (Side* side : order) {
      // A write of 0 bytes creates the empty log that the appends extend.
      write_file(*side, log, 0, 1);  // made through the mount, so the side knows it
      rates.add(append_label, *side, c.appends / append_many(*side, log, c.appends, c.append_bytes));
    }
    // The large file is removed each round so the next round's write starts with no file; the
    // append logs stay for the check below.
    for (Side* side : order) remove_on_mount(*side, big);
  }
  // What the appends left must be every byte of them, once stored.
  for (const auto& side : sides) {
    for (int round = 0; round < c.rounds; ++round) {
      const std::string log = "append" + std::to_string(round) + ".log";
      uint64_t expected = static_cast<uint64_t>(c.appends) * c.append_bytes;
      if (!side->await_stored(log, expected)) fail("appending every byte", side->stored(log));
    }
  }

  std::printf("\n== the workload, median of %d interleaved rounds\n", c.rounds);
  print_rate_table(rates, "case");
  print_rounds(rates);
  if (HostvolumeSide* hv = hostvolume_of(sides)) {
    uint64_t read_block = 0, write_block = 0;
    // The largest read is parsed from the record's size text, where non-digits give 0, and the
    // largest write comes from bytes_in; both span every round of the table.
    for (const TrialLogRecord& record : hv->server().log()) {
      uint64_t size = std::strtoull(record.size.c_str(), nullptr, 10);
      if (record.cmd == "read") read_block = std::max(read_block, size);
      if (record.cmd == "write") write_block = std::max(write_block, record.bytes_in);
    }
    std::printf("  largest blocks the trial server saw: read %llu KiB, write %llu KiB\n",
                static_cast<unsigned long long>(read_block >> 10),
                static_cast<unsigned long long>(write_block >> 10));
  }
}

// ---------------------------------------------------------------- requests

// Waits until the server has been quiet for a while with no handle open,
// so what an operation left to the background is counted with it.
void settle(LiveServer& server) {
  // Polls every 20 ms for up to 5 s. Quiet means the log length has not changed for 300 ms and the
  // trial server reports no open handle; at the deadline it returns anyway.
  auto deadline = Clock::now() + std::chrono::seconds(5);
  size_t seen = server.log().size();
  auto quiet_since = Clock::now();
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    size_t now = server.log().size();
    if (now != seen) {
      seen = now;
      quiet_since = Clock::now();
    } else if (Clock::now() - quiet_since >= std::chrono::milliseconds(300) &&
               TrialServerOpenHandles(server.server()) == 0) {
      return;
    }
  }
}

std::string command_list(const std::vector<TrialLogRecord>& log) {
  std::string text;
  for (const TrialLogRecord& record : log) {
    if (!text.empty()) text += ", ";
    // Records whose cmd is "-" are named by their method field instead.
    text += record.cmd == "-" ? record.method : record.cmd;
  }
  return text.empty() ? "none" : text;
}

void run_requests(const Config& c, HostvolumeSide& hv) {
  struct Operation {
    const char* name;
    // floor is the fewest requests the operation needs, printed as "least" beside the measured
    // count.
    int floor;
    std::vector<std::vector<TrialLogRecord>> runs;
  };
  // The order of ops must match the order of steps below, because the step at index s files its
  // log into ops[s].
  Operation ops[] = {
      {"create + write 4 KiB + close", 3, {}},
      {"rename", 1, {}},
      {"open, append 100 B, close", 3, {}},
      {"delete", 1, {}},
      {"stat of a name a fresh listing showed", 0, {}},
      {"look-up of a name a fresh listing lacks", 0, {}},
  };
  LiveServer& server = hv.server();
  const std::string folder = "requests";
  // Names the client learns of only through the listing: made through the
  // mount, then a new mount.
  if (::mkdir(hv.path(folder).c_str(), 0755) != 0) fail("mkdir", hv.path(folder));
  for (int i = 0; i < c.request_repeats; ++i) {
    // Each repeat gets its own known file (file0.txt, file1.txt, ...) for its stat step.
    write_file(hv, folder + "/file" + std::to_string(i) + ".txt", 1024, 1024);
  }
  if (!hv.remount()) fail("mounting again", hv.mount_point());
  // The number of entries changes as the work goes on: not checked.
  auto list = [&] { list_and_stat(hv, folder, -1); };
  for (int i = 0; i < c.request_repeats; ++i) {
    const std::string n = std::to_string(i);
    const std::string created = folder + "/c" + n;
    const std::string renamed = folder + "/r" + n;
    std::vector<std::function<void()>> steps = {
        [&] {
          errno = 0;
          // Create, write and close together make up the three-request floor of the first
          // operation.
          int fd = ::open(hv.path(created).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          if (fd < 0) return fail("create", hv.path(created));
          std::vector<char> bytes(4096, 'c');
          if (::write(fd, bytes.data(), bytes.size()) != 4096) fail("write", hv.path(created));
          ::close(fd);
        },
        [&] {
          if (::rename(hv.path(created).c_str(), hv.path(renamed).c_str()) != 0) {
            fail("rename", hv.path(created));
          }
        },
        [&] {
          int fd = ::open(hv.path(renamed).c_str(), O_WRONLY | O_APPEND);
          if (fd < 0) return fail("open for appending", hv.path(renamed));
          const std::string line(100, 'a');
          if (::write(fd, line.data(), line.size()) != 100) fail("append", hv.path(renamed));
          ::close(fd);
        },
        [&] {
          if (::unlink(hv.path(renamed).c_str()) != 0) fail("unlink", hv.path(renamed));
        },
        [&] {
          struct stat st;
          const std::string known = hv.path(folder + "/file" + n + ".txt");
          if (::stat(known.c_str(), &st) != 0) fail("stat", known);
        },
        [&] {
          struct stat st;
          const std::string missing = hv.path(folder + "/missing" + n);
          // The look-up must fail with ENOENT; success or any other errno counts as a failure.
          // errno is cleared afterwards because it was set on purpose.
          if (::stat(missing.c_str(), &st) == 0 || errno != ENOENT) fail("look-up", missing);
          errno = 0;
        },
    };
    // A fresh listing before the work, and again before the look-up of the
    // missing name (the deletion changed the folder since).
    list();
    // For each step: settle so earlier background traffic is not counted, clear the log, run the
    // step, then settle again so work the step left to the background is counted before the log is
    // kept.
    for (size_t s = 0; s < steps.size(); ++s) {
      if (s + 1 == steps.size()) list();
      settle(server);
      server.clear_log();
      steps[s]();
      settle(server);
      ops[s].runs.push_back(server.log());
    }
  }

  std::printf("\n== hostvolume's requests per operation (trial server log, median of %d)\n",
              c.request_repeats);
  std::printf("%-42s %8s %6s  %s\n", "operation", "requests", "least", "commands");
  for (Operation& op : ops) {
    std::sort(op.runs.begin(), op.runs.end(),
              [](const auto& a, const auto& b) { return a.size() < b.size(); });
    // Runs are sorted by request count and the middle one is printed, index 2 of 5 or 1 of 3; the
    // command list shown is that run's own.
    const std::vector<TrialLogRecord>& middle = op.runs[op.runs.size() / 2];
    std::printf("%-42s %8zu %6d  %s\n", op.name, middle.size(), op.floor,
                command_list(middle).c_str());
  }
}

// ---------------------------------------------------------------- writes

void run_writes(const Config& c, const std::vector<std::unique_ptr<Side>>& sides) {
  // Both write sizes use w.bin, which is removed after each write so every write starts with no
  // file.
  Rates rates;
  const std::string large = "durable write " + size_text(c.write_size) + ", 1 MiB writes (MiB/s)";
  const std::string small = "durable write " + size_text(c.write_size) + ", 64 KiB writes (MiB/s)";
  for (int round = 0; round < c.rounds; ++round) {
    std::fprintf(stderr, "writes, round %d of %d\n", round + 1, c.rounds);
    for (Side* side : round_order(sides, round)) {
      rates.add(large, *side, mib(c.write_size) / write_file(*side, "w.bin", c.write_size, kMiB));
      remove_on_mount(*side, "w.bin");
      rates.add(small, *side,
                mib(c.write_size) / write_file(*side, "w.bin", c.write_size, 64 * 1024));
      remove_on_mount(*side, "w.bin");
    }
  }
  std::printf("\n== write size, median of %d interleaved rounds\n", c.rounds);
  print_rate_table(rates, "case");
  // A ratio below 1.00 means the side moves less data per second with 64 KiB calls. A side is
  // printed only when its 1 MiB rate exists and is above 0.
  std::printf("%-*s", static_cast<int>(large.size()), "64 KiB / 1 MiB rate");
  for (const char* side : kSideNames) {
    if (rates.has(large, side) && rates.get(large, side) > 0) {
      std::printf("  %s %.2f", side, rates.get(small, side) / rates.get(large, side));
    }
  }
  std::printf("\n");
  print_rounds(rates);
}

// ---------------------------------------------------------------- scaling

// Peak resident memory of a process (VmHWM), in bytes; 0 when unknown.
uint64_t peak_memory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line reads like "VmHWM:   1234 kB". strtoull skips the spaces and stops at " kB", and
    // multiplying by 1024 gives bytes. A missing file or line gives 0.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

// Starts the peak of a process anew from its current size.
void reset_peak_memory(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  // On Linux, writing 5 to clear_refs resets the peak resident size to the current resident size.
  clear << "5";
}

// Samples the disk space the files under a folder take (allocated blocks)
// every 20 ms on a thread of its own, and keeps the largest.
class DiskSampler {
 public:
  explicit DiskSampler(std::string folder) : folder_(std::move(folder)) {
    // The thread starts in the constructor and samples at once, so even a short copy gets at least
    // one sample.
    thread_ = std::thread([this] {
      while (!stop_) {
        largest_ = std::max(largest_.load(), disk_used(folder_));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~DiskSampler() { stop(); }
  // The destructor calls this again; a second call finds the thread already joined and only takes
  // one more sample. The final sample catches files present at the end that a 20 ms gap missed.
  uint64_t stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    largest_ = std::max(largest_.load(), disk_used(folder_));
    return largest_;
  }

 private:
  // st_blocks counts allocated 512-byte units, so sparse or partly written files count only what
  // they hold. lstat with S_ISREG skips folders and links. An iteration error ends the walk with
  // the total so far, and a missing folder gives 0.
  static uint64_t disk_used(const std::string& folder) {
    uint64_t total = 0;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      struct stat st;
      if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        total += static_cast<uint64_t>(st.st_blocks) * 512;
      }
    }
    return total;
  }

  std::string folder_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> largest_{0};
  std::thread thread_;
};

void run_scaling(const Config& c, const std::vector<std::unique_ptr<Side>>& sides) {
  Rates rates;
  // Per size and side: the highest peak memory of any round; for
  // hostvolume also the most temporary disk.
  std::map<uint64_t, std::map<std::string, uint64_t>> memory;
  // memory and temp_disk keep maxima over rounds, not medians.
  std::map<uint64_t, uint64_t> temp_disk;
  auto in_label = [](uint64_t size) { return "copy in " + size_text(size) + " (MiB/s)"; };
  auto out_label = [](uint64_t size) { return "copy out " + size_text(size) + ", cold (MiB/s)"; };
  for (int round = 0; round < c.rounds; ++round) {
    std::fprintf(stderr, "scaling, round %d of %d\n", round + 1, c.rounds);
    for (uint64_t size : c.copy_sizes) {
      for (Side* side : round_order(sides, round)) {
        // Only hostvolume gets a DiskSampler, on its temporary folder; it runs from before the
        // copy in until after the copy out.
        auto* hv = dynamic_cast<HostvolumeSide*>(side);
        std::unique_ptr<DiskSampler> sampler;
        if (hv != nullptr) sampler = std::make_unique<DiskSampler>(hv->temp_folder());
        // The peak is reset before each phase and read after it, so the kept figure is the larger
        // of the two phases alone. pid() is asked again after make_cold.
        reset_peak_memory(side->pid());
        rates.add(in_label(size), *side, mib(size) / write_file(*side, "copy.bin", size, kCopyChunk));
        uint64_t peak = peak_memory(side->pid());
        make_cold(*side);
        reset_peak_memory(side->pid());
        rates.add(out_label(size), *side, mib(size) / read_file(*side, "copy.bin", size, kCopyChunk));
        peak = std::max(peak, peak_memory(side->pid()));
        if (sampler) temp_disk[size] = std::max(temp_disk[size], sampler->stop());
        memory[size][side->name()] = std::max(memory[size][side->name()], peak);
        remove_on_mount(*side, "copy.bin");
      }
    }
  }

  std::printf("\n== file size: copies in (durable) and out (cold), 128 KiB calls, median of %d "
              "interleaved rounds\n",
              c.rounds);
  print_rate_table(rates, "case");
  const uint64_t first = c.copy_sizes.front();
  std::printf("hostvolume against its own %s rate:", size_text(first).c_str());
  for (uint64_t size : c.copy_sizes) {
    // Skips the baseline size itself, and skips the whole row when hostvolume's baseline copy-in
    // rate is 0.
    if (size == first || rates.get(in_label(first), "hostvolume") <= 0) continue;
    std::printf("  %s in %.2f, out %.2f", size_text(size).c_str(),
                rates.get(in_label(size), "hostvolume") / rates.get(in_label(first), "hostvolume"),
                rates.get(out_label(size), "hostvolume") /
                    rates.get(out_label(first), "hostvolume"));
  }
  std::printf("\n");
  print_rounds(rates);
  std::printf("\n== peak memory of the serving process (VmHWM) while copying in and out, MiB\n");
  std::printf("%-22s %14s %9s %11s\n", "file size", "passthrough_ll", "sshfs", "hostvolume");
  for (uint64_t size : c.copy_sizes) {
    std::printf("%-22s", size_text(size).c_str());
    // These widths match the column headings printed above, so the values line up under them.
    int widths[] = {14, 9, 11};
    for (int i = 0; i < 3; ++i) {
      auto it = memory[size].find(kSideNames[i]);
      if (it == memory[size].end()) {
        std::printf(" %*s", widths[i], "-");
      } else {
        std::printf(" %*.1f", widths[i], mib(it->second));
      }
    }
    std::printf("\n");
  }
  std::printf("  (sshfs: its own process; the ssh client it talks through is not counted)\n");
  if (!temp_disk.empty()) {
    std::printf("\n== hostvolume's temporary disk (buffer files), most seen during a copy in "
                "and out, sampled every 20 ms\n");
    for (uint64_t size : c.copy_sizes) {
      // The last figure is temporary disk over file size: 64 MiB of buffer files during a 128 MiB
      // copy prints 0.50.
      std::printf("%-22s %9.1f MiB  (%.2f of the file)\n", size_text(size).c_str(),
                  mib(temp_disk[size]),
                  static_cast<double>(temp_disk[size]) / static_cast<double>(size));
    }
  }
}

int run(int argc, char** argv) {
  std::vector<std::string> sections;
  for (int i = 1; i < argc; ++i) sections.push_back(argv[i]);
  // Section names are checked before any mount is made; an unknown name exits with 2. Sections
  // then run in the order given, so a repeated name runs again.
  for (const std::string& s : sections) {
    if (s != "table" && s != "requests" && s != "writes" && s != "scaling") {
      std::fprintf(stderr, "usage: bench_compare [table] [requests] [writes] [scaling]\n");
      return 2;
    }
  }
  if (sections.empty()) sections = {"table", "requests", "writes", "scaling"};
  const Config c = make_config();
  auto start = Clock::now();

  std::vector<std::unique_ptr<Side>> sides;
  const std::string passthrough = env_or_empty("BENCH_PASSTHROUGH_LL");
  // passthrough_ll and sshfs join only when their variables are set. hostvolume is always added,
  // last, so hv below is never null.
  if (!passthrough.empty()) sides.push_back(std::make_unique<PassthroughSide>(passthrough));
  const std::string ssh_port = env_or_empty("BENCH_SSHFS_PORT");
  if (!ssh_port.empty()) {
    sides.push_back(std::make_unique<SshfsSide>(ssh_port, env_or_empty("BENCH_SSHFS_KEY")));
  }
  std::string ini = env_or_empty("BENCH_HV_INI");
  // BENCH_HV_INI separates lines with ';', which are turned into line breaks for the ini text.
  std::replace(ini.begin(), ini.end(), ';', '\n');
  sides.push_back(std::make_unique<HostvolumeSide>(ini));
  for (const auto& side : sides) {
    // Any side that is not mounted ends the run with status 1 before anything is measured.
    if (!side->mounted()) {
      std::fprintf(stderr, "bench: %s is not mounted\n", side->name());
      return 1;
    }
  }

  // The result here only chooses the note printed about cold figures; the workloads call make_cold
  // themselves.
  const bool cold = drop_page_cache();
  std::printf("hostvolume beside");
  for (const auto& side : sides) {
    if (std::strcmp(side->name(), "hostvolume") != 0) std::printf(" %s", side->name());
  }
  std::printf(" on this machine (%u cores)%s; rates are the median of %d interleaved rounds\n",
              std::thread::hardware_concurrency(), c.quick ? ", quick sizes" : "", c.rounds);
  std::printf("durable: passthrough_ll fsync + close; sshfs close; hostvolume close and the "
              "bytes in the trial server's folder\n");
  std::printf("cold: a new mount for");
  for (const auto& side : sides) {
    if (side->caches_itself()) std::printf(" %s", side->name());
  }
  std::printf(", then the kernel's caches dropped%s\n",
              cold ? "" : " -- NOT dropped (not root): the cold figures are warm");
  if (!ini.empty()) std::printf("hostvolume.ini extra lines: %s\n", env_or_empty("BENCH_HV_INI").c_str());
  std::fflush(stdout);

  HostvolumeSide* hv = hostvolume_of(sides);
  for (const std::string& section : sections) {
    if (section == "table") run_table(c, sides);
    if (section == "requests") run_requests(c, *hv);
    if (section == "writes") run_writes(c, sides);
    if (section == "scaling") run_scaling(c, sides);
    std::fflush(stdout);
  }
  std::printf("\n%d failed calls; %.0f s in all\n", failures(),
              std::chrono::duration<double>(Clock::now() - start).count());
  // Exit status 1 when any call failed in any section, even though every table was printed.
  return failures() == 0 ? 0 : 1;
}

}  // namespace
}  // namespace hv::bench

int main(int argc, char** argv) { return hv::bench::run(argc, argv); }
