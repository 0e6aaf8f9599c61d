// The metadata cache against an in-memory server and a driven clock: how
// long names and listings serve, when a listing proves that a name does not
// exist, and which answers are remembered.
#include "cache/metadata_cache.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/fake_clock.h"
#include "tests/support/fake_remote.h"

namespace {

constexpr int32_t kLifetime = 10;

class MetadataCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    remote.add_folder("/d");
    remote.add_file("/d/a.txt", "abc");
  }
  hv::Status lookup(const std::string& path) {
    hv::RemoteEntry entry;
    return cache.lookup(path, &entry);
  }
  hv::Status listing(const std::string& path) {
    std::shared_ptr<const hv::Listing> entries;
    return cache.listing(path, &entries);
  }

  FakeRemote remote;
  FakeClock clock;
  hv::Log log;
  hv::MetadataCache cache{remote, clock, log, kLifetime};
};

// An entry made at second t serves up to and including t + lifetime.
TEST_F(MetadataCacheTest, NamesAndListingsServeExactlyTheirLifetime) {
  struct Case {
    int64_t age;       // seconds after the first request
    int requests;      // requests of that kind in all
  } const cases[] = {{0, 1}, {1, 1}, {kLifetime, 1}, {kLifetime + 1, 2}, {10 * kLifetime, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    hv::MetadataCache fresh(remote, clock, log, kLifetime);
    remote.clear_calls();
    const int64_t start = clock.now();
    hv::RemoteEntry entry;
    std::shared_ptr<const hv::Listing> entries;
    ASSERT_TRUE(fresh.lookup("/d/a.txt", &entry).ok());
    ASSERT_TRUE(fresh.listing("/d", &entries).ok());
    clock.set(start + c.age);
    ASSERT_TRUE(fresh.lookup("/d/a.txt", &entry).ok());
    EXPECT_EQ(remote.count("getinfo"), c.requests);
    ASSERT_TRUE(fresh.listing("/d", &entries).ok());
    EXPECT_EQ(remote.count("list"), c.requests);
    clock.set(start);
  }
}

// A fresh listing whose names are all known proves that a name it lacks
// does not exist; a listing past its lifetime proves nothing.
TEST_F(MetadataCacheTest, OnlyAFreshListingProvesAbsence) {
  ASSERT_TRUE(listing("/d").ok());
  const int64_t listed = clock.now();
  remote.add_file("/d/late.txt", "made on the server after the listing");

  clock.set(listed + kLifetime);
  EXPECT_TRUE(lookup("/d/missing.txt").is(hv::ErrorKind::kNotFound));
  EXPECT_EQ(remote.count("getinfo"), 0);

  clock.set(listed + kLifetime + 1);
  EXPECT_TRUE(lookup("/d/late.txt").ok());
  EXPECT_EQ(remote.count("getinfo"), 1);
}

// The mount's own changes reach the cached listing whether or not a reader
// holds it; a reader's listing never changes under it, and every change
// gives the listing a new version.
TEST_F(MetadataCacheTest, OwnChangesReachTheListingNeverAReadersCopy) {
  auto names = [](const hv::Listing& entries) {
    std::string text;
    for (const hv::RemoteEntry& entry : entries) text += entry.name + " ";
    return text;
  };
  auto current = [&](uint64_t* version) {
    std::shared_ptr<const hv::Listing> entries;
    EXPECT_TRUE(cache.listing("/d", &entries, version).ok());
    return names(*entries);
  };
  uint64_t version = 0;
  ASSERT_EQ(current(&version), "a.txt ");
  EXPECT_EQ(cache.cached_listing_version("/d"), version);
  hv::RemoteEntry file;
  file.size = 5;
  struct Case {
    const char* change;
    bool reader_holds;
    std::function<void()> make;
    const char* after;
  } const cases[] = {
      {"create", false, [&] { cache.remember("/d/b.txt", file); }, "a.txt b.txt "},
      {"create beside a reader", true, [&] { cache.remember("/d/c.txt", file); },
       "a.txt b.txt c.txt "},
      {"delete", false, [&] { cache.remember_missing("/d/a.txt", false); }, "b.txt c.txt "},
      {"delete beside a reader", true, [&] { cache.remember_missing("/d/b.txt", false); },
       "c.txt "},
      {"new size", false, [&] { file.size = 9; cache.refresh("/d/c.txt", file); }, "c.txt "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    std::shared_ptr<const hv::Listing> held;
    ASSERT_TRUE(cache.listing("/d", &held).ok());
    const std::string before = names(*held);
    if (!c.reader_holds) held.reset();
    c.make();
    if (held) {
      EXPECT_EQ(names(*held), before);
    }
    uint64_t changed = 0;
    EXPECT_EQ(current(&changed), c.after);
    EXPECT_NE(changed, version);
    EXPECT_EQ(cache.cached_listing_version("/d"), changed);
    version = changed;
  }
  // The same information again changes nothing.
  cache.refresh("/d/c.txt", file);
  EXPECT_EQ(cache.cached_listing_version("/d"), version);
  std::shared_ptr<const hv::Listing> entries;
  ASSERT_TRUE(cache.listing("/d", &entries).ok());
  EXPECT_EQ(entries->front().size, 9u);
  EXPECT_EQ(remote.count("list"), 1);
}

// A folder's information that carries its children: the first reader of the
// folder takes the listing over and enters its names; only then does the
// listing prove absence.
TEST_F(MetadataCacheTest, TheListingOfAnInformationAnswerGoesToItsFirstReader) {
  remote.set_info_with_children(true);
  ASSERT_TRUE(lookup("/d").ok());
  EXPECT_TRUE(lookup("/d/missing.txt").is(hv::ErrorKind::kNotFound));
  EXPECT_EQ(remote.count("getinfo"), 2);  // the names were not entered yet

  std::shared_ptr<const hv::Listing> entries;
  ASSERT_TRUE(cache.listing("/d", &entries).ok());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(remote.count("list"), 0);
  EXPECT_TRUE(lookup("/d/other.txt").is(hv::ErrorKind::kNotFound));
  EXPECT_TRUE(lookup("/d/a.txt").ok());
  EXPECT_EQ(remote.count("getinfo"), 2);
}

// "File not found" is remembered; a missing folder on the way, a network
// failure or a refusal are asked again.
TEST_F(MetadataCacheTest, OnlyFileNotFoundIsRemembered) {
  struct Case {
    const char* name;
    hv::Status failure;
    int requests;  // getinfo requests of two look-ups
  } const cases[] = {
      {"file not found", hv::Status(hv::ErrorKind::kNotFound, 2), 1},
      {"path not found", hv::Status(hv::ErrorKind::kNotFound, 3), 2},
      {"network", hv::Status(hv::ErrorKind::kNetwork, 12029), 2},
      {"access", hv::Status(hv::ErrorKind::kAccessDenied, 5), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRemote server;
    hv::MetadataCache fresh(server, clock, log, kLifetime);
    server.fail("getinfo", c.failure, 2);
    hv::RemoteEntry entry;
    EXPECT_EQ(fresh.lookup("/x", &entry), c.failure);
    EXPECT_FALSE(fresh.lookup("/x", &entry).ok());
    EXPECT_EQ(server.count("getinfo"), c.requests);
  }
}

// An answer asked for before an invalidation may tell the state before the
// change: it is handed out but not kept.
TEST_F(MetadataCacheTest, AnswersThatCrossAnInvalidationAreNotKept) {
  for (const char* command : {"getinfo", "list"}) {
    SCOPED_TRACE(command);
    FakeRemote server;
    server.add_folder("/d");
    server.add_file("/d/a.txt", "abc");
    hv::MetadataCache fresh(server, clock, log, kLifetime);
    bool invalidate = true;
    server.on_call = [&](const FakeRemote::Call& call) {
      if (invalidate && call.command == command) fresh.forget("/d/a.txt", false);
    };
    auto ask = [&] {
      hv::RemoteEntry entry;
      std::shared_ptr<const hv::Listing> entries;
      return std::string(command) == "list" ? fresh.listing("/d", &entries)
                                            : fresh.lookup("/d/a.txt", &entry);
    };
    EXPECT_TRUE(ask().ok());  // answered, not kept
    invalidate = false;
    EXPECT_TRUE(ask().ok());  // asked again, kept
    EXPECT_TRUE(ask().ok());
    EXPECT_EQ(server.count(command), 2);
  }
}

TEST_F(MetadataCacheTest, ForgettingDropsThePathItsFolderAndWhatLiesBelow) {
  remote.add_folder("/d/sub");
  remote.add_file("/d/sub/f", "");
  ASSERT_TRUE(listing("/").ok());
  ASSERT_TRUE(listing("/d").ok());
  ASSERT_TRUE(listing("/d/sub").ok());
  ASSERT_TRUE(lookup("/d/sub/f").ok());
  remote.clear_calls();

  cache.forget("/d/a.txt", false);  // the name and the listing of /d
  EXPECT_TRUE(listing("/d").ok());
  EXPECT_TRUE(listing("/").ok());
  EXPECT_EQ(remote.count("list"), 1);

  cache.forget_below("/d");  // the listing of /d and all in it, not /d itself
  EXPECT_TRUE(lookup("/d").ok());
  EXPECT_TRUE(listing("/d").ok());
  EXPECT_TRUE(lookup("/d/sub/f").ok());
  EXPECT_TRUE(listing("/d/sub").ok());
  EXPECT_EQ(remote.count("list"), 3);
  EXPECT_EQ(remote.count("getinfo"), 1);
}

}  // namespace
