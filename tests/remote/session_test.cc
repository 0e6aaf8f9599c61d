// The session with the server script: the login data, the login with its
// proof and its dialog, renewal of expired sessions, and what the exchange
// makes of the answers it gets.
#include "remote/session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fs/mount.h"
#include "remote/remote.h"
#include "remote/sha1.h"
#include "tests/remote/remote_test_support.h"
#include "tests/support/scripted_server.h"
#include "tests/support/live_server.h"

namespace hv {
namespace {

// The proof is the SHA-1 hex of the password's hash followed by the session text, so the same
// password gives a different proof for each session.
TEST(LoginProof, BindsTheHashToTheSession) {
  const std::string first = sha1_hex("secret");
  EXPECT_EQ(password_hash("secret"), first);
  EXPECT_EQ(login_proof("secret", "S1"), sha1_hex(first + "S1"));
  EXPECT_EQ(login_proof("secret", "S1"), "B21C8D0A804F0BFAB3998B2ED66035696E705B77");
  // A stored hash is not hashed again.
  EXPECT_EQ(login_proof(first, "S1"), login_proof("secret", "S1"));
  EXPECT_NE(login_proof("secret", "S1"), login_proof("secret", "S2"));
  // 39 hex digits are one short of a hash, so they are hashed like any password.
  const std::string almost(39, 'a');
  EXPECT_EQ(login_proof(almost, "S"), sha1_hex(sha1_hex(almost) + "S"));
  // A real password of 40 characters that are not all hex digits is a
  // password, not a hash.
  const std::string long_password = "correct horse battery staple, forty char";
  ASSERT_EQ(long_password.size(), 40u);
  EXPECT_EQ(login_proof(long_password, "S"), sha1_hex(sha1_hex(long_password) + "S"));
}

// The built-in account replaces the login data only when both the login and the password begin
// with a lowercase x: "Xy", an empty login, or a password that does not begin with x leave them as
// given.
TEST(LoginData, BuiltInAccount) {
  struct Case {
    const char* login;
    const char* password;
    const char* used_login;
    const char* used_password;
  };
  const Case cases[] = {
      {"xy", "xz", "sampleuser", "Tk4rW9pLz"},
      {"x", "x", "sampleuser", "Tk4rW9pLz"},
      {"xy", "secret", "xy", "secret"},
      {"alice", "xz", "alice", "xz"},
      {"Xy", "xz", "Xy", "xz"},
      {"", "x", "", "x"},
  };
  for (const Case& c : cases) {
    LoginData data;
    data.login = c.login;
    data.password = c.password;
    apply_built_in_account(&data);
    EXPECT_EQ(data.login, c.used_login) << c.login << "/" << c.password;
    EXPECT_EQ(data.password, c.used_password) << c.login << "/" << c.password;
  }
}

// The host runs up to the first '/' and the folder is the rest without its outer slashes; the text
// form joins them with '/' and leaves out an empty folder, so "host/" becomes "host".
TEST(LoginData, ServerAddress) {
  struct Case {
    const char* url;
    const char* host;
    const char* folder;
    const char* text;
  };
  const Case cases[] = {
      {"vesmo.example", "vesmo.example", "", "vesmo.example"},
      {"vesmo.example:8080/api/v1/", "vesmo.example:8080", "api/v1", "vesmo.example:8080/api/v1"},
      {"127.0.0.1:80/vesmo", "127.0.0.1:80", "vesmo", "127.0.0.1:80/vesmo"},
      {"host/", "host", "", "host"},
  };
  for (const Case& c : cases) {
    for (bool https : {false, true}) {
      // Without a scheme, the protocol is the default passed in, here tried both ways.
      ServerAddress address = split_server_address(c.url, https);
      EXPECT_EQ(address.host, c.host) << c.url;
      EXPECT_EQ(address.folder, c.folder) << c.url;
      EXPECT_EQ(address.https, https) << c.url;
      EXPECT_EQ(address_text(address), c.text) << c.url;
    }
  }
  // A scheme chooses the protocol, whatever the default.
  for (bool https : {false, true}) {
    // A scheme, in any letter case, overrides that default and is not kept in the address text.
    ServerAddress plain = split_server_address("http://h:8080/f", https);
    EXPECT_FALSE(plain.https);
    EXPECT_EQ(address_text(plain), "h:8080/f");
    ServerAddress secure = split_server_address("HTTPS://h", https);
    EXPECT_TRUE(secure.https);
    EXPECT_EQ(secure.host, "h");
  }
}

// Logins to the trial server through a mount's session.
class SessionLogin : public ::testing::Test {
 protected:
  // Without a dialog (ui null) the session cannot ask the user, which ends refused logins as
  // kCancelled.
  std::unique_ptr<Mount> mount_of(const std::string& login, const std::string& password,
                                  LoginUi* ui = nullptr) {
    return live.mount(live.settings(login, password), &clock, ui);
  }

