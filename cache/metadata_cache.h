// MetadataCache: what the mount knows about paths without asking the
// server: the information on single paths (including "does not exist") and
// the listings of folders, each valid for the mount's lifetime in seconds
// (an entry made at second t serves up to and including second t + lifetime).
//
// A fresh listing whose names have all been entered proves that a name it
// lacks does not exist, so looking up a missing name costs no request. A
// folder's information answer may carry its listing: that listing is
// handed to the first reader of the folder, who enters its names.
//
// An answer that was asked for before an invalidation (or a fresher entry)
// is not stored: it may tell the state before the change. A generation
// count, raised by every forget() and remember(), tells the fetch whether
// one happened while it waited.
//
// Threads: names and listings each have their own mutex, held for one map
// operation, never across a server exchange. Only the mount's own changes
// hold both, names first, so that a name and its folder's listing change
// together.
// Listings are shared immutable vectors: a listing handed out stays valid
// for its reader while another thread replaces or drops it. Stale entries
// are replaced when looked up, removed by forget(), and swept when a map
// grows large.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/clock.h"
#include "base/log.h"
#include "base/status.h"
#include "base/text.h"
#include "remote/remote.h"

namespace hv {

class MetadataCache {
 public:
  MetadataCache(RemoteFiles& remote, Clock& clock, Log& log, int32_t lifetime_seconds);

  // Information on one path: success with *entry, kNotFound, or another
  // failure of the server's query (not cached).
  Status lookup(const std::string& path, RemoteEntry* entry);

  // A folder's listing: success, or kNotFound for a folder the server does
  // not have (cached like a listing), or another failure (not cached).
  // *version, when asked for, names this state of the listing.
  Status listing(const std::string& folder, std::shared_ptr<const Listing>* entries,
                 uint64_t* version = nullptr);

  // The version of the folder's listing when a fresh one is cached (0
  // otherwise); asks nothing. Every change of a listing gives it a new
  // version.
  uint64_t cached_listing_version(const std::string& folder);

  // Forgets the path's information and its folder's listing; for a folder
  // also its own listing.
  void forget(const std::string& path, bool is_dir);

  // The outcome of a change the mount made itself (or an open's answer):
  // the path's information and the cached listing of its folder are
  // updated in place, so that the listing goes on proving absence and
  // nothing is asked again.
  //
  // The path exists with this information (entry.name is set from it).
  void remember(const std::string& path, const RemoteEntry& entry);
  // New information on a path the cache holds as existing (a write-back
  // of the mount's own): nothing changes unless it still does, so that a
  // deletion or a move that came meanwhile is not undone.
  void refresh(const std::string& path, const RemoteEntry& entry);
  // A folder just made: it exists and is empty.
  void remember_new_folder(const std::string& path, const RemoteEntry& entry);
  // The path no longer exists (deleted, or moved away); for a folder,
  // nothing below it is known any more.
  void remember_missing(const std::string& path, bool is_dir);

  // Forgets everything below a folder: its listing and what lies in it
  // (after it moved), not the information on the folder itself.
  void forget_below(const std::string& folder);

  void clear();

 private:
  struct NameEntry {
    RemoteEntry entry;  // meaningful when status is success
    Status status;      // success or kNotFound
    int64_t expires = 0;
  };
  struct ListingEntry {
    // Never null; empty for a failed listing. Changed in place while no
    // reader holds it, otherwise replaced by a changed copy.
    std::shared_ptr<Listing> entries;
    uint64_t version = 0;
    Status status;                           // success or kNotFound
    int64_t expires = 0;
    bool from_info = false;    // came with the folder's information, names not entered yet
    bool names_added = false;  // every name is in the name map
  };

  // The adds store only while the generation is still `generation` (checked
  // under the map's lock, which forget() takes after raising it); false when
  // an invalidation came first.
  bool add_name(const std::string& key, const RemoteEntry& entry, Status status, int64_t now,
                uint64_t generation);
  std::shared_ptr<ListingEntry> add_listing(const std::string& key,
                                            std::shared_ptr<Listing> entries, Status status,
                                            bool from_info, int64_t now, uint64_t generation);
  // Enters the names of a listing; false when an invalidation came first.
  bool add_names(const std::string& folder, const Listing& entries, int64_t now,
                 uint64_t generation);
  // True when a fresh listing of the key's folder proves the key absent.
  bool listing_proves_absent(const std::string& key, int64_t now);
  // The outcome of the mount's own change: the path exists with entry, or
  // (null) does not. With only_if_present nothing changes unless the cache
  // holds the path as existing.
  void record_change(const std::string& path, const RemoteEntry* entry, bool only_if_present);
  // Puts the entry into the cached listing of the key's folder, in place
  // of one of the same name (or only removes that one, when entry is null).
  void update_folder_listing(const std::string& key, const RemoteEntry* entry);

  RemoteFiles& remote_;
  Clock& clock_;
  Log& log_;
  const int32_t lifetime_;
  std::atomic<uint64_t> generation_{0};  // raised by every invalidation

  std::mutex names_mutex_;  // guards names_
  std::unordered_map<std::string, NameEntry> names_;

  std::mutex listings_mutex_;  // guards listings_, the items' fields and last_version_
  std::unordered_map<std::string, std::shared_ptr<ListingEntry>> listings_;
  uint64_t last_version_ = 0;
};

}  // namespace hv
