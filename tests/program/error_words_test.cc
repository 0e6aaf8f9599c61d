// The table of error words: found by kind and number, with the address put
// into the hints, and every row worded in Czech as well.
#include "program/error_words.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/language.h"

namespace {

// Points the translation lookup at the build's locale folder and picks the language through
// LANGUAGE before set_up_language runs, so later tr calls use it. Each test calls it first because
// environment settings are process-wide.
void use_language(const char* language) {
  ::setenv("HOSTVOLUME_LOCALEDIR", HV_BUILD_LOCALE_DIR, 1);
  ::setenv("LANG", "C.UTF-8", 1);
  ::setenv("LANGUAGE", language, 1);
  hv::set_up_language(HV_BUILD_LOCALE_DIR);
}

// The code is the number the user sees. Network and server numbers are negated (12157 gives
// -12157, 86 gives -86), kinds without a number get a fixed code such as -12002 for a timeout, and
// HTTP statuses stay positive. A status without a row of its own falls back to a general row but
// keeps its own number.
TEST(ErrorWords, StatusesFindTheirRows) {
  use_language("en");
  struct Case {
    hv::Status status;
    int code;
    const char* words;
  } const cases[] = {
      {hv::Status(hv::ErrorKind::kNetwork, 12157), -12157, "does not speak HTTPS"},
      {hv::Status(hv::ErrorKind::kTimeout), -12002, "did not answer in time"},
      {hv::Status(hv::ErrorKind::kServer, 86), -86, "password is wrong"},
      {hv::Status(hv::ErrorKind::kSessionExpired), -12015, "did not accept the session"},
      {hv::Status(hv::ErrorKind::kHttpStatus, 404), 404, "no Vesmo script"},
      // An HTTP status without a row of its own, and a number without one.
      {hv::Status(hv::ErrorKind::kHttpStatus, 503), 503, "HTTP error status"},
      {hv::Status(hv::ErrorKind::kServer, 9999), -9999, "the server reported an error"},
  };
  for (const Case& c : cases) {
    hv::ErrorWords row = hv::words_for(c.status);
    EXPECT_EQ(row.code, c.code) << c.status.describe();
    EXPECT_NE(std::string(row.reason).find(c.words), std::string::npos) << c.status.describe();
  }
}

// explain joins the row's reason and hint into "Why: ...\nWhat to try: ..." and puts the given
// address into the hint, so the same row reads differently for each address.
TEST(ErrorWords, HintsNameTheAddressToTry) {
  use_language("en");
  EXPECT_EQ(hv::explain(hv::Status(hv::ErrorKind::kNetwork, 12157), "http://h:8080"),
            "Why: the secure connection (TLS) could not be set up: the server does not speak "
            "HTTPS at this address.\nWhat to try: if the server offers plain HTTP there, use "
            "http://h:8080.");
  use_language("cs");
  EXPECT_EQ(hv::explain(hv::Status(hv::ErrorKind::kNetwork, 12152), "https://h"),
            "Příčina: odpověď serveru nelze číst jako HTTP.\nCo zkusit: mluví-li server na této "
            "adrese HTTPS, použijte https://h.");
}

TEST(ErrorWords, EveryRowIsWordedInCzech) {
  use_language("cs");
  for (const hv::ErrorWords& row : hv::error_table()) {
    // A row counts as translated only if tr returns different text for both its reason and its
    // hint.
    EXPECT_STRNE(hv::tr(row.reason), row.reason) << row.code;
    EXPECT_STRNE(hv::tr(row.hint), row.hint) << row.code;
  }
}

}  // namespace