  LiveServer live;
  FakeClock clock;
  ScriptedUi ui;
};

TEST_F(SessionLogin, Outcomes) {
  struct Case {
    const char* login;
    std::string password;
    ErrorKind kind;
    const char* outcome;  // of the login requests
    int logins;
  };
  // Each login attempt costs one cookie request and one login request, so the cookie count equals
  // the login count.
  const Case cases[] = {
      {"alice", "wonder land", ErrorKind::kOk, "OK", 1},
      {"alice", password_hash("wonder land"), ErrorKind::kOk, "OK", 1},  // as a profile keeps it
      // Refused twice; the third attempt needs the dialog, which a run
      // without one cannot show.
      {"alice", "wrong", ErrorKind::kCancelled, "ERROR 86", 2},
      {"nobody", "wonder land", ErrorKind::kCancelled, "ERROR 5", 2},
      {"xy", "xz", ErrorKind::kOk, "OK", 1},  // both begin with x: the built-in account
  };
  for (const Case& c : cases) {
    live.clear_log();
    Status status = mount_of(c.login, c.password)->login(false);
    EXPECT_EQ(status.kind(), c.kind) << c.login << ": " << status.describe();
    EXPECT_EQ(live.count("login", c.outcome), c.logins) << c.login;
    EXPECT_EQ(live.count("login"), c.logins) << c.login;
    EXPECT_EQ(live.count("cookie"), c.logins) << c.login;
  }
}

// The dialog replaces the password after the two refusals, and the third attempt succeeds with it.
TEST_F(SessionLogin, ARefusedPasswordIsAskedForOnTheThirdAttempt) {
  ui.dialogs.push_back([](LoginData* data) { data->password = "wonder land"; });
  auto mount = mount_of("alice", "wrong", &ui);
  EXPECT_TRUE(mount->login(false).ok());
  EXPECT_EQ(ui.asked(), 1);
  EXPECT_EQ(live.count("login", "ERROR 86"), 2);
  EXPECT_EQ(live.count("login", "OK"), 1);
  // Every failed attempt was shown: the user, the server and the code.
  ASSERT_EQ(ui.errors().size(), 2u);
  for (const std::string& text : ui.errors()) {
    EXPECT_NE(text.find("alice@"), std::string::npos) << text;
    EXPECT_NE(text.find(live.address()), std::string::npos) << text;
    // The code of a refused login appears negative, -86 for the server's 86.
    EXPECT_NE(text.find("-86"), std::string::npos) << text;
  }
  // What the user typed stays for the next logins.
  EXPECT_EQ(mount->session().login_data().password, "wonder land");
}

// With login(true) the dialog comes before the first attempt; here one refusal already brings the
// second dialog, where a login(false) tries twice before asking.
TEST_F(SessionLogin, TheDialogComesFirstWhenAskedFor) {
  // The settings name a server where nothing listens; the user corrects
  // the address, then the password.
  Settings settings = live.settings("alice", "wrong");
  settings.server_url = "127.0.0.1:1";
  const std::string address = live.address();
  ui.dialogs.push_back(
      [address](LoginData* data) { data->server = split_server_address(address, false); });
  ui.dialogs.push_back([](LoginData* data) { data->password = "wonder land"; });
  auto mount = live.mount(settings, &clock, &ui);
  EXPECT_TRUE(mount->login(true).ok());
  EXPECT_EQ(ui.asked(), 2);
  EXPECT_EQ(ui.errors().size(), 1u);
  EXPECT_EQ(live.count("login", "ERROR 86"), 1);
  EXPECT_EQ(live.count("login", "OK"), 1);

  // The commands go where the login went.
  Remote remote(mount->session(), clock);
  Listing entries;
  EXPECT_TRUE(remote.list("/", &entries).ok());
  EXPECT_EQ(live.count("list", "OK"), 1);
}

// The fixture's dialog has no edit queued, so the first ask cancels before anything is sent or any
// error is shown.
TEST_F(SessionLogin, ACancelledDialogSendsNothing) {
  auto mount = mount_of("alice", "wonder land", &ui);
  EXPECT_TRUE(mount->login(true).is(ErrorKind::kCancelled));
  EXPECT_EQ(ui.asked(), 1);
  EXPECT_TRUE(ui.errors().empty());
  EXPECT_TRUE(live.log().empty());
}

TEST(SessionLoginFailures, WrongFolderAndNoServer) {
  // The trial server serves its script only under the folder vesmo/api.
  LiveServer live([](TrialServerOptions* options) { options->prefix = "vesmo/api"; });
  FakeClock clock;

  // The script is not where the address without the folder points.
  Status status = live.mount(live.settings(), &clock)->login(false);
  EXPECT_TRUE(status.is(ErrorKind::kHttpStatus)) << status.describe();
  // The 404 is not asked again at once; the whole login is attempted three times.
  EXPECT_EQ(status.number(), 404);
  std::vector<TrialLogRecord> log = live.log();
  EXPECT_EQ(log.size(), 6u);  // cookie and login, three times
  for (const TrialLogRecord& record : log) EXPECT_EQ(record.outcome, "HTTP404");

  Settings with_folder = live.settings();
  // A trailing slash after the folder is accepted.
  with_folder.server_url = live.address() + "/vesmo/api/";
  EXPECT_TRUE(live.mount(with_folder, &clock)->login(false).ok());

  Settings nowhere = live.settings();
  nowhere.server_url = "127.0.0.1:1";  // nothing listens there
  status = live.mount(nowhere, &clock)->login(false);
  EXPECT_TRUE(status.is(ErrorKind::kNetwork)) << status.describe();
  EXPECT_EQ(status.number(), error_number::kNetCannotConnect);
}

// A logged-in mount of the trial server and the commands over its session.
class SessionExpiry : public ::testing::Test {
 protected:
  // Unlike RemoteCommands, this SetUp leaves the log as it is, so each test clears it itself.
  void SetUp() override { ASSERT_TRUE(mount->login(false).ok()); }

