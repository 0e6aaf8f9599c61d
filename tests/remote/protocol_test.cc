// Values of the protocol as they travel: the path value of a query, the
// meaning of the server's error numbers, and SHA-1 for the login proof.
#include "remote/protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "remote/sha1.h"

namespace hv {
namespace {

TEST(PathQueryValue, EscapesPathsForTheQuery) {
  struct Case {
    std::string path;
    std::string value;
  };
  const Case cases[] = {
      {"/", "/"},
      {"/Dokumenty/", "/Dokumenty"},
      {"/Slo\xC5\xBEka", "/Slo%C5%BEka"},
      {"/a b/\xC4\x8D.txt", "/a%20b/%C4%8D.txt"},
      {"/Dokumenty/zpr\xC3\xA1va 1.txt", "/Dokumenty/zpr%C3%A1va%201.txt"},
      {"/a&b=c+d%e?f", "/a%26b%3Dc%2Bd%25e%3Ff"},
      {"/keep_-.~AZaz09", "/keep_-.~AZaz09"},
      {"/emoji\xF0\x9F\x98\x80", "/emoji%F0%9F%98%80"},  // a 4-byte sequence: four escapes
      {"/a//", "/a/"},                                    // only one trailing separator goes
      {"/#;'\"", "/%23%3B%27%22"},
      {"/tab\tnew\nline", "/tab%09new%0Aline"},
  };
  for (const Case& c : cases) {
    std::string value = "stale";
    EXPECT_TRUE(path_query_value(c.path, &value).ok()) << c.path;
    EXPECT_EQ(value, c.value) << c.path;
  }
}

TEST(PathQueryValue, RefusesPathsTheServerCannotName) {
  const std::string paths[] = {
      "",
      std::string("/a\0b", 4),  // a NUL would cut the name
      "/a\\b",                  // the server's own separator
      "\\",
      "/bad\xFF",        // not UTF-8
      "/\xC4",           // a truncated sequence
      "/\xED\xA0\x80",   // an encoded surrogate
      "/\xC0\xAF",       // an overlong form
  };
  for (const std::string& path : paths) {
    std::string value;
    EXPECT_TRUE(path_query_value(path, &value).is(ErrorKind::kInvalidName)) << path;
  }
}

TEST(PathQueryValue, BoundsTheEscapedTextAt2047Characters) {
  // 682 escaped bytes take 2046 characters; with "/" in front 2047.
  const std::string fits = "/" + std::string(682, ' ');
  std::string value;
  ASSERT_TRUE(path_query_value(fits, &value).ok());
  EXPECT_EQ(value.size(), 2047u);

  EXPECT_TRUE(path_query_value(fits + "a", &value).is(ErrorKind::kNameTooLong));

  // A trailing separator that brings the text to 2048 is removed, so it fits.
  ASSERT_TRUE(path_query_value(fits + "/", &value).ok());
  EXPECT_EQ(value.size(), 2047u);

  EXPECT_TRUE(path_query_value("/" + std::string(10000000, '%'), &value)
                  .is(ErrorKind::kNameTooLong));
}

TEST(ServerError, NamesWhatTheNumberMeans) {
  struct Case {
    int number;
    ErrorKind kind;
  };
  const Case cases[] = {
      {2, ErrorKind::kNotFound},        {3, ErrorKind::kNotFound},
      {5, ErrorKind::kAccessDenied},    {32, ErrorKind::kBusy},
      {33, ErrorKind::kBusy},           {80, ErrorKind::kExists},
      {183, ErrorKind::kExists},        {112, ErrorKind::kNoSpace},
      {123, ErrorKind::kInvalidName},   {145, ErrorKind::kNotEmpty},
      {223, ErrorKind::kTooLarge},      {267, ErrorKind::kNotDirectory},
      {12015, ErrorKind::kSessionExpired},
      {6, ErrorKind::kServer},          {17, ErrorKind::kServer},
      {86, ErrorKind::kServer},         {87, ErrorKind::kServer},
  };
  for (const Case& c : cases) {
    Status status = server_error(c.number);
    EXPECT_EQ(status.kind(), c.kind) << c.number;
    // The server's number is what the user sees.
    EXPECT_EQ(status.number(), c.number);
    EXPECT_EQ(status.code(), -c.number);
  }
}

TEST(Sha1, MatchesKnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
      {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      // The edges of the padding: one tail block, two tail blocks, full blocks.
      {std::string(55, 'x'), "CEF734BA81A024479E09EB5A75B6DDAE62E6ABF1"},
      {std::string(56, 'x'), "901305367C259952F4E7AF8323F480D59F81335B"},
      {std::string(64, 'x'), "BB2FA3EE7AFB9F54C6DFB5D021F14B1FFE40C163"},
      {std::string(119, 'x'), "4300320394F7EE239BCDCE7D3B8BCEE173A0CD5C"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha1_hex(c.input), c.digest) << c.input.size();

  const std::array<uint32_t, 5> words = {0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C,
                                         0x9CD0D89D};
  EXPECT_EQ(sha1_digest("abc"), words);
}

}  // namespace
}  // namespace hv
