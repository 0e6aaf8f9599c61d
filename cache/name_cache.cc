/*
 * Keeps two process-wide caches, each behind its own mutex: information on single paths (including
 * a not-found result) and shared directory listings. Both are keyed through Key and expire
 * FILE_NAME_LIVE_TIME after they are added. OptimizedRW_GetFileInfoByName and
 * OptimizedRW_GetListDir serve unexpired entries, delete expired ones and otherwise ask the
 * server, caching success and not-found results but returning other codes uncached. A fresh
 * listing whose names were all entered lets a name miss be answered as not found with no server
 * query. The invalidation helpers drop a path's entries, its parent's listing, or everything below
 * a directory.
 */
#include "cache/name_cache.h"

#include <mutex>
#include <unordered_map>

#include "platform/clock.h"
#include "protocol/commands.h"
#include "startup/diag.h"
#include "startup/settings.h"
#include "startup/text_util.h"

namespace {

// Above this many entries an add first sweeps out the stale ones.
constexpr size_t kSweepThreshold = 4096;

// Each map is touched only with its mutex held, and every helper here locks for a single
// operation, never across a server query.
struct NameCache {
  std::mutex mutex;  // guards entries
  std::unordered_map<std::string, FileNameEntry> entries;
};

struct ListCache {
  std::mutex mutex;  // guards entries
  std::unordered_map<std::string, std::shared_ptr<ListDirEntry>> entries;
};

NameCache g_names;
ListCache g_lists;

// Every add, find and delete goes through Key, so a path with and without its trailing separator
// shares one entry.
std::string Key(const std::string& a_szPath) {
  std::string szKey = a_szPath;
  StripTrailingSeparator(&szKey);
  return szKey;
}

// An entry is served while now <= expiry; with a live time of 30, an entry added at 100 is valid
// up to and including 130.
int64_t ExpiryFrom(int64_t a_nNow) { return a_nNow + g_Settings.FILE_NAME_LIVE_TIME; }

template <typename Map, typename Expiry>
void SweepStale(Map* a_pMap, int64_t a_nNow, Expiry a_fnExpiry) {
  // Below the threshold nothing is swept, so a stale entry of a small map stays until its key is
  // looked up again or invalidated.
  if (a_pMap->size() < kSweepThreshold) return;
  for (auto it = a_pMap->begin(); it != a_pMap->end();) {
    // erase returns the following iterator, so the loop advances exactly once per entry whether or
    // not it erases.
    it = a_nNow > a_fnExpiry(it->second) ? a_pMap->erase(it) : std::next(it);
  }
}

}  // namespace

// For example, \a\b gives \a; \a has its only backslash at 0 and gives \; a path with no backslash
// also gives \.
std::string ParentDrivePath(const std::string& a_szPath) {
  size_t nSlash = a_szPath.rfind('\\');
  if (nSlash == std::string::npos || nSlash == 0) return "\\";
  return a_szPath.substr(0, nSlash);
}

// An empty directory gives \name, and a directory already ending in a backslash gets no second
// one.
std::string DrivePathAppend(const std::string& a_szDir, const std::string& a_szName) {
  if (!a_szDir.empty() && a_szDir.back() == '\\') return a_szDir + a_szName;
  return a_szDir + "\\" + a_szName;
}

// The clock is read once, so the sweep and the new entry's expiry use the same now; the add always
// returns true.
bool OptimizedRW_AddFileName(const std::string& a_szPath, const HTFItem& a_item, int a_nCode) {
  FileNameEntry entry;
  entry.szPath = Key(a_szPath);
  entry.strHTFItem = a_item;
  entry.nCode = a_nCode;
  int64_t nNow = PlatformTime();
  entry.tExpire = ExpiryFrom(nNow);
  DebugPrint("\tOptimizedRW_AddFileName() - name: %s, code=%i, size: %u\n", entry.szPath.c_str(),
             a_nCode, a_item.nSize);
  std::lock_guard<std::mutex> lock(g_names.mutex);
  SweepStale(&g_names.entries, nNow, [](const FileNameEntry& e) { return e.tExpire; });
  // The key is copied out first because entry is moved within the same call.
  std::string szKey = entry.szPath;
  g_names.entries.insert_or_assign(std::move(szKey), std::move(entry));
  return true;
}

