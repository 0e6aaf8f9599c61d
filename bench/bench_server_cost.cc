// What the trial server itself costs per request and per byte: the CPU time
// of the server program (all its threads, from /proc/PID/task/*/schedstat)
// spent on a run of requests of one kind, divided by their number, and the
// wall time per request as a client on one kept-alive socket sees it.
//
//   bench_server_cost [--rounds N] [--only small|blocks] [--pin] [NAME=SERVER_PROGRAM ...]
//
// Each NAME=SERVER_PROGRAM is a vesmo-trial-server binary (say one built
// from an older commit and one from this tree); without any, the one built
// beside this program runs alone. The servers run side by side over folders
// of their own and take turns, a kind of request each, so that the noise of
// the shared machine falls on all alike; the figures are the medians of the
// rounds.
//
// With --pin the servers and this program all run on the second processor:
// the figures no longer depend on whether the scheduler puts client and
// server on one processor or on two (on two, each request also wakes the
// other processor), which makes them steadier from run to run, though they
// are not the figures of an unpinned machine.
//
// The requests are the ones a mount sends most: information queries, the
// open, 100-byte write and close of a small file, renames and deletes, and
// reads and writes of 10 MiB blocks (--only picks one of the two groups,
// for a profile of one). Each turn starts on a new connection, which is
// taken anew whenever the server ends it (its keep-alive count runs out),
// as a client must.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "bench/connection.h"
#include "remote/sha1.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using hv::bench::Answer;
using hv::bench::Connection;

constexpr int kDefaultRounds = 7;
constexpr int kSmallRequests = 2000;  // per kind of small request and round
constexpr int kBlockRequests = 24;    // per direction of 10 MiB blocks and round
constexpr size_t kBlockBytes = 10u * 1024 * 1024;
constexpr size_t kSmallWriteBytes = 100;
constexpr const char* kLogin = "bench";
constexpr const char* kPassword = "bench-password";

// CPU time of every thread of the process, nanoseconds. The server's
// threads live as long as the server, so no thread's time goes missing.
uint64_t process_cpu_nanos(pid_t pid) {
  uint64_t total = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    uint64_t on_cpu = 0;
    if (in >> on_cpu) total += on_cpu;
  }
  return total;
}

// A trial server program over a folder of its own, logged in on one
// connection.
class ServerUnderTest {
 public:
  ServerUnderTest(std::string name, std::string program)
      : name_(std::move(name)), program_(std::move(program)) {}

  const std::string& name() const { return name_; }
  pid_t pid() const { return process_.Pid(); }
  const std::string& root() const { return root_.Path(); }
  Connection& connection() { return *connection_; }
  int closed_by_server() const { return connection_ ? connection_->closed_by_server() : 0; }

