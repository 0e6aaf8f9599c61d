/*
 * Caches path information and folder listings with an expiry second, each map under its own mutex.
 * lookup() and listing() check their map first, then ask RemoteFiles outside any lock. They store
 * the answer through the add_ functions, which drop it when generation_ changed after the request
 * began. A fresh listing whose names were entered answers absent names without a request. The
 * mount's own changes go through record_change(), which updates the name and its folder's listing
 * while holding names_mutex_; forget(), forget_below() and clear() raise the generation and erase
 * entries.
 */
#include "cache/metadata_cache.h"

#include <algorithm>

#include "base/text.h"

namespace hv {

namespace {

// Timestamps are compared by whole seconds only; any other difference counts as a change.
bool same_entry(const RemoteEntry& a, const RemoteEntry& b) {
  return a.id == b.id && a.name == b.name && a.is_dir == b.is_dir && a.size == b.size &&
         a.created_text == b.created_text && a.modified_text == b.modified_text &&
         a.created.tv_sec == b.created.tv_sec && a.modified.tv_sec == b.modified.tv_sec &&
         a.attributes == b.attributes && a.read_only == b.read_only;
}

// Above this many entries an add first sweeps out the stale ones.
constexpr size_t kSweepThreshold = 4096;

// Strips a trailing separator, so a folder has one key with or without it.
std::string key_of(const std::string& path) {
  std::string key = path;
  strip_trailing_separator(&key);
  return key;
}

template <typename Map, typename Expiry>
void sweep_stale(Map* map, int64_t now, Expiry expiry) {
  // Below the threshold no scan is made, so small maps pay nothing per add; the sweep keeps
  // entries up to and including their expiry second.
  if (map->size() < kSweepThreshold) return;
  std::erase_if(*map, [&](const auto& item) { return now > expiry(item.second); });
}

// Only "file not found" is remembered; other failures are asked again.
bool cacheable(const Status& status) {
  return status.ok() || status.number() == error_number::kFileNotFound;
}

}  // namespace

MetadataCache::MetadataCache(RemoteFiles& remote, Clock& clock, Log& log, int32_t lifetime_seconds)
    : remote_(remote), clock_(clock), log_(log), lifetime_(lifetime_seconds) {}

bool MetadataCache::add_name(const std::string& key, const RemoteEntry& entry, Status status,
                             int64_t now, uint64_t generation) {
  NameEntry name{entry, status, now + lifetime_};
  std::lock_guard<std::mutex> lock(names_mutex_);
  // Checked under the lock: forget() raises the generation before taking the lock, so an answer
  // asked for before a change cannot land after it.
  if (generation_.load() != generation) return false;
  sweep_stale(&names_, now, [](const NameEntry& e) { return e.expires; });
  names_.insert_or_assign(key, std::move(name));
  return true;
}

bool MetadataCache::add_names(const std::string& folder, const Listing& entries, int64_t now,
                              uint64_t generation) {
  std::lock_guard<std::mutex> lock(names_mutex_);
  if (generation_.load() != generation) return false;
  sweep_stale(&names_, now, [](const NameEntry& e) { return e.expires; });
  for (const RemoteEntry& entry : entries) {
    names_.insert_or_assign(child_path(folder, entry.name),
                            NameEntry{entry, Status(), now + lifetime_});
  }
  return true;
}

std::shared_ptr<MetadataCache::ListingEntry> MetadataCache::add_listing(
    const std::string& key, std::shared_ptr<Listing> entries, Status status, bool from_info,
    int64_t now, uint64_t generation) {
  auto listing = std::make_shared<ListingEntry>();
  listing->entries = entries ? std::move(entries) : std::make_shared<Listing>();
  listing->status = status;
  listing->expires = now + lifetime_;
  listing->from_info = from_info;
  std::lock_guard<std::mutex> lock(listings_mutex_);
  // Every add gets a new version, even one that is not stored because the generation moved.
  listing->version = ++last_version_;
  if (generation_.load() == generation) {
    sweep_stale(&listings_, now, [](const std::shared_ptr<ListingEntry>& e) { return e->expires; });
    listings_.insert_or_assign(key, listing);
  }
  // The caller uses the returned entry even when it was not stored.
  return listing;
}

bool MetadataCache::listing_proves_absent(const std::string& key, int64_t now) {
  std::lock_guard<std::mutex> lock(listings_mutex_);
  auto it = listings_.find(parent_path(key));
  if (it == listings_.end()) return false;
  const ListingEntry& listing = *it->second;
  // A listing still awaiting its names (from_info), or one whose names were never entered, proves
  // nothing, because the name map may lack what it holds.
  return now <= listing.expires && listing.status.ok() && !listing.from_info &&
         listing.names_added;
}

Status MetadataCache::lookup(const std::string& path, RemoteEntry* entry) {
  const std::string key = key_of(path);
  const int64_t now = clock_.now();
  const uint64_t generation = generation_.load();
  bool was_known = false;  // a stale entry goes straight to the server
  {
    std::lock_guard<std::mutex> lock(names_mutex_);
    auto it = names_.find(key);
    if (it != names_.end()) {
      if (now <= it->second.expires) {
        if (it->second.status.ok()) *entry = it->second.entry;
        return it->second.status;
      }
      names_.erase(it);
      was_known = true;
    }
  }
  if (!was_known && listing_proves_absent(key, now)) {
    log_.debug("%s: not in the fresh listing of its folder", key.c_str());
    Status missing(ErrorKind::kNotFound, error_number::kFileNotFound);
    // The absence is stored too, so the next lookup answers from the name map.
    add_name(key, RemoteEntry{}, missing, now, generation);
    return missing;
  }

  RemoteEntry found;
  auto children = std::make_shared<Listing>();
  bool has_children = false;
  Status status = remote_.get_info(key, &found, children.get(), &has_children);
  if (!cacheable(status)) return status;
  // The children are stored only when the name was stored, and they are marked from_info so that
  // the first listing() reader enters their names.
  if (add_name(key, found, status, now, generation) && status.ok() && found.is_dir &&
      has_children) {
    add_listing(key, std::move(children), Status(), true, now, generation);
  }
  if (status.ok()) *entry = std::move(found);
  return status;
}

Status MetadataCache::listing(const std::string& folder, std::shared_ptr<const Listing>* entries,
                              uint64_t* version) {
  const std::string key = key_of(folder);
  const int64_t now = clock_.now();
  const uint64_t generation = generation_.load();
  std::shared_ptr<ListingEntry> listing;
  bool enter_names = false;
  {
    std::lock_guard<std::mutex> lock(listings_mutex_);
    auto it = listings_.find(key);
    if (it != listings_.end()) {
      if (now <= it->second->expires) {
        listing = it->second;
        // Only the first reader takes over a listing that came with the
        // folder's information.
        enter_names = listing->from_info;
        listing->from_info = false;
      } else {
        listings_.erase(it);
      }
    }
  }
  if (!listing) {
    auto fetched = std::make_shared<Listing>();
    Status status = remote_.list(key, fetched.get());
    // A folder that was not found is cached as a failed listing with an empty vector; other
    // failures return without being cached.
    if (!status.ok() && !status.is(ErrorKind::kNotFound)) return status;
    listing = add_listing(key, std::move(fetched), status, false, now, generation);
    enter_names = true;
  }
  // A cached not-found answers here without a request until it expires.
  if (!listing->status.ok()) return listing->status;
  {
    // The pointer is copied under the lock because update_folder_listing() may replace it at the
    // same time.
    std::lock_guard<std::mutex> lock(listings_mutex_);
    *entries = listing->entries;
    if (version != nullptr) *version = listing->version;
  }
  // The copy held here keeps the entries from changing in place meanwhile.
  if (enter_names && add_names(key, **entries, clock_.now(), generation)) {
    // Reached only when add_names() stored the names; if the generation moved, names_added stays
    // false and this entry never proves absence.
    std::lock_guard<std::mutex> lock(listings_mutex_);
    listing->names_added = true;
  }
  return Status();
}

uint64_t MetadataCache::cached_listing_version(const std::string& folder) {
  const int64_t now = clock_.now();
  std::lock_guard<std::mutex> lock(listings_mutex_);
  auto it = listings_.find(key_of(folder));
  // A result of 0 also covers an expired or not-found listing, since versions start at 1.
  if (it == listings_.end() || now > it->second->expires || !it->second->status.ok()) return 0;
  return it->second->version;
}

void MetadataCache::forget(const std::string& path, bool is_dir) {
  // Raised before erasing, so a fetch that began earlier fails the generation check when it tries
  // to store its answer.
  ++generation_;
  const std::string key = key_of(path);
  {
    std::lock_guard<std::mutex> lock(names_mutex_);
    names_.erase(key);
  }
  std::lock_guard<std::mutex> lock(listings_mutex_);
  // A folder's own listing goes with it; the parent's listing is erased in every case.
  if (is_dir) listings_.erase(key);
  listings_.erase(parent_path(key));
}

void MetadataCache::update_folder_listing(const std::string& key, const RemoteEntry* entry) {
  // Takes the last segment: for key a/b/c this is c, and a key without '/' gives npos + 1, which
  // is 0, so the whole key.
  const std::string name = key.substr(key.rfind('/') + 1);
  std::lock_guard<std::mutex> lock(listings_mutex_);
  auto it = listings_.find(parent_path(key));
  if (it == listings_.end() || !it->second->status.ok()) return;
  ListingEntry& listing = *it->second;
  Listing* entries = listing.entries.get();
  auto found = std::find_if(entries->begin(), entries->end(),
                            [&](const RemoteEntry& item) { return item.name == name; });
  // An open's answer often tells what the listing holds already: the
  // listing keeps its version then (and the kernel its pages of it).
  if (entry != nullptr && found != entries->end() && same_entry(*found, *entry)) return;
  // Removing a name the listing lacks changes nothing, not even the version.
  if (entry == nullptr && found == entries->end()) return;
  listing.version = ++last_version_;
  // Readers take their copy of the pointer under the lock: while only this
  // map holds the entries they change in place, which keeps each creation
  // or deletion in a large folder from copying the whole listing.
  if (listing.entries.use_count() > 1) {
    // The position is kept as an index, since iterators into the old vector do not point into the
    // copy.
    const auto at = found - entries->begin();
    listing.entries = std::make_shared<Listing>(*entries);
    entries = listing.entries.get();
    found = entries->begin() + at;
  }
  if (entry == nullptr) {
    entries->erase(found);
  } else if (found != entries->end()) {
    *found = *entry;
  } else {
    entries->push_back(*entry);
  }
}

void MetadataCache::record_change(const std::string& path, const RemoteEntry* entry,
                                  bool only_if_present) {
  const std::string key = key_of(path);
  RemoteEntry named;
  if (entry != nullptr) {
    named = *entry;
    // The name comes from the path, whatever the entry said.
    named.name = key.substr(key.rfind('/') + 1);
  }
  // Newer than anything a fetch under way may bring.
  ++generation_;
  const int64_t now = clock_.now();
  // Held across the listing's update too, so that two changes of one name
  // reach the name and the listing in the same order.
  std::lock_guard<std::mutex> lock(names_mutex_);
  if (only_if_present) {
    auto it = names_.find(key);
    // A name that is absent from the map, or held as not found, is left alone.
    if (it == names_.end() || !it->second.status.ok()) return;
  }
  sweep_stale(&names_, now, [](const NameEntry& e) { return e.expires; });
  Status status = entry != nullptr ? Status()
                                   : Status(ErrorKind::kNotFound, error_number::kFileNotFound);
  names_.insert_or_assign(key, NameEntry{named, status, now + lifetime_});
  update_folder_listing(key, entry != nullptr ? &named : nullptr);
}

void MetadataCache::remember(const std::string& path, const RemoteEntry& entry) {
  record_change(path, &entry, false);
}

void MetadataCache::refresh(const std::string& path, const RemoteEntry& entry) {
  record_change(path, &entry, true);
}

void MetadataCache::remember_new_folder(const std::string& path, const RemoteEntry& entry) {
  record_change(path, &entry, false);
  auto listing = std::make_shared<ListingEntry>();
  listing->entries = std::make_shared<Listing>();
  listing->expires = clock_.now() + lifetime_;
  listing->names_added = true;  // it has none
  std::lock_guard<std::mutex> lock(listings_mutex_);
  listing->version = ++last_version_;
  // Replaces any cached listing of the path without a generation check.
  listings_.insert_or_assign(key_of(path), std::move(listing));
}

void MetadataCache::remember_missing(const std::string& path, bool is_dir) {
  // Clears what lies below the folder first, then records the folder itself as not found.
  if (is_dir) forget_below(path);
  record_change(path, nullptr, false);
}

void MetadataCache::forget_below(const std::string& folder) {
  ++generation_;
  std::string prefix = key_of(folder);
  // The slash keeps siblings out: folder /a gives the prefix /a/, which /ab does not start with.
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  auto below = [&](const auto& item) { return item.first.starts_with(prefix); };
  {
    std::lock_guard<std::mutex> lock(names_mutex_);
    std::erase_if(names_, below);
  }
  std::lock_guard<std::mutex> lock(listings_mutex_);
  std::erase_if(listings_, below);
  // The prefix does not match the folder's own key, so its listing is erased by name.
  listings_.erase(key_of(folder));
}

void MetadataCache::clear() {
  // Raised so that fetches under way do not refill the emptied maps.
  ++generation_;
  {
    std::lock_guard<std::mutex> lock(names_mutex_);
    names_.clear();
  }
  std::lock_guard<std::mutex> lock(listings_mutex_);
  listings_.clear();
}

}  // namespace hv