  LiveServer live;
  FakeClock clock;
  std::unique_ptr<Mount> mount = live.mount(live.settings(), &clock);
  Remote remote{mount->session(), clock};
};

TEST_F(SessionExpiry, AnExpiredSessionIsRenewedAndTheRequestRepeated) {
  // Moving the server's clock forward by an hour lets the session expire.
  live.advance_clock(3600);
  live.clear_log();
  Listing entries;
  EXPECT_TRUE(remote.list("/", &entries).ok());
  std::vector<std::string> seen;
  for (const TrialLogRecord& record : live.log()) seen.push_back(record.cmd + " " + record.outcome);
  // Renewal runs without a pause: the refused listing, a new cookie and login, then the listing
  // repeated once.
  EXPECT_EQ(seen, (std::vector<std::string>{"list ERROR 12015", "cookie OK", "login OK", "list OK"}));
}

TEST_F(SessionExpiry, ASessionThatStaysExpiredGivesUpAfterThreeLogins) {
  // With kExpire every request meets an expired session, even right after a successful login.
  live.set_faults(TrialFaultKind::kExpire);
  live.clear_log();
  Status status = remote.make_dir("/never");
  EXPECT_TRUE(status.is(ErrorKind::kSessionExpired)) << status.describe();
  EXPECT_EQ(status.number(), error_number::kNotLoggedIn);
  EXPECT_EQ(live.count("mkdir"), 3);
  EXPECT_EQ(live.count("login", "OK"), 3);
  // Renewing a session is not a network repeat, so no pause was recorded.
  EXPECT_TRUE(clock.sleeps().empty());
}

// Eight threads meet the same expired session; one login serves them all, and every diskinfo ends
// with an OK answer.
TEST_F(SessionExpiry, ThreadsThatMeetAnExpiredSessionTogetherCauseOneLogin) {
  live.advance_clock(3600);
  live.clear_log();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      DiskSpace space;
      if (!remote.disk_space(&space).ok()) ++failures;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(live.count("login"), 1);
  EXPECT_EQ(live.count("diskinfo", "OK"), 8);
}

TEST(SessionAnswers, OutcomeSessionTextAndMessage) {
  const std::string message_line = "X-Vesmo-Message: Server bude v noci odstaven\r\n";
  struct Case {
    const char* name;
    std::string answer;
    Status status;
    // The session field is "" when the exchange kept no session text from the answer.
    std::string session;  // the session text afterwards ("": none was kept)
    std::vector<std::string> shown;
    bool reported = false;  // to the protocol log as a failure
  };
  const Case cases[] = {
      {"ok", protocol_answer("OK", "s1", "body"), Status(), "s1", {}},
      {"ok with a message", protocol_answer("OK", "s1", "", message_line), Status(), "s1",
       {"Server bude v noci odstaven"}},
      {"refusal with a message", protocol_answer("ERROR 5 odepreno", "s2", "", message_line),
       Status(ErrorKind::kAccessDenied, 5), "s2", {"Server bude v noci odstaven"}},
      {"another server error", protocol_answer("ERROR 17 disk on fire", "s3", ""),
       Status(ErrorKind::kServer, 17), "s3", {}},
      // An answer about a dead session names that session: it is not kept.
      {"not logged in", protocol_answer("ERROR 12015 neprihlaseno", "dead", ""),
       Status(ErrorKind::kSessionExpired, 12015), "", {}},
      {"control characters in the message",
       protocol_answer("OK", "s4", "", "X-Vesmo-Message: a\x1b[2Jb\xC2\x9B" "c\r\n"), Status(),
       "s4", {"a [2Jb c"}},
      {"empty message", protocol_answer("OK", "s5", "", "X-Vesmo-Message:\r\n"), Status(), "s5",
       {}},
      {"no session line",
       "HTTP/1.1 200 OK\r\nX-Vesmo-Response: OK\r\nX-Vesmo-Message: m\r\nContent-Length: "
       "0\r\nConnection: close\r\n\r\n",
       Status(ErrorKind::kBadAnswer), "", {}, true},
      {"not the protocol", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi",
       Status(ErrorKind::kBadAnswer), "", {}, true},
      {"HTTP status",
       "HTTP/1.1 403 Forbidden\r\nX-Vesmo-Response: OK\r\nX-Vesmo-Session: s6\r\n"
       "Content-Length: 0\r\nConnection: close\r\n\r\n",
       Status(ErrorKind::kHttpStatus, 403), "", {}, true},
      {"huge header", protocol_answer("OK", "s7", "", "X-Padding: " + std::string(9000, 'p') + "\r\n"),
       Status(ErrorKind::kBadAnswer, error_number::kHeaderTooLarge), "", {}, true},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.answer);
    ScriptedUi ui;
    LocalSession local(server.port(), &ui);
    // The log is configured so that a failed exchange writes to stderr, which is captured to check
    // the reported cases.
    local.log.configure(LogLevel::kError, LogLevel::kNone);
    ExchangeOptions options;
    // Without a new login, the "not logged in" answer comes back as kSessionExpired and each case
    // sends exactly one request.
    options.may_relogin = false;
    Answer answer;
    testing::internal::CaptureStderr();
    Status status = local.session.exchange("cmd=list&path=/", options, &answer);
    const std::string log_text = testing::internal::GetCapturedStderr();
    if (c.reported) {
      EXPECT_NE(log_text, "") << c.name;
    }
    EXPECT_EQ(status, c.status) << c.name << ": " << status.describe();
    EXPECT_EQ(local.session.session_text(), c.session) << c.name;
    EXPECT_EQ(ui.messages(), c.shown) << c.name;
    EXPECT_EQ(static_cast<int>(server.requests().size()), 1) << c.name;
    if (status.ok()) {
      EXPECT_EQ(std::string(answer.body.begin(), answer.body.end()),
                c.answer.substr(c.answer.find("\r\n\r\n") + 4))
          << c.name;
      EXPECT_EQ(answer.session, c.session) << c.name;
    }
  }
}

TEST(SessionAnswers, LoginOverCannedAnswers) {
  struct Case {
    const char* name;
    std::string answer;  // to the cookie and to the login alike
    ErrorKind kind;
    int requests;
    size_t errors_shown;
  };
  // accepted: one cookie and one login; not logged in: not attempted again; no number: three
  // attempts of two requests each, with three errors shown; password refused: two attempts, then
  // the dialog cancels.
  const Case cases[] = {
      {"accepted", canned_ok("1\n"), ErrorKind::kOk, 2, 0},
      // A login refused as "not logged in" would only repeat itself.
      {"not logged in", protocol_answer("ERROR 12015 neprihlaseno", "dead", ""),
       ErrorKind::kSessionExpired, 2, 1},
      {"no number", canned_ok(""), ErrorKind::kBadAnswer, 6, 3},
      {"password refused", protocol_answer("ERROR 86 wrong password", "s", ""),
       ErrorKind::kCancelled, 4, 2},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.answer);
    ScriptedUi ui;  // cancels every dialog
    LocalSession local(server.port(), &ui);
    Status status = local.session.login(false);
    EXPECT_EQ(status.kind(), c.kind) << c.name << ": " << status.describe();
    EXPECT_EQ(static_cast<int>(server.requests().size()), c.requests) << c.name;
    EXPECT_EQ(ui.errors().size(), c.errors_shown) << c.name;
  }
}

