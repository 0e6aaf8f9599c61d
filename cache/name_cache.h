// The name cache (information on single paths, including "does not exist")
// and the listing cache (directory listings), each entry valid for
// FILE_NAME_LIVE_TIME seconds, keyed by the drive path with one trailing
// separator cut.
//
// Locking: each cache has its own mutex, held only for one map operation,
// never across a server exchange. Listings are shared, immutable vectors:
// a listing handed out stays valid for its reader while another thread
// drops it from the cache. A ListDirEntry's two flags are atomic because
// the enumeration sets them on a handed-out entry.
//
// Stale entries are replaced when their key is looked up again, removed by
// invalidations, and swept when a cache grows large.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/htfitem.h"

struct FileNameEntry {
  std::string szPath;      // normalised key
  HTFItem strHTFItem;      // no information when nCode is -2
  int nCode = 0;           // 0 exists, -2 does not exist
  int64_t tExpire = 0;     // valid while now <= tExpire
};

using HTFList = std::vector<HTFItem>;

struct ListDirEntry {
  std::string szPath;                          // normalised key
  std::shared_ptr<const HTFList> pHttpListDir;  // never null; empty for a failed listing
  int nNumItem = 0;
  int nCode = 0;                               // 0, -2 or -3
  int64_t tExpire = 0;
  std::atomic<int> bAddedByGetInfo{0};  // came with the directory's own information query
  std::atomic<int> bNamesAdded{0};      // all names are in the name cache
};

// Name cache. The add replaces an entry of the same key.
bool OptimizedRW_AddFileName(const std::string& a_szPath, const HTFItem& a_item, int a_nCode);
// Copies the entry of the key into *a_pEntry; false when there is none.
bool OptimizedRW_FindFileName(const std::string& a_szPath, FileNameEntry* a_pEntry);
int OptimizedRW_DelFileName(const std::string& a_szPath);
void OptimizedRW_FreeFileNames();

// Listing cache. The add replaces an entry of the same key and returns it.
std::shared_ptr<ListDirEntry> OptimizedRW_AddListDir(const std::string& a_szPath,
                                                     std::shared_ptr<const HTFList> a_pList,
                                                     int a_nCode, int a_bAddedByGetInfo);
std::shared_ptr<ListDirEntry> OptimizedRW_FindListDir(const std::string& a_szPath);
int OptimizedRW_DelListDir(const std::string& a_szPath);
void OptimizedRW_FreeListDirs();

// Information on one path: 0 (exists, *a_pItem filled), -2 (does not
// exist), or another negative code of the server's query (not cached).
[[nodiscard]] int OptimizedRW_GetFileInfoByName(const std::string& a_szPath, HTFItem* a_pItem);

// The listing of a directory: 0, -2 or -3 with the listing as cached, or
// another negative code (nothing cached, nothing handed out).
// *a_pbAddNames is set when the caller (the enumeration) is to enter the
// listing's names into the name cache and then set bNamesAdded.
[[nodiscard]] int OptimizedRW_GetListDir(const std::string& a_szDir,
                                         std::shared_ptr<const HTFList>* a_pList,
                                         int* a_pbAddNames,
                                         std::shared_ptr<ListDirEntry>* a_pEntry);

// The parent directory of a drive path: up to its last backslash, "\" for a
// name in the root (and for the root itself).
std::string ParentDrivePath(const std::string& a_szPath);

// Joins a directory and a name with one backslash.
std::string DrivePathAppend(const std::string& a_szDir, const std::string& a_szName);

// Forgets the path's name entry and the listing of its parent; with
// a_bIsDirectory also the path's own listing.
void InvalidateDrivePath(const std::string& a_szPath, bool a_bIsDirectory);

// Forgets every name and listing entry below a directory (after it moved).
void InvalidateDriveSubtree(const std::string& a_szDir);