// The entry is copied out even when expired; callers compare tExpire themselves.
bool OptimizedRW_FindFileName(const std::string& a_szPath, FileNameEntry* a_pEntry) {
  std::lock_guard<std::mutex> lock(g_names.mutex);
  auto it = g_names.entries.find(Key(a_szPath));
  if (it == g_names.entries.end()) return false;
  *a_pEntry = it->second;
  return true;
}

// Returns 1 when an entry was removed and 0 when there was none.
int OptimizedRW_DelFileName(const std::string& a_szPath) {
  std::lock_guard<std::mutex> lock(g_names.mutex);
  return g_names.entries.erase(Key(a_szPath)) > 0 ? 1 : 0;
}

void OptimizedRW_FreeFileNames() {
  std::lock_guard<std::mutex> lock(g_names.mutex);
  g_names.entries.clear();
}

std::shared_ptr<ListDirEntry> OptimizedRW_AddListDir(const std::string& a_szPath,
                                                     std::shared_ptr<const HTFList> a_pList,
                                                     int a_nCode, int a_bAddedByGetInfo) {
  auto pEntry = std::make_shared<ListDirEntry>();
  pEntry->szPath = Key(a_szPath);
  // A null list becomes an empty vector, so pHttpListDir is never null and size() below is always
  // valid.
  pEntry->pHttpListDir = a_pList ? std::move(a_pList) : std::make_shared<const HTFList>();
  pEntry->nNumItem = static_cast<int>(pEntry->pHttpListDir->size());
  pEntry->nCode = a_nCode;
  int64_t nNow = PlatformTime();
  pEntry->tExpire = ExpiryFrom(nNow);
  pEntry->bAddedByGetInfo = a_bAddedByGetInfo;
  DebugPrint("\tOptimizedRW_AddListDir() - name: %s, code=%i, numitems: %i, addedbygetinfo: %i\n",
             pEntry->szPath.c_str(), a_nCode, pEntry->nNumItem, a_bAddedByGetInfo);
  std::lock_guard<std::mutex> lock(g_lists.mutex);
  SweepStale(&g_lists.entries, nNow,
             [](const std::shared_ptr<ListDirEntry>& e) { return e->tExpire; });
  // The stored pointer is also returned, so a caller that sets bNamesAdded on it changes the
  // cached entry.
  g_lists.entries.insert_or_assign(pEntry->szPath, pEntry);
  return pEntry;
}

std::shared_ptr<ListDirEntry> OptimizedRW_FindListDir(const std::string& a_szPath) {
  std::lock_guard<std::mutex> lock(g_lists.mutex);
  auto it = g_lists.entries.find(Key(a_szPath));
  // Expired entries are returned too; the caller decides whether they are still valid.
  return it == g_lists.entries.end() ? nullptr : it->second;
}

int OptimizedRW_DelListDir(const std::string& a_szPath) {
  std::lock_guard<std::mutex> lock(g_lists.mutex);
  return g_lists.entries.erase(Key(a_szPath)) > 0 ? 1 : 0;
}

void OptimizedRW_FreeListDirs() {
  std::lock_guard<std::mutex> lock(g_lists.mutex);
  g_lists.entries.clear();
}

void InvalidateDrivePath(const std::string& a_szPath, bool a_bIsDirectory) {
  OptimizedRW_DelFileName(a_szPath);
  std::string szPath = Key(a_szPath);
  if (a_bIsDirectory) OptimizedRW_DelListDir(szPath);
  // The parent's listing is dropped because it would still show the old state of the changed path.
  OptimizedRW_DelListDir(ParentDrivePath(szPath));
}

