// The mount options the bridge serves itself, taken out of those passed on
// to libfuse.
#include "fuse/reply_options.h"

#include <gtest/gtest.h>

namespace {

// Timeouts, kernel_cache, umask, uid and gid, plus auto_cache, noauto_cache and ac_attr_timeout,
// are removed; the rest keep their order, and the comma inside fsname's value does not split it.
TEST(ReplyOptions, TakesItsOwnAndPassesTheRestOn) {
  std::vector<std::string> options = {"ro",         "entry_timeout=2.5", "kernel_cache",
                                      "umask=027",  "fsname=a,b",        "uid=1000",
                                      "gid=0",      "attr_timeout=0",    "negative_timeout=3",
                                      "auto_cache", "noauto_cache",      "ac_attr_timeout=1",
                                      "allow_other"};
  hv::ReplyOptions reply;
  std::string bad;
  ASSERT_TRUE(hv::take_reply_options(&options, &reply, &bad));
  EXPECT_EQ(options, (std::vector<std::string>{"ro", "fsname=a,b", "allow_other"}));
  EXPECT_EQ(reply.entry_timeout, 2.5);
  EXPECT_EQ(reply.attr_timeout, 0.0);
  EXPECT_EQ(reply.negative_timeout, 3.0);
  EXPECT_TRUE(reply.kernel_cache);
  EXPECT_TRUE(reply.set_mode);
  // The umask value is read as octal.
  EXPECT_EQ(reply.umask, 027u);
  EXPECT_TRUE(reply.set_uid);
  EXPECT_EQ(reply.uid, 1000u);
  EXPECT_TRUE(reply.set_gid);
  EXPECT_EQ(reply.gid, 0u);
}

// Without bridge options, entries and attributes are cached one second, negative lookups not at
// all.
TEST(ReplyOptions, WithoutOptionsTheDefaultsHold) {
  std::vector<std::string> options = {"ro"};
  hv::ReplyOptions reply;
  std::string bad;
  ASSERT_TRUE(hv::take_reply_options(&options, &reply, &bad));
  EXPECT_EQ(options, std::vector<std::string>{"ro"});
  EXPECT_EQ(reply.entry_timeout, 1.0);
  EXPECT_EQ(reply.attr_timeout, 1.0);
  EXPECT_EQ(reply.negative_timeout, 0.0);
  EXPECT_FALSE(reply.kernel_cache || reply.set_mode || reply.set_uid || reply.set_gid);
}

// Each malformed value fails the whole call and puts the full option text in bad: umask needs
// octal digits, ids whole non-negative numbers, timeouts non-negative plain numbers.
TEST(ReplyOptions, AValueThatIsNotANumberOfItsKindIsNamed) {
  for (const char* option :
       {"umask=8", "umask=", "umask=0x1", "umask=10000", "uid=-1", "uid=abc", "gid=1.5",
        "entry_timeout=-1", "attr_timeout=soon", "negative_timeout=1s", "ac_attr_timeout="}) {
    std::vector<std::string> options = {"ro", option};
    hv::ReplyOptions reply;
    std::string bad;
    EXPECT_FALSE(hv::take_reply_options(&options, &reply, &bad)) << option;
    EXPECT_EQ(bad, option);
  }
}

}  // namespace
