// The work of the comparison, written once: every function takes a side and
// paths relative to its mount point, so each file system sees the same calls
// in the same order. Each returns the seconds it took; a failed call is
// reported on standard error and counted (failures()), and the work goes on
// so one fault does not hide the other figures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/side.h"

namespace hv::bench {

inline constexpr uint64_t kMiB = uint64_t{1} << 20;

// Failed calls so far.
int failures();
// Counts and reports a failed call (errno is printed when set).
void fail(const char* what, const std::string& path);

// Durable write: open (create, truncate), size bytes in chunk-byte writes,
// the side's step before close, close, and the wait until the side has
// stored the bytes. The bytes come from a fixed random pattern.
double write_file(Side& side, const std::string& relative, uint64_t size, size_t chunk);
// Reads the whole file in chunk-byte reads and checks its length.
double read_file(Side& side, const std::string& relative, uint64_t size, size_t chunk);
// count preads of 4 KiB at 4 KiB-aligned offsets of a file of size bytes,
// the same offsets on every side.
double random_reads(Side& side, const std::string& relative, uint64_t size, int count);
// Lists a folder and stats every entry by name; checks the number of
// entries unless it is negative.
double list_and_stat(Side& side, const std::string& folder, int entries);
// Creates count files of size bytes each (open, write, close) in a folder,
// named f0, f1, ...
double create_files(Side& side, const std::string& folder, int count, size_t size);
// Renames f<i> to g<i> in the folder.
double rename_files(Side& side, const std::string& folder, int count);
// Deletes g<i> from the folder.
double delete_files(Side& side, const std::string& folder, int count);
// count times: open for appending, write bytes, close.
double append_many(Side& side, const std::string& relative, int count, size_t bytes);

// Makes the side cold: a new mount when it caches by itself, then the
// kernel's page cache, dentries and inodes dropped (written back first).
void make_cold(Side& side);
// Writes back and drops the kernel's caches; false when that is not
// allowed (not root), so cold figures would be warm.
bool drop_page_cache();

// Stores files straight into the side's folder, beside the mount.
void store_file(Side& side, const std::string& relative, uint64_t size);
void store_folder(Side& side, const std::string& folder, int files, size_t size);

}  // namespace hv::bench