void InvalidateDriveSubtree(const std::string& a_szDir) {
  std::string szPrefix = Key(a_szDir);
  // The trailing backslash keeps \a from matching \ab, and the directory's own key \a does not
  // match, so only entries strictly below it go.
  if (szPrefix.empty() || szPrefix.back() != '\\') szPrefix += '\\';
  auto below = [&](const std::string& a_szKey) { return a_szKey.rfind(szPrefix, 0) == 0; };
  {
    // The name lock is released at the end of this block, before the list lock is taken, so the
    // two mutexes are never held together.
    std::lock_guard<std::mutex> lock(g_names.mutex);
    std::erase_if(g_names.entries, [&](const auto& a_entry) { return below(a_entry.first); });
  }
  std::lock_guard<std::mutex> lock(g_lists.mutex);
  std::erase_if(g_lists.entries, [&](const auto& a_entry) { return below(a_entry.first); });
}

int OptimizedRW_GetFileInfoByName(const std::string& a_szPath, HTFItem* a_pItem) {
  if (a_pItem == nullptr) {
    DebugPrint("\terror in OptimizedRW_GetFileInfoByName() - a_strHTFItem is NULL\n");
    return -1;
  }
  int64_t nNow = PlatformTime();
  FileNameEntry entry;
  if (OptimizedRW_FindFileName(a_szPath, &entry)) {
    // An expired entry is deleted and control falls through to the server query below.
    if (nNow <= entry.tExpire) {
      // The item is copied only for an existing path; for a not-found code *a_pItem stays
      // untouched.
      if (entry.nCode == 0) *a_pItem = entry.strHTFItem;
      DebugPrint(
          "\tOptimized GetFileInfoByName vraci - file: \"%s\", size: %u, code: %i, time: %lld, "
          "adresar: %i\n",
          a_szPath.c_str(), entry.strHTFItem.nSize, entry.nCode,
          static_cast<long long>(entry.tExpire), entry.strHTFItem.bIsDir);
      return entry.nCode;
    }
    OptimizedRW_DelFileName(a_szPath);
    DebugPrint(
        "\tSoubor sice v seznamu nalezen, ale ma proslou dobu zivota - volam fci "
        "HttpVesmoGetFileInfoByName()\n");
  } else {
    // A fresh listing of the parent whose names are all in the name cache
    // proves that the path does not exist.
    std::string szParent = ParentDrivePath(Key(a_szPath));
    std::shared_ptr<ListDirEntry> pList = OptimizedRW_FindListDir(szParent);
    // The listing can prove absence only if it is unexpired, succeeded, and the enumeration has
    // entered all of its names.
    if (pList && nNow <= pList->tExpire && pList->nCode == 0 && pList->bAddedByGetInfo == 0 &&
        pList->bNamesAdded == 1) {
      DebugPrint(
          "\tSoubor \"%s\" v seznamu nenalezen, ale nalezen platny vypis jeho adresare \"%s\" - "
          "tedy rovnou vracim kod, ze soubor neexistuje\n",
          a_szPath.c_str(), szParent.c_str());
      // The negative answer is cached, so the next lookup of this path hits the name cache
      // directly.
      OptimizedRW_AddFileName(a_szPath, HTFItem{}, -ERROR_FILE_NOT_FOUND);
      DebugPrint(
          "\tOptimized GetFileInfoByName vraci - file: \"%s\", size: %u, code: %i, time: %lld, "
          "adresar: %i\n",
          a_szPath.c_str(), 0u, -ERROR_FILE_NOT_FOUND,
          static_cast<long long>(ExpiryFrom(nNow)), 0);
      return -ERROR_FILE_NOT_FOUND;
    }
    DebugPrint("\tSoubor \"%s\" v seznamu nenalezen - volam fci HttpVesmoGetFileInfoByName()\n",
               a_szPath.c_str());
  }

  HTFItem item;
  HTFList children;
  bool bHasChildren = false;
  int nCode = HttpVesmoGetFileInfoByName(a_szPath, &item, &children, &bHasChildren);
  // Errors other than not-found are returned without caching anything.
  if (nCode != 0 && nCode != -ERROR_FILE_NOT_FOUND) {
    DebugPrint("\terror code v OptimizedRW_GetFileInfoByName() = %i\n\n", nCode);
    return nCode;
  }
  // Children that came with a directory's information are cached as a listing flagged as added by
  // the information query, which makes the next OptimizedRW_GetListDir ask its caller to enter the
  // names.
  if (nCode == 0 && item.bIsDir && bHasChildren) {
    OptimizedRW_AddListDir(a_szPath, std::make_shared<const HTFList>(std::move(children)), 0, 1);
  }
  OptimizedRW_AddFileName(a_szPath, item, nCode);
  if (nCode == 0) *a_pItem = item;
  DebugPrint(
      "\tOptimized GetFileInfoByName vraci - file: \"%s\", size: %u, code: %i, time: %lld, "
      "adresar: %i\n",
      a_szPath.c_str(), item.nSize, nCode, static_cast<long long>(ExpiryFrom(nNow)), item.bIsDir);
  return nCode;
}