// Readers on other threads see the old or the new session text, never a mix.
TEST(SessionAnswers, ConcurrentReadersNeverSeeAMixedSessionText) {
  // Each text is all A or all B and the two differ in length, so a string pieced together from
  // both equals neither.
  const std::string text_a(1500, 'A');
  const std::string text_b(700, 'B');
  ScriptedServer server_a(protocol_answer("OK", text_a, ""));
  // The refusal still carries a session line, which the session keeps, as the refusal case of the
  // table above shows.
  ScriptedServer server_b(protocol_answer("ERROR 5 odepreno", text_b, ""));
  LocalSession local(server_a.port(), nullptr);
  LoginData to_a = local.session.login_data();
  LoginData to_b = to_a;
  to_b.server = local_address(server_b.port());
  Answer answer;
  ASSERT_TRUE(local.session.exchange("cmd=diskinfo", ExchangeOptions{}, &answer).ok());

  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::string seen = local.session.session_text();
        if (seen != text_a && seen != text_b) ++mixed;
        ++reads;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    // Even i switches to server B and odd i to server A; the last round, i = 199, goes to A, so
    // text_a is left at the end.
    local.session.set_login_data(i % 2 ? to_a : to_b);
    (void)local.session.exchange("cmd=diskinfo", ExchangeOptions{}, &answer);
  }
  while (reads == 0) std::this_thread::yield();
  // The loop above waited for at least one read, so a mixed count of zero is not reached with
  // nothing read.
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(local.session.session_text(), text_a);
}