  bool start() {
    std::string out = output_.Sub("out"), err = output_.Sub("err");
    if (!process_.Start(
            {program_, "--root", root_.Path(), "--user", std::string(kLogin) + ":" + kPassword}, {},
            out, err)) {
      return false;
    }
    int port = 0;
    for (int i = 0; i < 5000 && port == 0 && process_.Running(); ++i) {
      std::ifstream in(out);
      std::string word, url;
      if (in >> word >> word >> url)
        port = static_cast<int>(hv::parse_int64(url.substr(url.rfind(':') + 1)));
      if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (port == 0) {
      std::fprintf(stderr, "%s: %s did not start\n", name_.c_str(), program_.c_str());
      return false;
    }
    connection_ = std::make_unique<Connection>(port);
    Answer cookie = connection_->exchange(get("cmd=cookie"));
    if (!cookie.ok) return false;
    session_ = cookie.session;
    std::string body = std::string("login=") + kLogin +
                       "\npassword=" + hv::sha1_hex(hv::sha1_hex(kPassword) + session_) + "\n";
    return connection_->exchange(post("cmd=login&maxhandle=0&version=1.1.13", body.size()), body)
        .ok;
  }

  // The head of a request as the client sends it.
  std::string get(const std::string& query) const { return head("GET", query, -1); }
  std::string post(const std::string& query, size_t body_bytes) const {
    return head("POST", query, static_cast<int64_t>(body_bytes));
  }

 private:
  std::string head(const char* method, const std::string& query, int64_t body_bytes) const {
    std::string text = std::string(method) + " /connect.php?" + query;
    if (!session_.empty()) text += "&session=" + session_;
    text +=
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: HttpVesmo\r\nPragma: no-cache\r\n"
        "Cache-Control: no-cache\r\n";
    if (!session_.empty()) text += "Cookie: VESMOSESSID=" + session_ + "\r\n";
    if (body_bytes >= 0)
      text += hv::format("Content-Length: %lld\r\n", static_cast<long long>(body_bytes));
    return text + "\r\n";
  }

  std::string name_;
  std::string program_;
  TempDir root_;
  TempDir output_;
  ChildProcess process_;
  std::unique_ptr<Connection> connection_;
  std::string session_;
};

// One measured kind of request.
struct Phase {
  const char* title;
  bool per_mib;  // figures per MiB of body rather than per request
  // Sends the requests of one round; returns their number, or -1 on a
  // failed answer.
  std::function<int(ServerUnderTest&, std::vector<uint32_t>&)> run;
};

struct Sample {
  double cpu = 0;   // server CPU, microseconds per request or per MiB
  double wall = 0;  // microseconds per request, or MiB per second
};

uint32_t handle_of(const Answer& answer) {
  return static_cast<uint32_t>(hv::parse_int64(answer.body.substr(0, answer.body.find('\n'))));
}

std::string small_name(int i) { return hv::format("/small/f%d", i); }

std::vector<Phase> phases() {
  // The handles of the small files pass from the open phase to the next.
  return {
      {"getinfo of a file", false,
       [](ServerUnderTest& s, std::vector<uint32_t>&) {
         for (int i = 0; i < kSmallRequests; ++i) {
           if (!s.connection().exchange(s.get("cmd=getinfo&path=/info.txt")).ok) return -1;
         }
         return kSmallRequests;
       }},
      {"open (create) a file", false,
       [](ServerUnderTest& s, std::vector<uint32_t>& handles) {
         handles.clear();
         for (int i = 0; i < kSmallRequests; ++i) {
           Answer open =
               s.connection().exchange(s.get("cmd=open&mode=write&path=" + small_name(i)));
           if (!open.ok) return -1;
           handles.push_back(handle_of(open));
         }
         return kSmallRequests;
       }},
      {"write of 100 bytes", false,
       [](ServerUnderTest& s, std::vector<uint32_t>& handles) {
         const std::string data(kSmallWriteBytes, 'w');
         for (uint32_t handle : handles) {
           std::string query =
               hv::format("cmd=write&handle=%u&pos=0&size=%zu", handle, data.size());
           if (!s.connection().exchange(s.post(query, data.size()), data).ok) return -1;
         }
         return static_cast<int>(handles.size());
       }},
      {"close", false,
       [](ServerUnderTest& s, std::vector<uint32_t>& handles) {
         for (uint32_t handle : handles) {
           if (!s.connection().exchange(s.get(hv::format("cmd=close&handle=%u", handle))).ok) {
             return -1;
           }
         }
         return static_cast<int>(handles.size());
       }},
      {"move", false,
       [](ServerUnderTest& s, std::vector<uint32_t>&) {
         for (int i = 0; i < kSmallRequests; ++i) {
           std::string query =
               "cmd=move&path=" + small_name(i) + "&pathnew=" + small_name(i) + "m&replace=0";
           if (!s.connection().exchange(s.get(query)).ok) return -1;
         }
         return kSmallRequests;
       }},
      {"delete", false,
       [](ServerUnderTest& s, std::vector<uint32_t>&) {
         for (int i = 0; i < kSmallRequests; ++i) {
           if (!s.connection().exchange(s.get("cmd=delete&path=" + small_name(i) + "m")).ok) {
             return -1;
           }
         }
         return kSmallRequests;
       }},
      {"read of 10 MiB", true,
       [](ServerUnderTest& s, std::vector<uint32_t>& handles) {
         Answer open = s.connection().exchange(s.get("cmd=open&mode=read&path=/block.bin"));
         if (!open.ok) return -1;
         uint32_t handle = handle_of(open);
         for (int i = 0; i < kBlockRequests; ++i) {
           Answer read = s.connection().exchange(
               s.get(hv::format("cmd=read&handle=%u&pos=0&size=%zu", handle, kBlockBytes)));
           if (!read.ok || read.body_bytes != kBlockBytes) return -1;
         }
         handles = {handle};
         return kBlockRequests;
       }},
      {"write of 10 MiB", true,
       [](ServerUnderTest& s, std::vector<uint32_t>& handles) {
         // The read phase's handle is closed here; it costs one request
         // among many 10 MiB ones.
         if (!handles.empty()) {
           s.connection().exchange(s.get(hv::format("cmd=close&handle=%u", handles[0])));
         }
         Answer open = s.connection().exchange(s.get("cmd=open&mode=write&path=/written.bin"));
         if (!open.ok) return -1;
         uint32_t handle = handle_of(open);
         static const std::string block(kBlockBytes, 'b');
         for (int i = 0; i < kBlockRequests; ++i) {
           std::string query =
               hv::format("cmd=write&handle=%u&pos=0&size=%zu", handle, kBlockBytes);
           if (!s.connection().exchange(s.post(query, block.size()), block).ok) return -1;
         }
         s.connection().exchange(s.get(hv::format("cmd=close&handle=%u", handle)));
         return kBlockRequests;
       }},
  };
}

bool pin_to_processor(int processor) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = kDefaultRounds;
  std::string only;
  bool pin = false;
  std::vector<std::unique_ptr<ServerUnderTest>> servers;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    size_t eq = arg.find('=');
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, static_cast<int>(hv::parse_int64(argv[++i])));
    } else if (arg == "--pin") {
      pin = true;
    } else if (arg == "--only" && i + 1 < argc &&
               (argv[i + 1] == std::string("small") || argv[i + 1] == std::string("blocks"))) {
      only = argv[++i];
    } else if (eq != std::string::npos && eq > 0) {
      servers.push_back(std::make_unique<ServerUnderTest>(arg.substr(0, eq), arg.substr(eq + 1)));
    } else {
      std::fprintf(stderr,
                   "usage: bench_server_cost [--rounds N] [--only small|blocks] [--pin] "
                   "[NAME=SERVER_PROGRAM ...]\n");
      return 2;
    }
  }
  if (servers.empty()) {
    servers.push_back(std::make_unique<ServerUnderTest>("this build", HV_TRIAL_SERVER_BIN));
  }
  // The servers inherit the processor this program has when it starts them.
  if (pin && !pin_to_processor(1)) {
    std::fprintf(stderr, "cannot pin to the second processor\n");
    return 1;
  }
  const std::string block(kBlockBytes, 'r');
  for (auto& server : servers) {
    if (!server->start()) {
      std::fprintf(stderr, "%s: cannot start or log in\n", server->name().c_str());
      return 1;
    }
    fs::create_directory(server->root() + "/small");
    std::ofstream(server->root() + "/info.txt") << "information";
    std::ofstream(server->root() + "/block.bin", std::ios::binary) << block;
  }

  std::vector<Phase> all = phases();
  if (!only.empty()) {
    bool blocks = only == "blocks";
    std::erase_if(all, [blocks](const Phase& phase) { return phase.per_mib != blocks; });
  }
  // samples[phase][server]: one entry per round.
  std::vector<std::vector<std::vector<Sample>>> samples(
      all.size(), std::vector<std::vector<Sample>>(servers.size()));
  // The servers take turns phase by phase, so that a slow spell of the
  // machine falls on all of them alike.
  std::vector<std::vector<uint32_t>> handles(servers.size());
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
    for (size_t p = 0; p < all.size(); ++p) {
      for (size_t k = 0; k < servers.size(); ++k) {
        ServerUnderTest& server = *servers[k];
        server.connection().drop();  // idle since its last turn
        uint64_t cpu_before = process_cpu_nanos(server.pid());
        auto start = std::chrono::steady_clock::now();
        int count = all[p].run(server, handles[k]);
        double wall_us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count();
        double cpu_us = static_cast<double>(process_cpu_nanos(server.pid()) - cpu_before) / 1000;
        if (count <= 0) {
          std::fprintf(stderr, "%s: %s failed\n", server.name().c_str(), all[p].title);
          return 1;
        }
        if (round == 0) continue;
        Sample sample;
        if (all[p].per_mib) {
          double mib = static_cast<double>(count) * kBlockBytes / (1024 * 1024);
          sample.cpu = cpu_us / mib;
          sample.wall = mib / (wall_us / 1e6);
        } else {
          sample.cpu = cpu_us / count;
          sample.wall = wall_us / count;
        }
        samples[p][k].push_back(sample);
      }
    }
  }

  std::printf(
      "trial server on 127.0.0.1, medians of %d rounds (%d small requests, %d blocks"
      " of 10 MiB each a round)%s\n\n",
      rounds, kSmallRequests, kBlockRequests,
      pin ? ", server and client pinned to one processor" : "");
  auto print_header = [&](const char* cpu_unit, const char* wall_unit) {
    std::printf("%-22s", "");
    for (const auto& server : servers) std::printf(" %12.12s", server->name().c_str());
    for (const auto& server : servers) std::printf(" %12.12s", server->name().c_str());
    std::printf("\n%-22s %-*s %s\n", "", static_cast<int>(13 * servers.size() - 1), cpu_unit,
                wall_unit);
  };
  for (size_t p = 0; p < all.size(); ++p) {
    if (p == 0 || all[p].per_mib != all[p - 1].per_mib) {
      if (p > 0) std::printf("\n");
      if (all[p].per_mib) {
        print_header("server CPU us/MiB", "wall MiB/s");
      } else {
        print_header("server CPU us/request", "wall us/request");
      }
    }
    std::printf("%-22s", all[p].title);
    for (size_t k = 0; k < servers.size(); ++k) {
      std::vector<double> cpu;
      for (const Sample& s : samples[p][k]) cpu.push_back(s.cpu);
      std::printf(" %12.1f", median(cpu));
    }
    for (size_t k = 0; k < servers.size(); ++k) {
      std::vector<double> wall;
      for (const Sample& s : samples[p][k]) wall.push_back(s.wall);
      std::printf(" %12.1f", median(wall));
    }
    std::printf("\n");
  }
  std::printf("\nconnections ended by the server (keep-alive count):");
  for (const auto& server : servers) {
    std::printf("  %s %d", server->name().c_str(), server->closed_by_server());
  }
  std::printf("\n");
  return 0;
}
