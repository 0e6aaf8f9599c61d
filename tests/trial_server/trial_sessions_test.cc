// The trial server's session table: expiry by idle time, forgetting the
// expired ones and pushing out the least recently used one when full.
#include "trial_server/trial_sessions.h"

#include <gtest/gtest.h>

namespace {

using Use = SessionTable::UseResult;

TEST(SessionTable, UseLoginAndExpiry) {
  SessionTable table(600, 100);
  table.Add("A", 1000);
  EXPECT_EQ(table.Use("A", 1000), Use::kNotLoggedIn);
  EXPECT_EQ(table.Use("B", 1000), Use::kUnknown);
  EXPECT_FALSE(table.LogIn("B", 1000, true, "bob"));
  EXPECT_TRUE(table.LogIn("A", 1500, true, "bob"));
  EXPECT_EQ(table.Use("A", 2100), Use::kLoggedIn);  // 600 idle seconds are still allowed
  table.LogOut("A");
  EXPECT_EQ(table.Use("A", 2100), Use::kNotLoggedIn);
  EXPECT_TRUE(table.LogIn("A", 2100, false, "bob"));  // a refused login: not used
  EXPECT_FALSE(table.LogIn("A", 2701, true, "bob"));  // expired: forgotten
  EXPECT_FALSE(table.Contains("A"));
  table.Add("C", 3000);
  EXPECT_EQ(table.Use("C", 3601), Use::kExpired);
  EXPECT_EQ(table.Use("C", 3601), Use::kUnknown);
}

// A new session forgets every expired one, however old the session was
// when it was made: what counts is its last use.
TEST(SessionTable, NewSessionForgetsTheExpiredOnes) {
  SessionTable table(600, 100);
  table.Add("made-first-used-late", 0);
  table.Add("made-late-never-used", 100);
  table.Add("made-late-used-early", 200);
  ASSERT_TRUE(table.LogIn("made-late-used-early", 250, true, "bob"));
  ASSERT_TRUE(table.LogIn("made-first-used-late", 500, true, "bob"));
  table.Add("new", 860);  // 100 and 250 lie more than 600 seconds back
  EXPECT_EQ(table.Size(), 2u);
  EXPECT_TRUE(table.Contains("made-first-used-late"));
  EXPECT_TRUE(table.Contains("new"));
  EXPECT_FALSE(table.Contains("made-late-never-used"));
  EXPECT_FALSE(table.Contains("made-late-used-early"));
}

TEST(SessionTable, FullTablePushesOutTheLeastRecentlyUsed) {
  SessionTable table(600, 3);
  table.Add("A", 1);
  table.Add("B", 2);
  table.Add("C", 3);
  ASSERT_TRUE(table.LogIn("A", 4, true, "bob"));
  EXPECT_EQ(table.Use("A", 5), Use::kLoggedIn);
  table.Add("D", 6);
  EXPECT_FALSE(table.Contains("B"));
  table.Add("E", 7);
  EXPECT_FALSE(table.Contains("C"));
  EXPECT_TRUE(table.Contains("A"));
  EXPECT_TRUE(table.Contains("D"));
  EXPECT_TRUE(table.Contains("E"));
  EXPECT_EQ(table.Size(), 3u);
}

}  // namespace