int OptimizedRW_GetListDir(const std::string& a_szDir, std::shared_ptr<const HTFList>* a_pList,
                           int* a_pbAddNames, std::shared_ptr<ListDirEntry>* a_pEntry) {
  // This is zeroed before the null check, so a valid flag pointer reads 0 even when the call fails
  // on another argument.
  if (a_pbAddNames != nullptr) *a_pbAddNames = 0;
  if (a_pList == nullptr || a_pbAddNames == nullptr || a_pEntry == nullptr) {
    DebugPrint(
        "\terror in OptimizedRW_GetListDir() - a_pHttpListDir, a_nNumItem or a_pListDirName is "
        "NULL\n");
    return -1;
  }
  int64_t nNow = PlatformTime();
  std::shared_ptr<ListDirEntry> pEntry = OptimizedRW_FindListDir(a_szDir);
  *a_pEntry = pEntry;
  if (pEntry && nNow <= pEntry->tExpire) {
    *a_pList = pEntry->pHttpListDir;
    // Only one enumeration takes over a listing that came with an
    // information query.
    if (pEntry->bAddedByGetInfo.exchange(0) == 1) *a_pbAddNames = 1;
    DebugPrint(
        "\tOptimized GetListDir vraci - dir: \"%s\", numitems: %i, code: %i, time: %lld, "
        "AddedByGetInfo: %i\n",
        a_szDir.c_str(), pEntry->nNumItem, pEntry->nCode, static_cast<long long>(pEntry->tExpire),
        pEntry->bAddedByGetInfo.load());
    // The cached code may be -2 or -3, served together with an empty listing.
    return pEntry->nCode;
  }
  if (pEntry) {
    OptimizedRW_DelListDir(a_szDir);
    DebugPrint(
        "\tVypis adresare sice v seznamu nalezen, ale ma proslou dobu zivota - volam fci "
        "HttpVesmoListDir()\n");
  } else {
    DebugPrint("\tVypis adresare v seznamu nenalezen - volam fci HttpVesmoListDir()\n");
  }
  // The entry is cleared, so an error return below hands out no entry.
  a_pEntry->reset();

  HTFList list;
  int nCode = HttpVesmoListDir(a_szDir, &list);
  // Not-found and path-not-found are cached as empty listings; any other error leaves the cache
  // unchanged.
  if (nCode != 0 && nCode != -ERROR_FILE_NOT_FOUND && nCode != -ERROR_PATH_NOT_FOUND) {
    DebugPrint("\terror code v OptimizedRW_GetListDir() = %i\n\n", nCode);
    return nCode;
  }
  *a_pbAddNames = 1;
  pEntry = OptimizedRW_AddListDir(a_szDir, std::make_shared<const HTFList>(std::move(list)), nCode,
                                  0);
  *a_pEntry = pEntry;
  *a_pList = pEntry->pHttpListDir;
  DebugPrint(
      "\tOptimized GetListDir vraci - dir: \"%s\", numitems: %i, code: %i, time: %lld, "
      "AddedByGetInfo: %i\n",
      a_szDir.c_str(), pEntry->nNumItem, nCode, static_cast<long long>(pEntry->tExpire), 0);
  return nCode;
}
