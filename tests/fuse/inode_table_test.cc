// The bridge's inode table: lookup counts, renames of whole trees, inodes
// that outlive their names, and many threads at once.
#include "fuse/inode_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using hv::InodeTable;
using hv::KernelOpen;
using hv::kRootInode;

std::string PathOf(const InodeTable& table, uint64_t ino) {
  std::string path;
  return table.path_of(ino, &path) ? path : "<none>";
}

std::shared_ptr<KernelOpen> OpenOf(uint64_t ino) {
  return std::make_shared<KernelOpen>(ino, nullptr);
}

TEST(InodeTable, EachLookupCountsAndTheLastForgetDropsTheInode) {
  InodeTable table;
  const uint64_t dir = table.enter(kRootInode, "dir", S_IFDIR | 0755);
  const uint64_t file = table.enter(dir, "f.txt", S_IFREG | 0644);
  ASSERT_NE(dir, 0u);
  ASSERT_NE(file, 0u);
  EXPECT_NE(dir, kRootInode);
  EXPECT_NE(file, dir);
  EXPECT_EQ(table.enter(dir, "f.txt", S_IFREG | 0644), file);
  EXPECT_EQ(table.lookups(file), 2u);
  EXPECT_EQ(PathOf(table, file), "/dir/f.txt");
  EXPECT_EQ(table.inode_at("/dir/f.txt"), file);
  EXPECT_EQ(table.child_inode(dir, "f.txt"), file);
  EXPECT_EQ(table.parent_of(file), dir);
  EXPECT_EQ(table.parent_of(dir), kRootInode);
  EXPECT_EQ(table.parent_of(kRootInode), kRootInode);

  table.forget(file, 1);
  EXPECT_EQ(table.lookups(file), 1u);
  EXPECT_EQ(table.inode_at("/dir/f.txt"), file);
  table.forget(file, 5);  // more than it holds: gone, no wrap
  EXPECT_EQ(table.inode_at("/dir/f.txt"), 0u);
  EXPECT_EQ(PathOf(table, file), "<none>");
  EXPECT_EQ(table.size(), 2u);  // the root and dir

  // The path comes back with a number never given before.
  const uint64_t again = table.enter(dir, "f.txt", S_IFREG | 0644);
  EXPECT_GT(again, file);
  table.forget(kRootInode, 100);
  table.forget(12345, 1);  // unknown: nothing happens
  EXPECT_EQ(PathOf(table, kRootInode), "/");
  EXPECT_EQ(table.size(), 3u);
}

TEST(InodeTable, ARenameMovesAFolderWithEverythingBelowIt) {
  InodeTable table;
  const uint64_t a = table.enter(kRootInode, "a", S_IFDIR);
  const uint64_t b = table.enter(a, "b", S_IFDIR);
  const uint64_t c = table.enter(b, "c.txt", S_IFREG);
  // Neighbours whose names start like the folder's stay where they are.
  const uint64_t ab = table.enter(kRootInode, "ab", S_IFREG);
  const uint64_t a_space = table.enter(kRootInode, "a b", S_IFDIR);
  const uint64_t inside = table.enter(a_space, "x", S_IFREG);
  const uint64_t target = table.enter(kRootInode, "target", S_IFDIR);
  const uint64_t target_child = table.enter(target, "old", S_IFREG);

  table.move(kRootInode, "a", kRootInode, "z");
  EXPECT_EQ(PathOf(table, a), "/z");
  EXPECT_EQ(PathOf(table, b), "/z/b");
  EXPECT_EQ(PathOf(table, c), "/z/b/c.txt");
  EXPECT_EQ(table.inode_at("/a/b"), 0u);
  EXPECT_EQ(PathOf(table, ab), "/ab");
  EXPECT_EQ(PathOf(table, inside), "/a b/x");

  // Into another folder, over a folder the kernel still holds: what stood
  // there (and below) lives on without a path.
  table.move(a, "b", kRootInode, "target");
  EXPECT_EQ(PathOf(table, b), "/target");
  EXPECT_EQ(PathOf(table, c), "/target/c.txt");
  EXPECT_EQ(table.child_inode(b, "c.txt"), c);
  EXPECT_TRUE(table.is_unlinked(target));
  EXPECT_TRUE(table.is_unlinked(target_child));
  EXPECT_EQ(table.inode_at("/target/old"), 0u);
  EXPECT_EQ(table.lookups(target), 1u);

  // A lookup below a folder that lost its path finds nothing.
  std::string path;
  EXPECT_FALSE(table.child_path(target, "old", &path));
  EXPECT_EQ(table.enter(target, "new", S_IFREG), 0u);
}