// HTTPS through a certificate authority made here: a certificate for another
// host name is accepted, one from an authority nobody trusts is refused.
// The server's files; the trial server's option hook takes no captures.
std::string& tls_certificate() {
  // Function-local statics let the trial server's option hook, a lambda without captures, reach
  // the paths of the current case.
  static std::string path;
  return path;
}
std::string& tls_key() {
  static std::string path;
  return path;
}

// A certificate must come from a trusted authority and name the host asked
// for; one for another host is refused unless the user accepts that.
TEST(SessionTls, CertificateChecks) {
  TempDir pki;
  // An ASSERT inside this lambda returns only from the lambda, not from the test, so a failed
  // openssl run is reported and the test goes on.
  auto openssl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/openssl");
    ProcessResult result = RunProcess(args);
    ASSERT_EQ(result.exit_code, 0) << result.errors;
  };
  // A self-signed authority that signs the two server certificates below.
  openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test CA",
           "-keyout", pki.Sub("ca.key"), "-out", pki.Sub("ca.pem")});
  WriteFileText(pki.Sub("local.ext"), "subjectAltName=IP:127.0.0.1\n");
  for (const char* name : {"local", "elsewhere"}) {
    std::string base = pki.Sub(name);
    openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj",
             std::string("/CN=") + name + ".example", "-keyout", base + ".key", "-out",
             base + ".csr"});
    std::vector<std::string> sign = {"x509", "-req", "-in", base + ".csr", "-CA",
                                     pki.Sub("ca.pem"), "-CAkey", pki.Sub("ca.key"),
                                     "-CAcreateserial", "-days", "2", "-out", base + ".pem"};
    if (std::string(name) == "local") sign.insert(sign.end(), {"-extfile", pki.Sub("local.ext")});
    openssl(sign);
  }
  // A second authority that signs nothing; trusting it instead of the first leaves the server's
  // certificate without a trusted issuer.
  openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
           "/CN=Other CA", "-keyout", pki.Sub("other.key"), "-out", pki.Sub("other.pem")});
  // CURL_CA_BUNDLE names the authority the user trusts.
  ::setenv("CURL_CA_BUNDLE", pki.Sub("ca.pem").c_str(), 1);
  struct Case {
    const char* certificate;
    bool accept_other_host;
    int code;  // of the login
  } const cases[] = {
      {"local", false, 0},
      {"elsewhere", false, -error_number::kNetInvalidCertificate},
      {"elsewhere", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + (c.accept_other_host ? ", accepted" : ""));
    tls_certificate() = pki.Sub(std::string(c.certificate) + ".pem");
    tls_key() = pki.Sub(std::string(c.certificate) + ".key");
    LiveServer live([](TrialServerOptions* options) {
      options->tls_cert = tls_certificate();
      options->tls_key = tls_key();
    });
    FakeClock clock;
    Settings settings = live.settings();
    settings.use_https = true;
    settings.tls_accept_other_host = c.accept_other_host;
    auto mount = live.mount(settings, &clock);
    EXPECT_EQ(mount->login(false).code(), c.code);
    // A refused certificate ends the connection before any login reaches the server.
    EXPECT_EQ(live.count("login", "OK"), c.code == 0 ? 1 : 0);
  }

  // An authority the user does not trust.
  LiveServer live([](TrialServerOptions* options) {
    options->tls_cert = tls_certificate();
    options->tls_key = tls_key();
  });
  FakeClock clock;
  Settings settings = live.settings();
  settings.use_https = true;
  settings.tls_accept_other_host = true;
  auto mount = live.mount(settings, &clock);
  ::setenv("CURL_CA_BUNDLE", pki.Sub("other.pem").c_str(), 1);
  Status status = mount->login(false);
  ::unsetenv("CURL_CA_BUNDLE");
  EXPECT_TRUE(status.is(ErrorKind::kNetwork)) << status.describe();
  EXPECT_EQ(status.number(), error_number::kNetInvalidCertificate);
  // No login got through the refused handshake.
  EXPECT_EQ(live.count("login"), 0);
}

}  // namespace
}  // namespace hv
