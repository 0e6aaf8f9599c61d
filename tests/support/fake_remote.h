// An in-memory server for unit tests of the cache and the file system:
// files and folders by path, handles, and a record of every command. A
// test can make the next calls of a command fail.
//
// Thread-safe: one mutex guards everything.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "remote/remote.h"

class FakeRemote final : public hv::RemoteFiles {
 public:
  // One command as the server received it.
  struct Call {
    Call(std::string command_name, std::string call_path = "", uint32_t call_handle = 0,
         uint32_t call_pos = 0, uint32_t call_size = 0)
        : command(std::move(command_name)),
          path(std::move(call_path)),
          handle(call_handle),
          pos(call_pos),
          size(call_size) {}
    std::string command;  // "list", "getinfo", "open", "read", "write", "setendoffile",
                          // "close", "mkdir", "delete", "move", "diskinfo"
    std::string path;     // for commands on paths ("from -> to" for move)
    uint32_t handle = 0;
    uint32_t pos = 0;
    uint32_t size = 0;    // read and write: bytes asked or sent; setendoffile: the length
    std::string mode;     // open: "read", "write", "new", "readwrite"
    std::thread::id thread = std::this_thread::get_id();  // the calling thread
  };

  void add_file(const std::string& path, const std::string& content);
  void add_folder(const std::string& path);
  bool exists(const std::string& path);
  std::string content(const std::string& path);
  // Information answers of folders carry their children.
  void set_info_with_children(bool with) { info_with_children_ = with; }

  // The next `times` calls of the command fail with status.
  void fail(const std::string& command, hv::Status status, int times = 1);

  // Runs for every call as it is received (before it is answered); set it
  // before the remote is used.
  std::function<void(const Call&)> on_call;

  std::vector<Call> calls();
  int count(const std::string& command);
  void clear_calls();

  hv::Status list(const std::string& path, hv::Listing* entries) override;
  hv::Status get_info(const std::string& path, hv::RemoteEntry* entry, hv::Listing* children,
                      bool* has_children) override;
  hv::Status get_info(uint32_t handle, hv::RemoteEntry* entry) override;
  hv::Status open(const std::string& path, hv::OpenMode mode, const char* attributes,
                  uint32_t* handle, hv::RemoteEntry* entry) override;
  hv::Status read(uint32_t handle, uint32_t pos, uint32_t size, const hv::ByteSink& sink,
                  uint32_t* received) override;
  hv::Status write(uint32_t handle, uint32_t pos, uint32_t size, const hv::ByteSource& source,
                   uint32_t* written) override;
  hv::Status set_end_of_file(uint32_t handle, uint32_t length) override;
  hv::Status close(uint32_t handle) override;
  hv::Status make_dir(const std::string& path) override;
  hv::Status remove(const std::string& path) override;
  hv::Status move(const std::string& from, const std::string& to, bool replace) override;
  hv::Status disk_space(hv::DiskSpace* space) override;

 private:
  // Records the call; returns the failure queued for its command, if any.
  hv::Status record(Call call);
  hv::RemoteEntry entry_of(const std::string& path) const;
  std::vector<std::string> children_of(const std::string& folder) const;

  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::set<std::string> folders_{"/"};
  std::map<uint32_t, std::string> handles_;  // open handle -> path
  uint32_t next_handle_ = 1;
  bool info_with_children_ = false;
  std::map<std::string, std::deque<hv::Status>> failures_;
  std::vector<Call> calls_;
};
