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
// operation, never across a server exchange (and never both at once).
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
#include "remote/remote.h"

namespace hv {

// The folder of a path ("/a/b" gives "/a", "/a" and "/" give "/").
std::string parent_path(const std::string& path);

// A folder's path joined with a name.
std::string child_path(const std::string& folder, const std::string& name);

class MetadataCache {
 public:
  MetadataCache(RemoteFiles& remote, Clock& clock, Log& log, int32_t lifetime_seconds);

  // Information on one path: success with *entry, kNotFound, or another
  // failure of the server's query (not cached).
  Status lookup(const std::string& path, RemoteEntry* entry);

  // A folder's listing: success, or kNotFound for a folder the server does
  // not have (cached like a listing), or another failure (not cached).
  Status listing(const std::string& folder, std::shared_ptr<const Listing>* entries);

  // Forgets the path's information and its folder's listing; for a folder
  // also its own listing.
  void forget(const std::string& path, bool is_dir);

  // Stores an entry fresh from the server (an open's answer) for the path.
  void remember(const std::string& path, const RemoteEntry& entry);

  // Forgets everything below a folder (after it moved).
  void forget_below(const std::string& folder);

  void clear();

 private:
  struct NameEntry {
    RemoteEntry entry;  // meaningful when status is success
    Status status;      // success or kNotFound
    int64_t expires = 0;
  };
  struct ListingEntry {
    std::shared_ptr<const Listing> entries;  // never null; empty for a failed listing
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
                                            std::shared_ptr<const Listing> entries, Status status,
                                            bool from_info, int64_t now, uint64_t generation);
  // Enters the names of a listing; false when an invalidation came first.
  bool add_names(const std::string& folder, const Listing& entries, int64_t now,
                 uint64_t generation);
  // True when a fresh listing of the key's folder proves the key absent.
  bool listing_proves_absent(const std::string& key, int64_t now);

  RemoteFiles& remote_;
  Clock& clock_;
  Log& log_;
  const int32_t lifetime_;
  std::atomic<uint64_t> generation_{0};  // raised by every invalidation

  std::mutex names_mutex_;  // guards names_
  std::unordered_map<std::string, NameEntry> names_;

  std::mutex listings_mutex_;  // guards listings_ and the flags of its entries
  std::unordered_map<std::string, std::shared_ptr<ListingEntry>> listings_;
};

}  // namespace hv
