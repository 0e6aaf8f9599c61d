// OpenFileTable: the files a mount has open on the server, for what needs
// all of them: the size of an open path (writes not yet sent included) and
// the end of the run.
//
// Threads: the table's mutex guards only the map and the closes on their
// way, and is held for one operation on them, never across a server
// exchange (wait_for_closes waits without it). Files are shared: whoever
// found one keeps it alive while using it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

  // The kernel releases a file after close(2) has returned, so its close
  // reaches the server while the application goes on. A server may refuse
  // to open, move or delete a file it still has open: commands that name a
  // path wait for the closes on their way of files at it or below it. A
  // close is on its way from begin_close until remove (it went through)
  // or end_close (it failed; the file stays open).
  void begin_close(const OpenFile& file);
  void end_close(const OpenFile& file);
  void wait_for_closes(const std::string& path) const;

  std::vector<std::shared_ptr<OpenFile>> all() const;
  size_t count() const { return count_.load(); }

 private:
  bool closing_at_or_below(const std::string& path) const;  // with mutex_ held

  std::atomic<size_t> count_{0};
  std::atomic<size_t> closing_count_{0};
  mutable std::mutex mutex_;                     // guards files_ and closing_
  mutable std::condition_variable closed_;       // a close ended
  std::unordered_set<const OpenFile*> closing_;  // files of files_
  // By current path; files without a name under the empty key, which no
  // path has.
  std::unordered_multimap<std::string, std::shared_ptr<OpenFile>> files_;
};

}  // namespace hv
