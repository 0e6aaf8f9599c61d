// The command line's words: which form, which server, login and mount
// point, which options reach FUSE, and what is refused.
#include "program/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Puts a program name in front as the first word, so the parser sees the arguments exactly as they
// would follow the program on a real command line.
bool parse(std::vector<const char*> args, hv::CommandLine* line, std::string* error) {
  args.insert(args.begin(), "hostvolume");
  return hv::parse_command_line(static_cast<int>(args.size()), args.data(), line, error);
}

TEST(CommandLine, AddressesAndFormsAreTakenApart) {
  struct Case {
    std::vector<const char*> args;
    std::string server;
    std::string login;
    std::string mount_point;
    std::string profile;
    bool as_given;
  } const cases[] = {
      {{"http://bob@127.0.0.1:8080/f", "/m"}, "http://127.0.0.1:8080/f", "bob", "/m", "", false},
      {{"bob@host", "m"}, "host", "bob", "m", "", false},
      // A login may hold "@"; the last one before the folder ends it.
      {{"https://jana@example.org@host/a@b", "m"}, "https://host/a@b", "jana@example.org", "m",
       "", false},
      {{"-o", "login=petr", "bob@host", "m"}, "host", "petr", "m", "", false},
      {{"-o", "profile=work"}, "", "", "", "work", false},
      {{"-o", "profile=work", "/home/x/mnt"}, "", "", "/home/x/mnt", "work", false},
      {{"none", "m", "-o", "profile=work"}, "", "", "m", "work", false},
      {{"/p", "work.prof"}, "", "", "", "work.prof", true},
      {{"-P", "a", "/p", "b"}, "", "", "", "b", true},  // the last profile wins
      {{"--", "-odd", "m"}, "-odd", "", "m", "", false},
      {{"/m", "/n"}, "/m", "", "/n", "", false},  // short paths are no switches
  };
  // c.args[0] labels each failure, and every row has at least one word, so the index is in range.
  for (const Case& c : cases) {
    hv::CommandLine line;
    std::string error;
    ASSERT_TRUE(parse(c.args, &line, &error)) << c.args[0] << ": " << error;
    EXPECT_EQ(line.server, c.server) << c.args[0];
    EXPECT_EQ(line.login, c.login) << c.args[0];
    EXPECT_EQ(line.mount_point, c.mount_point) << c.args[0];
    EXPECT_EQ(line.profile, c.profile) << c.args[0];
    EXPECT_EQ(line.profile_as_given, c.as_given) << c.args[0];
  }
  hv::CommandLine line;
  std::string error;
  // With no words at all the parse still succeeds, and the line asks for the dialog.
  ASSERT_TRUE(parse({}, &line, &error));
  EXPECT_TRUE(line.uses_dialog());
}

TEST(CommandLine, OptionsReachTheirPlaces) {
  hv::CommandLine line;
  std::string error;
  // "-oro,allow_other" shows that an option list may stick to -o. Only ro, allow_other and fsname
  // reach fuse_options, with the escaped comma of "a\\,b" turned into "a,b". noauto, user, _netdev
  // and the systemd word are accepted but dropped, while threads, cache_timeout and password_stdin
  // land in their own fields.
  ASSERT_TRUE(parse({"-oro,allow_other", "-o", "noauto,user,_netdev,x-systemd.automount",
                     "-o", "fsname=a\\,b,threads=4,cache_timeout=30,password_stdin", "-f",
                     "s", "m"},
                    &line, &error))
      << error;
  EXPECT_EQ(line.fuse_options, (std::vector<std::string>{"ro", "allow_other", "fsname=a,b"}));
  EXPECT_EQ(line.threads, 4);
  EXPECT_EQ(line.cache_timeout, 30);
  EXPECT_TRUE(line.password_stdin);
  EXPECT_TRUE(line.foreground);
  EXPECT_FALSE(line.debug);

  for (std::vector<const char*> args : {std::vector<const char*>{"-d", "s", "m"},
                                        std::vector<const char*>{"-o", "debug", "s", "m"}}) {
    // The same line object is reused for both parses, and each parse must set debug and force the
    // foreground.
    ASSERT_TRUE(parse(args, &line, &error)) << error;
    EXPECT_TRUE(line.debug);
    EXPECT_TRUE(line.foreground) << "diagnostics keep the program in the foreground";
  }
}

// Once help or version is met, the words after it are not checked, so "-o bogus" after -h and the
// three extra words after -V still give success.
TEST(CommandLine, ActionsEndTheWalkAtOnce) {
  struct Case {
    std::vector<const char*> args;
    hv::CommandLine::Action action;
  } const cases[] = {
      {{"-h", "-o", "bogus"}, hv::CommandLine::Action::kHelp},
      {{"/?"}, hv::CommandLine::Action::kHelp},
      {{"/H"}, hv::CommandLine::Action::kHelp},
      {{"--version"}, hv::CommandLine::Action::kVersion},
      {{"-V", "x", "y", "z"}, hv::CommandLine::Action::kVersion},
  };
  for (const Case& c : cases) {
    hv::CommandLine line;
    std::string error;
    ASSERT_TRUE(parse(c.args, &line, &error)) << c.args[0];
    EXPECT_EQ(line.action, c.action) << c.args[0];
  }
  // An unknown word before the help is met first.
  hv::CommandLine line;
  std::string error;
  // Here the bad option comes before -h, so the walk fails before it reaches the help.
  EXPECT_FALSE(parse({"-o", "bogus", "-h"}, &line, &error));
}

}  // namespace
