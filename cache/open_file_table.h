// OpenFileTable: the files a mount has open on the server, for what needs
// all of them: the size of an open path (writes not yet sent included) and
// the end of the run.
//
// Threads: the table's mutex guards only the map and is held for one map
// operation, never across a server exchange. Files are shared: whoever
// found one keeps it alive while using it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "cache/open_file.h"

namespace hv {

class OpenFileTable {
 public:
  // Opens of one path that change the file for each other are told so
  // (OpenFile::note_shared): a new open when another has changes the
  // server or the cache lacks, the others when one changes the file.
  void add(const std::shared_ptr<OpenFile>& file);
  void note_change(const OpenFile& changed);
  void remove(const OpenFile* file);

  // A path moved: the files open at it, or below it, follow.
  void rename(const std::string& from, const std::string& to);
  // A file's name went (deleted, or another file renamed onto it): its
  // opens lose the name, and a new file under it starts afresh.
  void lose_name(const std::string& path);

  // The size of the path as its opens with unsent changes present it (the
  // largest, when several have some); false when none has. Costs no lock
  // while no file is open.
  bool open_size(const std::string& path, uint32_t* size) const;

  std::vector<std::shared_ptr<OpenFile>> all() const;
  size_t count() const { return count_.load(); }

 private:
  std::atomic<size_t> count_{0};
  mutable std::mutex mutex_;  // guards files_
  // By current path; files without a name under the empty key, which no
  // path has.
  std::unordered_multimap<std::string, std::shared_ptr<OpenFile>> files_;
};

}  // namespace hv