TEST(InodeTable, AnUnlinkedOpenFileLivesUntilTheKernelAndItsOpensLetGo) {
  for (bool release_first : {false, true}) {
    SCOPED_TRACE(release_first ? "release, then forget" : "forget, then release");
    InodeTable table;
    const uint64_t file = table.enter(kRootInode, "f", S_IFREG);
    std::shared_ptr<KernelOpen> open = OpenOf(file);
    ASSERT_TRUE(table.add_open(open));
    table.remove(kRootInode, "f");
    EXPECT_TRUE(table.is_unlinked(file));
    EXPECT_EQ(PathOf(table, file), "<none>");
    EXPECT_EQ(table.inode_at("/f"), 0u);
    EXPECT_EQ(table.any_file_open(file), open);

    // The name used again is a new inode; the old one keeps its open.
    const uint64_t reused = table.enter(kRootInode, "f", S_IFREG);
    EXPECT_NE(reused, file);
    EXPECT_EQ(table.inode_at("/f"), reused);
    EXPECT_EQ(table.any_file_open(reused), nullptr);
    table.remove(kRootInode, "f");  // leaves the old inode as it was
    EXPECT_EQ(table.any_file_open(file), open);

    if (release_first) {
      EXPECT_EQ(table.take_open(open.get()), open);
      EXPECT_EQ(table.lookups(file), 1u);
      table.forget(file, 1);
    } else {
      table.forget(file, 1);
      EXPECT_EQ(table.any_file_open(file), open);
      EXPECT_EQ(table.take_open(open.get()), open);
    }
    EXPECT_FALSE(table.is_unlinked(file));  // gone from the table
    EXPECT_EQ(table.take_open(open.get()), nullptr);
    table.forget(reused, 1);
    EXPECT_EQ(table.size(), 1u);
  }
}

TEST(InodeTable, AnObjectOfAnotherTypeAtAPathIsANewInode) {
  InodeTable table;
  const uint64_t folder = table.enter(kRootInode, "x", S_IFDIR);
  const uint64_t below = table.enter(folder, "y", S_IFREG);
  EXPECT_TRUE(table.confirm(folder, S_IFDIR | 0755));
  // The server now has a file at /x: the folder and what was below it
  // lose their paths, and the file gets a number of its own.
  EXPECT_FALSE(table.confirm(folder, S_IFREG | 0644));
  EXPECT_TRUE(table.is_unlinked(folder));
  EXPECT_TRUE(table.is_unlinked(below));
  const uint64_t file = table.enter(kRootInode, "x", S_IFREG);
  EXPECT_NE(file, folder);
  // The same through a lookup that finds the other type.
  const uint64_t folder_again = table.enter(kRootInode, "x", S_IFDIR);
  EXPECT_NE(folder_again, file);
  EXPECT_TRUE(table.is_unlinked(file));
  EXPECT_EQ(table.inode_at("/x"), folder_again);
}

TEST(InodeTable, TheEndOfTheMountTakesEveryOpen) {
  InodeTable table;
  const uint64_t a = table.enter(kRootInode, "a", S_IFREG);
  const uint64_t b = table.enter(kRootInode, "b", S_IFREG);
  ASSERT_TRUE(table.add_open(OpenOf(a)));
  ASSERT_TRUE(table.add_open(OpenOf(a)));
  ASSERT_TRUE(table.add_open(OpenOf(b)));
  EXPECT_FALSE(table.add_open(OpenOf(999)));  // an inode the table lacks
  table.forget(b, 1);
  EXPECT_EQ(table.take_all_opens().size(), 3u);
  EXPECT_EQ(table.any_file_open(a), nullptr);
  EXPECT_EQ(table.inode_at("/a"), a);  // still held by the kernel's lookup
  EXPECT_EQ(table.inode_at("/b"), 0u);
}

// Lookups, forgets, renames and opens of many threads: the counts come out
// even and every inode leaves the table once let go (run under the thread
// sanitizer too).
TEST(InodeTable, ManyThreadsAtOnceLeaveConsistentCounts) {
  InodeTable table;
  const uint64_t shared = table.enter(kRootInode, "shared", S_IFDIR);
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string mine = "t" + std::to_string(t);
      const std::string moved = mine + "-moved";
      for (int i = 0; i < kRounds; ++i) {
        const uint64_t folder = table.enter(kRootInode, mine, S_IFDIR);
        const uint64_t file = table.enter(folder, "f", S_IFREG);
        const uint64_t common = table.enter(shared, "common", S_IFREG);
        std::shared_ptr<KernelOpen> open = OpenOf(file);
        EXPECT_TRUE(table.add_open(open));
        table.move(kRootInode, mine, kRootInode, moved);
        std::string path;
        EXPECT_TRUE(table.path_of(file, &path));
        EXPECT_EQ(path, "/" + moved + "/f");
        table.move(kRootInode, moved, kRootInode, mine);
        if (i % 2 == 0) table.remove(folder, "f");
        EXPECT_EQ(table.take_open(open.get()), open);
        table.forget(file, 1);
        table.forget(common, 1);
        table.forget(folder, 1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(table.lookups(shared), 1u);
  EXPECT_EQ(table.inode_at("/shared/common"), 0u);
  EXPECT_EQ(table.size(), 2u);  // the root and shared
}

}  // namespace
