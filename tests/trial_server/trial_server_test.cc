// The trial server, exercised over the network the way a client sees it:
// libcurl requests written from the protocol alone, a server in process on
// 127.0.0.1 and a free port, a temporary folder as its root.
#include "trial_server/trial_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"

// Passed to posix_spawn so that the spawned server inherits this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- helpers

std::string Sha1Hex(const std::string& text) {
  // EVP_MAX_MD_SIZE fits any digest; for SHA-1, len becomes 20, which gives 40 uppercase hex
  // characters.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += hv::format("%02X", digest[i]);
  return hex;
}

// Escapes a path the way the client does: unreserved bytes and "/" stay.
std::string Esc(const std::string& path) {
  // Example: "/a b" becomes "/a%20b". Each byte of a multibyte letter is escaped on its own, and
  // "/" is kept so that path separators stay separators.
  std::string out;
  for (unsigned char c : path) {
    bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                  c == '_' || c == '-' || c == '.' || c == '~' || c == '/';
    out += plain ? std::string(1, static_cast<char>(c)) : hv::format("%%%02X", c);
  }
  return out;
}

bool IsDigits(const std::string& text) {
  // The empty check stops "" from counting as a number.
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "YYYY-MM-DD hh:mm:ss"
bool IsEntryTime(const std::string& text) {
  // Each 'd' marks a position that must hold a digit; every other character must match exactly.
  const std::string kShape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

std::vector<std::string> Lines(const std::string& body) {
  // Splits at LF, so a final LF adds no empty entry: "1\n" gives {"1"}, "a\n\nb" gives {"a", "",
  // "b"}, and an empty body gives no lines at all.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    lines.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  // Always returns at least one field: "" gives {""} and "a\t" gives {"a", ""}. When no tab is
  // left, substr with npos takes the rest of the line.
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t end = line.find('\t', start);
    fields.push_back(line.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fields;
}

std::string ReadFile(const fs::path& path) {
  // Binary mode keeps zero bytes and CR exactly as they are, which the content comparisons rely
  // on.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// mkdtemp replaces the XXXXXX with a unique suffix and creates the folder. The destructor removes
// the whole tree and ignores errors through the error_code.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string name_template = (fs::temp_directory_path() / "hv_trial_XXXXXX").string();
    path = mkdtemp(name_template.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// One answer as a client sees it.
struct Reply {
  // The libcurl result; anything other than CURLE_OK means the exchange failed at the network or
  // TLS level.
  CURLcode curl = CURLE_OK;
  // HTTP status; it stays 0 when no response arrived.
  long status = 0;
  std::string headers;
  std::string body;
  // Filled from the response line by Send: "ERROR 87 x y" gives 87 with error_text "x y".
  int result = -1;          // 0 for OK, n for ERROR n, -1 without the line
  std::string error_text;   // text after the error number
  bool has_session = false;  // an X-Vesmo-Session line was there
  std::string session;
};

// A libcurl client with its own cookie store and kept-alive connection.
class Client {
 public:
  // An empty COOKIEFILE turns on libcurl's in-memory cookie store without reading any file. A CA
  // file trusts that certificate, and VERIFYHOST 0 accepts it under any host name. Requests time
  // out after 60 seconds.
  explicit Client(std::string script_url, bool cookies = true, std::string ca_file = "")
      : script_url_(std::move(script_url)), curl_(curl_easy_init()) {
    if (cookies) curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");
    if (!ca_file.empty()) {
      curl_easy_setopt(curl_, CURLOPT_CAINFO, ca_file.c_str());
      curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 60L);
  }
  ~Client() { curl_easy_cleanup(curl_); }
  // Copies are deleted because two objects would otherwise clean up the same curl handle.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Reply Get(const std::string& query) { return Send(query, nullptr); }
  Reply Post(const std::string& query, const std::string& body) {
    return Send(query, &body);
  }
  // A command with the current session appended.
  Reply Cmd(const std::string& query) { return Get(query + "&session=" + session); }

  // cmd=cookie, then cmd=login with the proof; returns the login's answer.
  Reply Login(const std::string& login, const std::string& password) {
    // When the cookie request fails, its answer is returned in place of a login.
    Reply cookie = Get("cmd=cookie");
    if (cookie.result != 0) return cookie;
    // The proof is the uppercase SHA-1 hex of the password's SHA-1 hex followed by the session
    // text just received, so it only fits that one session.
    std::string proof = Sha1Hex(Sha1Hex(password) + session);
    return Post("cmd=login&maxhandle=0&version=1.1.13&session=" + session,
                "login=" + login + "\npassword=" + proof + "\n");
  }

  // Send overwrites this only with a non-empty value, so an empty session line keeps the previous
  // text.
  std::string session;  // from the latest answer that carried one

 private:
  // libcurl write callback: returning the full byte count tells libcurl that everything was taken,
  // and any smaller count would abort the transfer.
  static size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }

  // All options are set again on every call, because the curl handle is reused and keeps earlier
  // settings such as POST; CURLOPT_HTTPGET switches it back to GET.
  Reply Send(const std::string& query, const std::string* body) {
    Reply reply;
    std::string url = script_url_ + "?" + query;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Collect);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &reply.headers);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply.body);
    // An empty Expect header stops libcurl from asking for a 100-continue before large bodies, so
    // the body follows the head at once.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    if (body) {
      curl_easy_setopt(curl_, CURLOPT_POST, 1L);
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(body->size()));
    } else {
      curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    }
    reply.curl = curl_easy_perform(curl_);
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.status);
    // The header list is freed only after perform, because libcurl uses it until the transfer
    // ends.
    curl_slist_free_all(headers);
    for (const std::string& line : Lines(reply.headers)) {
      std::string clean = line;
      // Header lines end in CRLF; removing the CR makes the prefix and value comparisons exact.
      if (!clean.empty() && clean.back() == '\r') clean.pop_back();
      if (clean.rfind("X-Vesmo-Response: ", 0) == 0) {
        // 18 is the length of the matched prefix: name, colon and space.
        std::string value = clean.substr(18);
        if (value == "OK") {
          reply.result = 0;
        } else if (value.rfind("ERROR ", 0) == 0) {
          // In "ERROR 87 x y" the search from 6 finds the space at 8, so the number is "87" and
          // the text is "x y". "ERROR 5" has no second space and gives an empty text.
          size_t space = value.find(' ', 6);
          reply.result = hv::parse_int32(value.substr(6, space - 6));
          reply.error_text = space == std::string::npos ? "" : value.substr(space + 1);
        }
      } else if (clean.rfind("X-Vesmo-Session: ", 0) == 0) {
        reply.has_session = true;
        // 17 is the length of the matched session prefix.
        reply.session = clean.substr(17);
        // The fresh text is only shared with the client when it is non-empty, matching the rule
        // stated on the member.
        if (!reply.session.empty()) session = reply.session;
      }
    }
    return reply;
  }

  std::string script_url_;
  CURL* curl_;
};

// A POST on a plain socket whose body goes out in the given pieces, a few
// milliseconds apart, so that the server sees it arrive bit by bit. With
// complete false the connection is closed after the pieces, before the
// promised body is complete. Returns the answer's head and body ("" when
// none came).
std::string PostInPieces(uint16_t port, const std::string& query, size_t promised,
                         const std::vector<std::string>& pieces, bool complete = true) {
  // A raw socket instead of libcurl so that the test controls when each piece of the body is sent,
  // and can hang up early.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return "";
  }
  // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. On any error the
  // lambda just stops sending.
  auto send_all = [fd](const std::string& data) {
    for (size_t sent = 0; sent < data.size();) {
      ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  };
  // The head promises `promised` bytes, which may be more than the pieces add up to.
  send_all("POST /connect.php?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(promised) + "\r\n\r\n");
  for (const std::string& piece : pieces) {
    send_all(piece);
    // The 3 ms pause makes it likely that the server receives the pieces in separate reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  std::string answer;
  if (complete) {
    // The answer is small; it is complete once its body is there.
    char buffer[4096];
    // Stops once the head is complete and the body length is reached. Example: a head ending at
    // offset 96 with Content-Length 7 needs 96 + 4 + 7 = 107 bytes. stoul reads only the digits
    // after the header name.
    for (;;) {
      size_t end = answer.find("\r\n\r\n");
      size_t length_at = answer.find("Content-Length: ");
      if (end != std::string::npos && length_at != std::string::npos &&
          answer.size() >= end + 4 + std::stoul(answer.substr(length_at + 16))) {
        break;
      }
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
  }
  // With complete false this close comes straight after the pieces, before the promised body is
  // finished and without reading any answer.
  close(fd);
  return answer;
}

// The handle of an open answer (first line), 0 when there is none.
uint32_t HandleOf(const Reply& reply) {
  // An empty body yields 0, which is never a valid handle, so failed opens can be told apart.
  auto lines = Lines(reply.body);
  return lines.empty() ? 0 : static_cast<uint32_t>(hv::parse_int64(lines[0]));
}

// ---------------------------------------------------------------- fixture

class TrialServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(TrialServerOptions()); }

  // options is taken by value: root is filled in only in this copy, and a caller that reuses its
  // own options must set root itself. The old server is released first, before the new one starts.
  void Start(TrialServerOptions options) {
    server.reset();
    options.root = root.path.string();
    if (options.users.empty()) options.users = {{"bob", "secret"}, {"alice", "wonder"}};
    // The server's clock reads the fixture's `now`, so a test moves server time forward by adding
    // seconds to it.
    if (!options.now_seconds) options.now_seconds = [this] { return now.load(); };
    std::string error;
    ASSERT_EQ(TrialServerStart(options, &server, &error), 0) << error;
  }

  std::string Url() const { return TrialServerScriptUrl(server.get()); }

  // A logged-in client.
  std::unique_ptr<Client> LoggedIn() {
    auto client = std::make_unique<Client>(Url());
    Reply login = client->Login("bob", "secret");
    EXPECT_EQ(login.result, 0) << login.headers;
    return client;
  }

  size_t CountLog(const std::string& cmd) {
    size_t count = 0;
    for (const TrialLogRecord& record : TrialServerLog(server.get())) {
      count += record.cmd == cmd;
    }
    return count;
  }

  // Members are destroyed in reverse order, so the server is shut down before its root folder is
  // deleted.
  TempDir root;
  std::atomic<int64_t> now{1000};
  TrialServerPtr server;
};

// ---------------------------------------------------------------- sessions

TEST_F(TrialServerTest, CookieHandsOutSessionAndCookie) {
  Client client(Url());
  Reply cookie = client.Get("cmd=cookie");
  EXPECT_EQ(cookie.status, 200);
  EXPECT_EQ(cookie.result, 0);
  // A session is 32 uppercase hex characters, and the same text is sent as a cookie with Path=/.
  EXPECT_EQ(cookie.session.size(), 32u);
  EXPECT_EQ(cookie.session.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(cookie.headers.find("Set-Cookie: VESMOSESSID=" + cookie.session + "; Path=/"),
            std::string::npos);
  EXPECT_EQ(cookie.body, "");
  // Each cookie request hands out a new session.
  EXPECT_NE(client.Get("cmd=cookie").session, cookie.session);
}

TEST_F(TrialServerTest, LoginOutcomes) {
  struct Case {
    const char* user;
    const char* password;
    int login_result;    // answer to the login
    int listing;  // answer to a listing afterwards
  } kCases[] = {
      {"bob", "secret", 0, 0}, {"alice", "wonder", 0, 0},     {"bob", "wonder", 86, 12015},
      {"bob", "", 86, 12015},  {"carol", "secret", 5, 12015},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.user) + ":" + c.password);
    Client client(Url());
    Reply login = client.Login(c.user, c.password);
    EXPECT_EQ(login.status, 200);
    EXPECT_EQ(login.result, c.login_result) << login.headers;
    EXPECT_TRUE(login.has_session);
    if (c.login_result == 0) {
      // A successful login answers with the body "1\n".
      EXPECT_EQ(login.body, "1\n");
    } else {
      EXPECT_FALSE(login.error_text.empty());
    }
    Reply list = client.Cmd("cmd=list&path=/");
    EXPECT_EQ(list.result, c.listing);
    EXPECT_TRUE(list.has_session);
  }
}

TEST_F(TrialServerTest, ProofIsBoundToTheSession) {
  Client client(Url());
  client.Get("cmd=cookie");
  std::string first = client.session;
  // The second cookie request replaces client.session, so `first` is no longer the current
  // session.
  client.Get("cmd=cookie");
  // A proof made for an earlier session text does not log in a later one.
  std::string proof = Sha1Hex(Sha1Hex("secret") + first);
  Reply login = client.Post("cmd=login&maxhandle=0&version=1.1.13&session=" + client.session,
                            "login=bob\npassword=" + proof + "\n");
  EXPECT_EQ(login.result, 86);
}

TEST_F(TrialServerTest, CommandsNeedALoggedInSession) {
  Client client(Url());
  // Without any session the answer is 12015 together with a fresh 32-character session.
  Reply none = client.Get("cmd=list&path=/");  // no session at all: a fresh one
  EXPECT_EQ(none.result, 12015);
  EXPECT_TRUE(none.has_session);
  EXPECT_EQ(none.session.size(), 32u);
  // A session text is echoed in a header only when it is plain letters and digits.
  Reply evil = client.Get("cmd=list&path=/&session=AB%0D%0AX-Evil:%201");
  EXPECT_EQ(evil.result, 12015);
  // The value decodes to text containing CR LF. The check is that no line starting with X-Evil
  // shows up among the response headers.
  EXPECT_EQ(evil.headers.find("X-Evil"), std::string::npos) << evil.headers;
  client.Get("cmd=cookie");
  Reply list = client.Cmd("cmd=diskinfo");  // a session, but not logged in
  EXPECT_EQ(list.result, 12015);
  EXPECT_EQ(list.session, client.session);
  // With cookies off, only the query parameter names the session. An unknown session is not echoed
  // back and is replaced by a fresh one.
  Client stranger(Url(), false);
  Reply unknown = stranger.Get("cmd=diskinfo&session=0123456789ABCDEF");
  EXPECT_EQ(unknown.result, 12015);
  EXPECT_NE(unknown.session, "0123456789ABCDEF");
  EXPECT_EQ(unknown.session.size(), 32u);
}

TEST_F(TrialServerTest, LoginOnAnUnknownSessionIsRefused) {
  Client client(Url(), false);
  std::string proof = Sha1Hex(Sha1Hex("secret") + "FFFF");
  Reply login = client.Post("cmd=login&maxhandle=0&version=1.1.13&session=FFFF",
                            "login=bob\npassword=" + proof + "\n");
  // A login on a session the server never issued gets 12015, not the wrong-password 86.
  EXPECT_EQ(login.result, 12015);
}

TEST_F(TrialServerTest, IdleSessionExpiresAfterTtl) {
  // Worked times: login at 1000; at 1599 the session is still alive and the use renews it; 2199 is
  // exactly 600 later and still works; 2800 is 601 later and is refused.
  auto client = LoggedIn();
  now += 599;
  EXPECT_EQ(client->Cmd("cmd=diskinfo").result, 0);  // use renews the idle time
  now += 600;
  EXPECT_EQ(client->Cmd("cmd=diskinfo").result, 0);
  now += 601;
  EXPECT_EQ(client->Cmd("cmd=diskinfo").result, 12015);
  EXPECT_EQ(client->Cmd("cmd=diskinfo").result, 12015);  // stays expired
  EXPECT_EQ(client->Login("bob", "secret").result, 0);
  EXPECT_EQ(client->Cmd("cmd=diskinfo").result, 0);
}

TEST_F(TrialServerTest, CookieWinsOverAnOldSessionInTheQuery) {
  auto client = LoggedIn();
  std::string old = client->session;
  // 700 seconds is past the 600 that IdleSessionExpiresAfterTtl shows for one idle period.
  now += 700;  // the old session expires
  EXPECT_EQ(client->Login("bob", "secret").result, 0);
  ASSERT_NE(client->session, old);
  // A repeated request still names the old session; its cookie is new.
  Reply repeated = client->Get("cmd=list&path=/&session=" + old);
  EXPECT_EQ(repeated.result, 0);
  EXPECT_EQ(repeated.session, client->session);
  // Without cookies the session parameter alone names the session.
  Client bare(Url(), false);
  EXPECT_EQ(bare.Get("cmd=list&path=/&session=" + client->session).result, 0);
  EXPECT_EQ(bare.Get("cmd=list&path=/&session=" + old).result, 12015);
}

// ---------------------------------------------------------------- listings

TEST_F(TrialServerTest, ListsNamesThatNeedEscaping) {
  // The folder name holds a space, &, % and non-ASCII letters, and each must survive Esc and
  // decoding on the server.
  const std::string folder = "a b&c%d č 日本";
  fs::create_directory(root.path / folder);
  const std::vector<std::string> kNames = {"plain.txt", "with space.txt", "and&amp",   "50%",
                                           "č.txt",     "日本語.doc",     "plus+eq=q?"};
  for (const std::string& name : kNames) WriteFile(root.path / folder / name, name);
  fs::create_directory(root.path / folder / "sub dir");
  WriteFile(root.path / folder / ".hidden", "h");
  // Names that an entry line cannot carry are left out.
  WriteFile(root.path / folder / "tab\there", "x");
  WriteFile(root.path / folder / "line\nfeed", "x");
  WriteFile(root.path / folder / "bad\xFFutf8", "x");

  auto client = LoggedIn();
  Reply list = client->Cmd("cmd=list&path=" + Esc("/" + folder));
  ASSERT_EQ(list.result, 0) << list.headers;
  auto lines = Lines(list.body);
  ASSERT_FALSE(lines.empty());
  // The first line is D followed by the folder's number, which must not start with 0.
  EXPECT_EQ(lines[0][0], 'D');
  EXPECT_TRUE(IsDigits(lines[0].substr(1)) && lines[0][1] != '0') << lines[0];
  // Lines end with a bare LF; CR appears nowhere in the body.
  EXPECT_EQ(list.body.find('\r'), std::string::npos);

  std::set<std::string> names;
  for (size_t i = 1; i < lines.size(); ++i) {
    auto fields = Fields(lines[i]);
    // Seven tab-separated fields: number, name, type, size, two times and four attribute
    // characters.
    ASSERT_EQ(fields.size(), 7u) << lines[i];
    names.insert(fields[1]);
    EXPECT_GT(hv::parse_int64(fields[0]), 0);
    // Entry numbers stay well below the largest 32-bit signed value.
    EXPECT_LT(hv::parse_int64(fields[0]), 2147483647 - 100000);
    EXPECT_TRUE(IsEntryTime(fields[4])) << fields[4];
    EXPECT_TRUE(IsEntryTime(fields[5])) << fields[5];
    ASSERT_EQ(fields[6].size(), 4u);
    if (fields[1] == "sub dir") {
      // A folder reads type F, size 0 and attributes "----", while the hidden file reads "-ah-".
      EXPECT_EQ(fields[2], "F");
      EXPECT_EQ(fields[3], "0");
      EXPECT_EQ(fields[6], "----");
    } else if (fields[1] == ".hidden") {
      EXPECT_EQ(fields[6], "-ah-");
    } else {
      EXPECT_NE(fields[2][0], 'F');
      // Each file's content is its own name, so its size is the byte length of the name: "č.txt"
      // is 6 bytes.
      EXPECT_EQ(fields[3], std::to_string(fields[1].size()));  // content = name
      EXPECT_EQ(fields[6], "-a--");
    }
  }
  std::set<std::string> expected(kNames.begin(), kNames.end());
  expected.insert("sub dir");
  expected.insert(".hidden");
  EXPECT_EQ(names, expected);

  // Each listed name can be addressed through its escaped path.
  for (const std::string& name : kNames) {
    // Esc escapes every byte of the name, so this checks that the server decodes the path back to
    // the exact name.
    Reply info = client->Cmd("cmd=getinfo&path=" + Esc("/" + folder + "/" + name));
    EXPECT_EQ(info.result, 0) << name;
    EXPECT_EQ(Fields(Lines(info.body).at(0)).at(1), name);
  }
}

TEST_F(TrialServerTest, GetInfoOfFolderAndFile) {
  fs::create_directories(root.path / "docs" / "inner");
  WriteFile(root.path / "docs" / "a.txt", "12345");
  auto client = LoggedIn();

  // For a folder, getinfo gives its own entry line, then a listing line of D plus the same number,
  // then the children; here a.txt comes before inner.
  Reply folder = client->Cmd("cmd=getinfo&path=/docs");
  ASSERT_EQ(folder.result, 0);
  auto lines = Lines(folder.body);
  ASSERT_EQ(lines.size(), 4u) << folder.body;
  auto own = Fields(lines[0]);
  EXPECT_EQ(own[1], "docs");
  EXPECT_EQ(own[2], "F");
  EXPECT_EQ(lines[1], "D" + own[0]);  // the listing is that folder's
  EXPECT_EQ(Fields(lines[2])[1], "a.txt");
  EXPECT_EQ(Fields(lines[3])[1], "inner");

  Reply file = client->Cmd("cmd=getinfo&path=/docs/a.txt");
  ASSERT_EQ(file.result, 0);
  ASSERT_EQ(Lines(file.body).size(), 1u);
  // A file gives only its own entry line, with size 5 for "12345".
  EXPECT_EQ(Fields(Lines(file.body)[0])[3], "5");

  // Numbers are stable: the same object has the same number every time.
  Reply again = client->Cmd("cmd=list&path=/docs");
  EXPECT_EQ(Lines(again.body)[0], lines[1]);
  EXPECT_EQ(Lines(again.body)[1], lines[2]);

  Reply rootInfo = client->Cmd("cmd=getinfo&path=/");
  ASSERT_EQ(rootInfo.result, 0);
  EXPECT_EQ(Fields(Lines(rootInfo.body)[0])[2], "F");
}

TEST_F(TrialServerTest, ListAndGetInfoErrors) {
  fs::create_directory(root.path / "dir");
  WriteFile(root.path / "file.txt", "x");
  auto client = LoggedIn();
  struct Case {
    const char* query;
    int result;
  } kCases[] = {
      {"cmd=list&path=/file.txt", 267},     {"cmd=list&path=/missing", 3},
      {"cmd=list&path=/missing/deeper", 3}, {"cmd=list&path=/file.txt/x", 3},
      {"cmd=getinfo&path=/missing", 2},     {"cmd=getinfo&path=/missing/x", 3},
      {"cmd=getinfo&path=/file.txt/x", 3},  {"cmd=getinfo&handle=77", 6},
  };
  for (const Case& c : kCases) {
    Reply reply = client->Cmd(c.query);
    EXPECT_EQ(reply.result, c.result) << c.query << "\n" << reply.headers;
    EXPECT_FALSE(reply.error_text.empty()) << c.query;
  }
}

// ---------------------------------------------------------------- files

TEST_F(TrialServerTest, WriteReadTruncateClose) {
  auto client = LoggedIn();
  // An open answers with two lines: the handle, then the file's entry line (here an empty file).
  Reply open = client->Cmd("cmd=open&mode=write&path=/new.bin&attr=-a--");
  ASSERT_EQ(open.result, 0) << open.headers;
  uint32_t handle = HandleOf(open);
  ASSERT_GE(handle, 1u);
  auto lines = Lines(open.body);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Fields(lines[1])[1], "new.bin");
  EXPECT_EQ(Fields(lines[1])[3], "0");
  std::string h = std::to_string(handle);

  Reply write = client->Post(
      "cmd=write&handle=" + h + "&pos=0&size=5&session=" + client->session, "hello");
  EXPECT_EQ(write.result, 0);
  // A write answers with the number of bytes written.
  EXPECT_EQ(write.body, "5\n");
  // Past the end: the gap reads as zeros.
  write = client->Post("cmd=write&handle=" + h + "&pos=8&size=3&session=" + client->session,
                        "abc");
  EXPECT_EQ(write.body, "3\n");
  // hello fills 0..4, positions 5..7 become zeros and abc fills 8..10: 11 bytes in all.
  EXPECT_EQ(ReadFile(root.path / "new.bin"), std::string("hello\0\0\0abc", 11));

  Reply read = client->Cmd("cmd=read&handle=" + h + "&pos=3&size=100");
  EXPECT_EQ(read.result, 0);
  // A read from position 3 asking for 100 bytes gets the 8 that exist.
  EXPECT_EQ(read.body, std::string("lo\0\0\0abc", 8));
  EXPECT_EQ(client->Cmd("cmd=read&handle=" + h + "&pos=11&size=10").body, "");
  // A position at or past the end gives an empty body, not an error.
  EXPECT_EQ(client->Cmd("cmd=read&handle=" + h + "&pos=4000000000&size=10").body, "");

  Reply info = client->Cmd("cmd=getinfo&handle=" + h);
  EXPECT_EQ(Fields(Lines(info.body).at(0))[3], "11");
  EXPECT_EQ(Fields(Lines(info.body).at(0))[1], "new.bin");

  EXPECT_EQ(client->Cmd("cmd=setendoffile&handle=" + h + "&pos=4").result, 0);
  EXPECT_EQ(ReadFile(root.path / "new.bin"), "hell");
  // Cutting to 4 leaves "hell"; growing to 6 appends two zero bytes.
  EXPECT_EQ(client->Cmd("cmd=setendoffile&handle=" + h + "&pos=6").result, 0);
  EXPECT_EQ(ReadFile(root.path / "new.bin"), std::string("hell\0\0", 6));

  EXPECT_EQ(client->Cmd("cmd=close&handle=" + h).result, 0);
  // A handle closes only once: the second close and any later read get 6, and no handles remain
  // open.
  EXPECT_EQ(client->Cmd("cmd=close&handle=" + h).result, 6);
  EXPECT_EQ(client->Cmd("cmd=read&handle=" + h + "&pos=0&size=1").result, 6);
  EXPECT_EQ(TrialServerOpenHandles(server.get()), 0u);
}

TEST_F(TrialServerTest, OpenModes) {
  WriteFile(root.path / "keep.txt", "content");
  fs::create_directory(root.path / "dir");
  // A pipe is refused without being opened (an open would wait for a writer).
  ASSERT_EQ(mkfifo((root.path / "pipe").c_str(), 0666), 0);
  fs::create_symlink("made-through-link.txt", root.path / "inner-dangling");
  auto client = LoggedIn();
  // Codes in the table: 80 when submode=new meets an existing file, 2 for a missing file, 3 for a
  // missing folder, 5 for folders, pipes and the root, 87 for a missing or unknown mode or a
  // submode that does not fit the mode.
  struct Case {
    const char* query;
    int result;
    const char* after;  // content of keep.txt afterwards
  } kCases[] = {
      {"cmd=open&mode=read&path=/keep.txt&attr=----", 0, "content"},
      {"cmd=open&mode=readwrite&path=/keep.txt&attr=----", 0, "content"},
      {"cmd=open&mode=write&submode=new&path=/keep.txt&attr=----", 80, "content"},
      {"cmd=open&mode=write&path=/keep.txt&attr=-a--", 0, ""},
      {"cmd=open&mode=read&path=/missing.txt&attr=----", 2, ""},
      {"cmd=open&mode=read&path=/nodir/x.txt&attr=----", 3, ""},
      {"cmd=open&mode=write&path=/nodir/x.txt&attr=----", 3, ""},
      {"cmd=open&mode=readwrite&path=/nodir/x.txt&attr=----", 3, ""},
      {"cmd=open&mode=read&path=/dir&attr=----", 5, ""},
      {"cmd=open&mode=write&path=/dir&attr=----", 5, ""},
      {"cmd=open&mode=write&submode=new&path=/dir&attr=----", 5, ""},
      {"cmd=open&mode=read&path=/pipe&attr=----", 5, ""},
      {"cmd=open&mode=write&path=/pipe&attr=----", 5, ""},
      {"cmd=open&mode=readwrite&path=/pipe&attr=----", 5, ""},
      {"cmd=open&mode=write&submode=new&path=/pipe&attr=----", 5, ""},
      {"cmd=open&mode=read&path=/&attr=----", 5, ""},
      {"cmd=open&mode=append&path=/keep.txt&attr=----", 87, ""},
      {"cmd=open&mode=read&submode=new&path=/keep.txt&attr=----", 87, ""},
      {"cmd=open&path=/keep.txt&attr=----", 87, ""},
  };
  // Handles given out during one session are checked to be strictly increasing.
  uint32_t last_handle = 0;
  for (const Case& c : kCases) {
    Reply reply = client->Cmd(c.query);
    EXPECT_EQ(reply.result, c.result) << c.query << "\n" << reply.headers;
    if (c.result == 0) {
      uint32_t handle = HandleOf(reply);
      EXPECT_GT(handle, last_handle) << "handles are new numbers";
      last_handle = handle;
      // Checked only for successful opens: read and readwrite keep the content, while a write
      // without submode empties the file.
      EXPECT_EQ(ReadFile(root.path / "keep.txt"), c.after) << c.query;
    }
  }
  // A failed read open does not create the file.
  EXPECT_FALSE(fs::exists(root.path / "missing.txt"));

  // readwrite and write create a missing file; write+new only a missing one.
  EXPECT_EQ(client->Cmd("cmd=open&mode=readwrite&path=/rw.txt&attr=----").result, 0);
  EXPECT_TRUE(fs::exists(root.path / "rw.txt"));
  EXPECT_EQ(client->Cmd("cmd=open&mode=write&submode=new&path=/n.txt&attr=----").result, 0);
  EXPECT_TRUE(fs::exists(root.path / "n.txt"));
  // A new file's answer is the handle and its entry line: an empty file.
  Reply made = client->Cmd("cmd=open&mode=write&path=/dir/new.txt&attr=----");
  ASSERT_EQ(made.result, 0);
  auto lines = Lines(made.body);
  ASSERT_EQ(lines.size(), 2u) << made.body;
  auto fields = Fields(lines[1]);
  ASSERT_EQ(fields.size(), 7u) << lines[1];
  EXPECT_EQ(fields[1], "new.txt");
  // A regular file's type field is S.
  EXPECT_EQ(fields[2], "S");
  EXPECT_EQ(fields[3], "0");
  // A link that stays inside the root is followed, also to a file it makes.
  EXPECT_EQ(client->Cmd("cmd=open&mode=write&path=/inner-dangling&attr=----").result, 0);
  EXPECT_TRUE(fs::is_regular_file(root.path / "made-through-link.txt"));
  // The first write created the link's target, so submode=new now finds it existing.
  EXPECT_EQ(client->Cmd("cmd=open&mode=write&submode=new&path=/inner-dangling&attr=----").result,
            80);
}

TEST_F(TrialServerTest, ReadOnlyHandleRefusesChanges) {
  WriteFile(root.path / "r.txt", "data");
  auto client = LoggedIn();
  std::string h = std::to_string(HandleOf(client->Cmd("cmd=open&mode=read&path=/r.txt")));
  Reply write = client->Post(
      "cmd=write&handle=" + h + "&pos=0&size=2&session=" + client->session, "xx");
  // A write on a read-only handle gets 5, and so does setendoffile.
  EXPECT_EQ(write.result, 5);
  EXPECT_EQ(client->Cmd("cmd=setendoffile&handle=" + h + "&pos=0").result, 5);
  EXPECT_EQ(ReadFile(root.path / "r.txt"), "data");
  // The connection is still in step after a refused body.
  EXPECT_EQ(client->Cmd("cmd=read&handle=" + h + "&pos=0&size=4").body, "data");
}

TEST_F(TrialServerTest, LargeBlocksRoundTrip) {
  // 10 MiB plus 5000 bytes, 10490760 in all; (i * 7919) >> 3 keeps the bytes varying, so data
  // landing at a wrong offset would not compare equal.
  std::string data(10 * 1024 * 1024 + 5000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  auto client = LoggedIn();
  std::string h =
      std::to_string(HandleOf(client->Cmd("cmd=open&mode=write&path=/big.bin&attr=----")));
  Reply write =
      client->Post("cmd=write&handle=" + h + "&pos=0&size=" + std::to_string(data.size()) +
                        "&session=" + client->session,
                    data);
  EXPECT_EQ(write.result, 0);
  EXPECT_EQ(write.body, std::to_string(data.size()) + "\n");
  EXPECT_EQ(client->Cmd("cmd=close&handle=" + h).result, 0);

  h = std::to_string(HandleOf(client->Cmd("cmd=open&mode=read&path=/big.bin&attr=----")));
  // A full 10 MiB block comes back in one answer.
  Reply read = client->Cmd("cmd=read&handle=" + h + "&pos=1000&size=10485760");
  EXPECT_EQ(read.curl, CURLE_OK);
  EXPECT_EQ(read.result, 0);
  ASSERT_EQ(read.body.size(), 10485760u);
  EXPECT_TRUE(read.body == data.substr(1000, 10485760));
  Reply tail = client->Cmd("cmd=read&handle=" + h + "&pos=10485000&size=10485760");
  // The tail read starts at 10485000, so only 10490760 - 10485000 = 5760 bytes remain to return.
  EXPECT_TRUE(tail.body == data.substr(10485000));

  // The log shows each exchange once, with the bytes that went each way.
  auto log = TrialServerLog(server.get());
  size_t reads = 0;
  for (const TrialLogRecord& record : log) {
    if (record.cmd == "write") {
      EXPECT_EQ(record.bytes_in, data.size());
    }
    if (record.cmd == "read") {
      ++reads;
      EXPECT_EQ(record.outcome, "OK");
    }
  }
  EXPECT_EQ(reads, 2u);
}

// A body that arrives in pieces of every size, some larger than the
// server gathers before it writes, lands whole at its position.
TEST_F(TrialServerTest, WriteBodyArrivingInPieces) {
  auto client = LoggedIn();
  std::string h =
      std::to_string(HandleOf(client->Cmd("cmd=open&mode=write&path=/p.bin&attr=----")));
  std::vector<std::string> pieces;
  std::string body;
  // Sizes run from 1 byte to 300000, adding up to 640344; some are larger than a 4096-byte buffer.
  for (size_t size : {1u, 4095u, 4097u, 300000u, 7u, 262144u, 70000u}) {
    std::string piece(size, '\0');
    // Byte values depend on the position modulo 23 plus the piece index, so a misplaced or
    // repeated piece would change the content.
    for (char& c : piece) c = static_cast<char>('a' + body.size() % 23 + pieces.size());
    body += piece;
    pieces.push_back(std::move(piece));
  }
  // The file is new and empty, so the 123 bytes before kPos read back as zeros.
  const size_t kPos = 123;
  std::string answer = PostInPieces(TrialServerPort(server.get()),
                                    "cmd=write&handle=" + h + "&pos=" + std::to_string(kPos) +
                                        "&size=" + std::to_string(body.size()) +
                                        "&session=" + client->session,
                                    body.size(), pieces);
  EXPECT_NE(answer.find("X-Vesmo-Response: OK"), std::string::npos) << answer;
  // The answer body is the byte count, 640344, and a newline.
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), std::to_string(body.size()) + "\n");
  EXPECT_TRUE(ReadFile(root.path / "p.bin") == std::string(kPos, '\0') + body);

  // A body cut off on the way: what arrived is in the file, as before.
  EXPECT_EQ(PostInPieces(TrialServerPort(server.get()),
                         "cmd=write&handle=" + h + "&pos=0&size=400000&session=" +
                             client->session,
                         400000, {std::string(5000, 'x'), std::string(295000, 'y')}, false),
            "");
  // The cut-off write ends on the server after this client has gone. Up to 500 checks 10 ms apart
  // wait for its log record with 300000 bytes received.
  bool logged = false;
  for (int i = 0; i < 500 && !logged; ++i) {
    for (const TrialLogRecord& record : TrialServerLog(server.get())) {
      logged |= record.cmd == "write" && record.bytes_in == 300000;
    }
    if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(logged);
  std::string after = ReadFile(root.path / "p.bin");
  // The 300000 bytes that arrived overwrote the start of the file; everything after them keeps the
  // earlier content.
  EXPECT_TRUE(after.substr(0, 300000) == std::string(5000, 'x') + std::string(295000, 'y'));
  EXPECT_TRUE(after.substr(300000) == (std::string(kPos, '\0') + body).substr(300000));
}

TEST_F(TrialServerTest, WriteBodyChecks) {
  auto client = LoggedIn();
  std::string h =
      std::to_string(HandleOf(client->Cmd("cmd=open&mode=write&path=/w.bin&attr=----")));
  std::string tail = "&session=" + client->session;
  // The body must be as long as size says.
  EXPECT_EQ(client->Post("cmd=write&handle=" + h + "&pos=0&size=4" + tail, "abc").result, 87);
  // Bodies over 16 MiB are refused, and the connection stays usable.
  std::string huge_body(16 * 1024 * 1024 + 1, 'x');
  Reply huge = client->Post(
      "cmd=write&handle=" + h + "&pos=0&size=" + std::to_string(huge_body.size()) + tail, huge_body);
  EXPECT_EQ(huge.result, 87);
  // The refused large body wrote nothing.
  EXPECT_EQ(fs::file_size(root.path / "w.bin"), 0u);
  // A write sent as GET, with no body, gets 87 even with size 0.
  EXPECT_EQ(client->Get("cmd=write&handle=" + h + "&pos=0&size=0" + tail).result, 87);
  EXPECT_EQ(client->Post("cmd=write&handle=" + h + "&pos=0&size=2" + tail, "ok").result, 0);
  EXPECT_EQ(ReadFile(root.path / "w.bin"), "ok");
}

// ---------------------------------------------------------------- names

TEST_F(TrialServerTest, MkdirDeleteMove) {
  fs::create_directories(root.path / "full" / "inside");
  fs::create_directory(root.path / "empty");
  fs::create_directory(root.path / "tree");
  WriteFile(root.path / "a.txt", "A");
  WriteFile(root.path / "b.txt", "B");
  WriteFile(root.path / "c.txt", "C");
  auto client = LoggedIn();
  struct Case {
    std::string query;
    int result;
  } kCases[] = {
      {"cmd=mkdir&path=" + Esc("/new dir č"), 0},
      {"cmd=mkdir&path=" + Esc("/new dir č"), 183},
      {"cmd=mkdir&path=/a.txt", 183},
      {"cmd=mkdir&path=/nodir/x", 3},
      {"cmd=mkdir&path=/", 183},
      {"cmd=delete&path=/full", 145},
      {"cmd=delete&path=/empty", 0},
      {"cmd=delete&path=/missing", 2},
      {"cmd=delete&path=/nodir/missing", 3},
      {"cmd=delete&path=/", 5},
      {"cmd=move&path=/a.txt&pathnew=/b.txt&replace=0", 183},
      {"cmd=move&path=/a.txt&pathnew=/b.txt&replace=1", 0},
      {"cmd=move&path=/b.txt&pathnew=" + Esc("/new dir č/b 2.txt") + "&replace=0", 0},
      {"cmd=move&path=/missing&pathnew=/x&replace=0", 2},
      {"cmd=move&path=/c.txt&pathnew=/nodir/c.txt&replace=0", 3},
      {"cmd=move&path=/tree&pathnew=/tree/sub&replace=0", 5},
      {"cmd=move&path=/c.txt&pathnew=/full&replace=1", 5},
      {"cmd=move&path=/tree&pathnew=/c.txt&replace=1", 5},
      {"cmd=move&path=/tree&pathnew=/full/tree&replace=0", 0},
      {"cmd=move&path=/c.txt&pathnew=/c.txt&replace=0", 0},
      {"cmd=move&path=/c.txt&pathnew=/d.txt&replace=2", 87},
      {"cmd=move&path=/c.txt&pathnew=/d.txt", 87},
  };
  for (const Case& c : kCases) {
    Reply reply = client->Cmd(c.query);
    EXPECT_EQ(reply.result, c.result) << c.query << "\n" << reply.headers;
  }
  EXPECT_TRUE(fs::is_directory(root.path / "new dir č"));
  EXPECT_FALSE(fs::exists(root.path / "empty"));
  EXPECT_FALSE(fs::exists(root.path / "a.txt"));
  EXPECT_EQ(ReadFile(root.path / "new dir č" / "b 2.txt"), "A");  // a.txt replaced b.txt
  EXPECT_TRUE(fs::is_directory(root.path / "full" / "tree"));
  // c.txt never left, because every move of it either failed or named itself as the target.
  EXPECT_EQ(ReadFile(root.path / "c.txt"), "C");
}

TEST_F(TrialServerTest, HandleSurvivesMoveOfItsFile) {
  WriteFile(root.path / "m.txt", "moved");
  auto client = LoggedIn();
  std::string h = std::to_string(HandleOf(client->Cmd("cmd=open&mode=read&path=/m.txt")));
  EXPECT_EQ(client->Cmd("cmd=move&path=/m.txt&pathnew=/n.txt&replace=0").result, 0);
  // The handle still reads the content after its file was renamed.
  EXPECT_EQ(client->Cmd("cmd=read&handle=" + h + "&pos=0&size=10").body, "moved");
}

TEST_F(TrialServerTest, DiskInfo) {
  TrialServerOptions options;
  options.volume_name = "Trial Disk";
  Start(options);
  auto client = LoggedIn();
  Reply disk = client->Cmd("cmd=diskinfo");
  ASSERT_EQ(disk.result, 0);
  auto lines = Lines(disk.body);
  // Four lines: available, total and free space, then the volume name; available is at most free
  // and free at most total.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(disk.body.back(), '\n');
  int64_t avail = hv::parse_int64(lines[0]), total = hv::parse_int64(lines[1]),
          free = hv::parse_int64(lines[2]);
  EXPECT_GT(total, 0);
  EXPECT_LE(avail, free);
  EXPECT_LE(free, total);
  EXPECT_EQ(lines[3], "Trial Disk");
}

// ---------------------------------------------------------------- safety

TEST_F(TrialServerTest, PathSafety) {
  TempDir outside;
  WriteFile(outside.path / "secret.txt", "secret");
  fs::create_directory(root.path / "in");
  WriteFile(root.path / "in" / "f.txt", "inside");
  fs::create_directory_symlink(outside.path, root.path / "out");
  fs::create_symlink(outside.path / "secret.txt", root.path / "secret-link");
  fs::create_symlink(outside.path / "made-by-server.txt", root.path / "dangling-out");
  fs::create_symlink("in/f.txt", root.path / "inner-link");
  auto client = LoggedIn();
  struct Case {
    std::string query;
    int result;
  } kCases[] = {
      {"cmd=list&path=/in/..", 5},
      {"cmd=list&path=/..", 5},
      {"cmd=getinfo&path=/in/../in/f.txt", 5},
      {"cmd=list&path=/./in", 5},
      {"cmd=list&path=/%2E%2E", 5},
      {"cmd=list&path=/out", 5},
      {"cmd=getinfo&path=/out/secret.txt", 5},
      {"cmd=open&mode=read&path=/secret-link", 5},
      {"cmd=open&mode=read&path=/out/secret.txt", 5},
      {"cmd=open&mode=write&path=/out/new.txt", 5},
      {"cmd=open&mode=write&path=/dangling-out", 5},
      {"cmd=delete&path=/out/secret.txt", 5},
      {"cmd=move&path=/out/secret.txt&pathnew=/stolen.txt&replace=0", 5},
      {"cmd=move&path=/in/f.txt&pathnew=/out/f.txt&replace=0", 5},
      {"cmd=mkdir&path=/out/newdir", 5},
      {"cmd=list&path=/in%00x", 5},
      {"cmd=list&path=/in%2", 123},
      {"cmd=list&path=/in%G0", 123},
      {"cmd=list&path=%", 123},
      {"cmd=list&path=/%FF", 123},
      {"cmd=list&path=/%C3%28", 123},
      {"cmd=list&path=/%ED%A0%80", 123},  // a UTF-16 surrogate
      {"cmd=list&path=in", 123},
      {"cmd=list&path=", 123},
      {"cmd=list", 87},
      {"cmd=list&path=/in&path=/in", 87},
      {"cmd=open&mode=read&path=/inner-link", 0},  // a link that stays inside is fine
  };
  for (const Case& c : kCases) {
    Reply reply = client->Cmd(c.query);
    // Refusals are reported in the response header while the HTTP status stays 200.
    EXPECT_EQ(reply.status, 200) << c.query;
    EXPECT_EQ(reply.result, c.result) << c.query << "\n" << reply.headers;
  }
  // Nothing outside the root was read into the root, changed or created.
  EXPECT_EQ(ReadFile(outside.path / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(outside.path / "new.txt"));
  EXPECT_FALSE(fs::exists(outside.path / "made-by-server.txt"));
  EXPECT_FALSE(fs::exists(outside.path / "newdir"));
  EXPECT_FALSE(fs::exists(root.path / "stolen.txt"));
  EXPECT_TRUE(fs::exists(root.path / "in" / "f.txt"));

  // Links out of the root are not listed; a link inside is, as its target.
  Reply list = client->Cmd("cmd=list&path=/");
  EXPECT_EQ(list.body.find("\tout\t"), std::string::npos);
  EXPECT_EQ(list.body.find("secret-link"), std::string::npos);
  EXPECT_EQ(list.body.find("dangling-out"), std::string::npos);
  // inner-link is listed as a file of size 6, the length of its target's content "inside".
  EXPECT_NE(list.body.find("\tinner-link\tS\t6\t"), std::string::npos) << list.body;
}

TEST_F(TrialServerTest, MalformedRequests) {
  WriteFile(root.path / "f.txt", "x");
  auto client = LoggedIn();
  std::string h = std::to_string(HandleOf(client->Cmd("cmd=open&mode=read&path=/f.txt")));
  struct Case {
    std::string query;
    int result;
  } kCases[] = {
      {"cmd=format&path=/", 1},
      {"cmd=", 1},
      {"path=/", 1},
      {"cmd=read&pos=0&size=1", 87},
      {"cmd=read&handle=abc&pos=0&size=1", 87},
      {"cmd=read&handle=" + h + "&pos=-1&size=1", 87},
      {"cmd=read&handle=" + h + "&pos=0&size=4294967296", 87},
      {"cmd=read&handle=" + h + "&pos=+1&size=1", 87},
      {"cmd=read&handle=" + h + "&pos=%201&size=1", 87},
      {"cmd=read&handle=" + h + "&pos=0&size=1&size=1", 87},
      {"cmd=read&handle=0&pos=0&size=1", 6},
      {"cmd=read&handle=4294967295&pos=0&size=1", 6},
      {"cmd=close&handle=", 87},
      {"cmd=setendoffile&handle=" + h, 87},
      {"cmd=getinfo", 87},
      {"cmd=getinfo&path=/f.txt&handle=" + h, 87},
      {"cmd=open&mode=read&submode=new&submode=new&path=/f.txt", 87},
  };
  for (const Case& c : kCases) {
    Reply reply = client->Cmd(c.query);
    EXPECT_EQ(reply.status, 200) << c.query;
    EXPECT_EQ(reply.result, c.result) << c.query << "\n" << reply.headers;
    EXPECT_FALSE(reply.error_text.empty()) << c.query;
    // The error text of these answers never contains the letters OK.
    EXPECT_EQ(reply.error_text.find("OK"), std::string::npos) << c.query;
  }
  // Anything other than the script is not found; other verbs are refused.
  Client other(TrialServerBaseUrl(server.get()) + "/other.php");
  // Paths other than the script answer with HTTP 404 instead of a response line.
  EXPECT_EQ(other.Get("cmd=cookie").status, 404);
  Client root404(TrialServerBaseUrl(server.get()) + "/");
  EXPECT_EQ(root404.Get("cmd=cookie").status, 404);
  // list sent as POST gets 87; login sent as GET, with a maxhandle that is not a number, or with a
  // body that lacks the login and password lines gets 87 too.
  EXPECT_EQ(client->Post("cmd=list&path=/&session=" + client->session, "").result, 87);
  EXPECT_EQ(client->Get("cmd=login&maxhandle=0&version=1&session=" + client->session).result,
            87);
  EXPECT_EQ(client
                ->Post("cmd=login&maxhandle=x&version=1&session=" + client->session,
                       "login=bob\npassword=x\n")
                .result,
            87);
  EXPECT_EQ(
      client->Post("cmd=login&maxhandle=0&version=1&session=" + client->session, "user=bob\n")
          .result,
      87);
}

// ---------------------------------------------------------------- prefix, TLS

TEST_F(TrialServerTest, PrefixFolder) {
  TrialServerOptions options;
  options.prefix = "/folder/sub/";
  Start(options);
  // The script URL is the port, the prefix and connect.php.
  EXPECT_NE(
      Url().find(":" + std::to_string(TrialServerPort(server.get())) + "/folder/sub/connect.php"),
      std::string::npos);
  auto client = LoggedIn();
  EXPECT_EQ(client->Cmd("cmd=list&path=/").result, 0);
  Client plain(TrialServerBaseUrl(server.get()) + "/connect.php");
  // Without the prefix the script is not found.
  EXPECT_EQ(plain.Get("cmd=cookie").status, 404);
}

TEST_F(TrialServerTest, Https) {
  TempDir keys;
  std::string cert = (keys.path / "cert.pem").string();
  std::string key = (keys.path / "key.pem").string();
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=trial.invalid -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  // Needs the openssl command on PATH to make a self-signed EC certificate for this test.
  ASSERT_EQ(std::system(command.c_str()), 0);

  TrialServerOptions options;
  options.tls_cert = cert;
  options.tls_key = key;
  Start(options);
  ASSERT_EQ(Url().rfind("https://127.0.0.1:", 0), 0u) << Url();
  {
    // The certificate is trusted; its name does not match and is accepted.
    Client client(Url(), true, cert);
    EXPECT_EQ(client.Login("bob", "secret").result, 0);
    Reply list = client.Cmd("cmd=list&path=/");
    EXPECT_EQ(list.curl, CURLE_OK);
    EXPECT_EQ(list.result, 0);
    // A dropped answer is a network error over TLS too.
    TrialFaults faults;
    faults.rate = 1.0;
    faults.kind = TrialFaultKind::kDrop;
    TrialServerSetFaults(server.get(), faults);
    EXPECT_NE(client.Cmd("cmd=list&path=/").curl, CURLE_OK);
    TrialServerSetFaults(server.get(), TrialFaults());
    EXPECT_EQ(client.Cmd("cmd=list&path=/").result, 0);
    // Without trusting it, the exchange fails.
    Client untrusting(Url());
    EXPECT_NE(untrusting.Get("cmd=cookie").curl, CURLE_OK);
  }

  // Unloadable certificate or key.
  options.tls_key = (keys.path / "missing.pem").string();
  // Start filled in root only in its own copy, so this local options has to be given it again.
  options.root = root.path.string();
  TrialServerPtr bad;
  std::string error;
  EXPECT_EQ(TrialServerStart(options, &bad, &error), -1);
  EXPECT_NE(error.find("TLS"), std::string::npos) << error;
}

// ---------------------------------------------------------------- faults

TEST_F(TrialServerTest, FaultKinds) {
  auto client = LoggedIn();
  TrialFaults faults;
  // A rate of 1.0 applies the fault to every request it can hit.
  faults.rate = 1.0;
  faults.slow_min_ms = 50;
  faults.slow_max_ms = 100;

  // Status faults answer without running the command and without a response line, so result stays
  // -1 and the folder does not appear.
  for (auto [kind, status] : {std::pair{TrialFaultKind::kHttp500, 500},
                              std::pair{TrialFaultKind::kHttp403, 403}}) {
    faults.kind = kind;
    TrialServerSetFaults(server.get(), faults);
    Reply reply = client->Cmd("cmd=mkdir&path=/dstatus");
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.result, -1);
    EXPECT_FALSE(fs::exists(root.path / "dstatus"));
  }

  // A lost answer: the command ran, the client sees a broken connection.
  faults.kind = TrialFaultKind::kLose;
  TrialServerSetFaults(server.get(), faults);
  Reply reply = client->Cmd("cmd=mkdir&path=/dlost");
  EXPECT_NE(reply.curl, CURLE_OK);
  // With a lost answer, the command still ran even though the client saw a failure.
  EXPECT_TRUE(fs::is_directory(root.path / "dlost"));

  faults.kind = TrialFaultKind::kDrop;
  TrialServerSetFaults(server.get(), faults);
  reply = client->Cmd("cmd=mkdir&path=/ddrop");
  EXPECT_NE(reply.curl, CURLE_OK) << "a dropped answer must be a network error";
  EXPECT_FALSE(fs::exists(root.path / "ddrop"));
  std::string h;
  {
    // The open runs with faults cleared so that it gets a handle; the drop then hits the write,
    // which leaves the file empty.
    TrialServerSetFaults(server.get(), TrialFaults());
    h = std::to_string(HandleOf(client->Cmd("cmd=open&mode=write&path=/w.txt")));
    TrialServerSetFaults(server.get(), faults);
  }
  reply = client->Post("cmd=write&handle=" + h + "&pos=0&size=3&session=" + client->session,
                        "abc");
  EXPECT_NE(reply.curl, CURLE_OK);
  EXPECT_EQ(fs::file_size(root.path / "w.txt"), 0u);

  // Cookie and login are never hit.
  EXPECT_EQ(client->Login("bob", "secret").result, 0);

  faults.kind = TrialFaultKind::kExpire;
  TrialServerSetFaults(server.get(), faults);
  // expire answers 12015 without running the command and logs the session out for real.
  reply = client->Cmd("cmd=mkdir&path=/dexp");
  EXPECT_EQ(reply.result, 12015);
  EXPECT_FALSE(fs::exists(root.path / "dexp"));
  TrialServerSetFaults(server.get(), TrialFaults());
  EXPECT_EQ(client->Cmd("cmd=diskinfo").result, 12015);  // logged out for real
  EXPECT_EQ(client->Login("bob", "secret").result, 0);

  faults.kind = TrialFaultKind::kSlow;
  TrialServerSetFaults(server.get(), faults);
  // slow only delays the answer, here by 50 to 100 ms; the command still runs.
  reply = client->Cmd("cmd=mkdir&path=/dslow");
  EXPECT_EQ(reply.result, 0);
  EXPECT_TRUE(fs::is_directory(root.path / "dslow"));

  std::vector<std::string> outcomes;
  for (const TrialLogRecord& record : TrialServerLog(server.get())) {
    if (record.fault != "-") outcomes.push_back(record.fault + " " + record.outcome);
  }
  // Seven faulted records: both drops appear (mkdir and write), while cookie and login requests
  // are absent because they are never hit.
  EXPECT_EQ(outcomes,
            (std::vector<std::string>{"http500 HTTP500", "http403 HTTP403", "lose OK LOST",
                                      "drop DROP", "drop DROP", "expire ERROR 12015", "slow OK"}));
}

TEST_F(TrialServerTest, FaultsHitOnlyTheNamedCommand) {
  auto client = LoggedIn();
  TrialFaults faults;
  faults.rate = 1.0;
  faults.kind = TrialFaultKind::kHttp500;
  faults.command = "mkdir";
  TrialServerSetFaults(server.get(), faults);
  // Only mkdir is hit; diskinfo goes through normally.
  EXPECT_EQ(client->Cmd("cmd=mkdir&path=/hit").status, 500);
  EXPECT_EQ(client->Cmd("cmd=diskinfo").result, 0);
  EXPECT_FALSE(fs::exists(root.path / "hit"));
}

TEST_F(TrialServerTest, FaultsFollowTheSeed) {
  auto client = LoggedIn();
  auto pattern = [&] {
    TrialFaults faults;
    faults.rate = 0.5;
    faults.kind = TrialFaultKind::kHttp500;
    faults.seed = 42;
    TrialServerSetFaults(server.get(), faults);
    std::string pattern;
    for (int i = 0; i < 40; ++i) {
      pattern += client->Cmd("cmd=diskinfo").status == 500 ? 'x' : '.';
    }
    return pattern;
  };
  // Setting the faults again with seed 42 restarts the same sequence, so two runs of 40 requests
  // match. A rate of 0.5 puts both outcomes into the pattern.
  std::string first = pattern();
  EXPECT_EQ(pattern(), first);
  EXPECT_NE(first.find('x'), std::string::npos);
  EXPECT_NE(first.find('.'), std::string::npos);
}

// ---------------------------------------------------------------- log

TEST_F(TrialServerTest, RequestLogFile) {
  TempDir logs;
  TrialServerOptions options;
  options.log_file = (logs.path / "requests.log").string();
  Start(options);
  WriteFile(root.path / "f č.txt", "0123456789");
  auto client = LoggedIn();
  std::string h =
      std::to_string(HandleOf(client->Cmd("cmd=open&mode=read&path=" + Esc("/f č.txt"))));
  for (int i = 0; i < 3; ++i) client->Cmd("cmd=read&handle=" + h + "&pos=2&size=4");
  client->Cmd("cmd=read&handle=999&pos=0&size=1");

  auto lines = Lines(ReadFile(options.log_file));
  // Eight lines: the header, cookie, login, open, three good reads and the read on handle 999.
  ASSERT_EQ(lines.size(), 8u);  // header, cookie, login, open, 4 reads
  EXPECT_EQ(lines[0], kTrialLogHeader);
  EXPECT_EQ(Fields(lines[1])[1], "cookie");
  auto open = Fields(lines[3]);
  ASSERT_EQ(open.size(), 10u);
  EXPECT_EQ(open[0], "GET");
  EXPECT_EQ(open[1], "open");
  // The path is logged decoded, not in its escaped form.
  EXPECT_EQ(open[2], "/f č.txt");
  EXPECT_EQ(open[5], "OK");
  auto read = Fields(lines[4]);
  EXPECT_EQ((std::vector<std::string>(read.begin(), read.begin() + 9)),
            (std::vector<std::string>{"GET", "read", h, "2", "4", "OK", "0", "4", "-"}));
  // The read on unknown handle 999 is logged as ERROR 6.
  EXPECT_EQ(Fields(lines[7])[5], "ERROR 6");
  EXPECT_EQ(CountLog("read"), 4u);
  EXPECT_EQ(Fields(lines[2])[0], "POST");
}

// ---------------------------------------------------------------- concurrency

TEST_F(TrialServerTest, ManyClientsAtOnce) {
  // 12 threads times 15 rounds gives 180 opens, and each must get a handle no other session was
  // given.
  constexpr int kThreads = 12;
  constexpr int kRounds = 15;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::set<uint32_t> handles;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Client client(Url());
      if (client.Login("bob", "secret").result != 0) ++failures;
      for (int i = 0; i < kRounds; ++i) {
        std::string path = hv::format("/t%d-%d.txt", t, i);
        Reply open = client.Cmd("cmd=open&mode=write&path=" + path);
        uint32_t handle = HandleOf(open);
        {
          // The mutex guards the shared set; failures is atomic, so threads can count it without
          // the lock.
          std::lock_guard<std::mutex> lock(mutex);
          if (!handles.insert(handle).second) ++failures;
        }
        std::string h = std::to_string(handle);
        std::string data = path + path;
        Reply write =
            client.Post("cmd=write&handle=" + h + "&pos=0&size=" + std::to_string(data.size()) +
                            "&session=" + client.session,
                        data);
        Reply read = client.Cmd("cmd=read&handle=" + h + "&pos=0&size=1000");
        Reply close = client.Cmd("cmd=close&handle=" + h);
        if (open.result != 0 || write.result != 0 || read.body != data ||
            close.result != 0) {
          ++failures;
        }
        client.Cmd("cmd=list&path=/");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(handles.size(), static_cast<size_t>(kThreads * kRounds));
  // HandleOf yields 0 for a failed open, so a 0 in the set would mean an open failed.
  EXPECT_EQ(handles.count(0), 0u);
  EXPECT_EQ(TrialServerOpenHandles(server.get()), 0u);
}

// ---------------------------------------------------------------- command line

TEST(TrialServerArgs, Parses) {
  const char* argv[] = {"vesmo-trial-server",
                        "--root",
                        "/srv/x",
                        "--listen",
                        "0.0.0.0",
                        "--port",
                        "8443",
                        "--prefix",
                        "folder/sub",
                        "--tls",
                        "c.pem",
                        "k.pem",
                        "--user",
                        "bob:pa:ss",
                        "--user",
                        "eve:",
                        "--session-ttl",
                        "30",
                        "--log",
                        "r.log",
                        "--fault-rate",
                        "0.25",
                        "--fault-kind",
                        "drop",
                        "--fault-command",
                        "close",
                        "--seed",
                        "7",
                        "--volume-name",
                        "Disk"};
  TrialServerOptions options;
  std::string error;
  ASSERT_EQ(ParseTrialServerArgs(static_cast<int>(std::size(argv)), argv, &options, &error), 0)
      << error;
  EXPECT_EQ(options.root, "/srv/x");
  EXPECT_EQ(options.listen, "0.0.0.0");
  EXPECT_EQ(options.port, 8443);
  EXPECT_EQ(options.prefix, "folder/sub");
  EXPECT_EQ(options.tls_cert, "c.pem");
  EXPECT_EQ(options.tls_key, "k.pem");
  ASSERT_EQ(options.users.size(), 2u);
  EXPECT_EQ(options.users[0].login, "bob");
  // A user is split at the first colon, so the password keeps later colons and may be empty.
  EXPECT_EQ(options.users[0].password, "pa:ss");
  EXPECT_EQ(options.users[1].password, "");
  EXPECT_EQ(options.session_ttl_seconds, 30);
  EXPECT_EQ(options.log_file, "r.log");
  EXPECT_DOUBLE_EQ(options.faults.rate, 0.25);
  EXPECT_EQ(options.faults.kind, TrialFaultKind::kDrop);
  EXPECT_EQ(options.faults.command, "close");
  EXPECT_EQ(options.faults.seed, 7u);
  EXPECT_EQ(options.volume_name, "Disk");
}

TEST(TrialServerArgs, RefusesBadArguments) {
  // Rows: no --root at all, a missing value, a port outside 0..65535 or not a number, --tls with
  // one file, a user without a colon, a TTL of 0, a rate above 1, a rate without --fault-kind, an
  // unknown kind, a seed that is not a number, and an unknown option.
  const std::vector<std::vector<const char*>> kCases = {
      {},
      {"--port", "1"},
      {"--root"},
      {"--root", "/x", "--port", "70000"},
      {"--root", "/x", "--port", "12a"},
      {"--root", "/x", "--port", "-1"},
      {"--root", "/x", "--tls", "c.pem"},
      {"--root", "/x", "--user", "nocolon"},
      {"--root", "/x", "--session-ttl", "0"},
      {"--root", "/x", "--fault-rate", "1.5"},
      {"--root", "/x", "--fault-rate", "0.5"},
      {"--root", "/x", "--fault-rate", "0.5", "--fault-kind", "melt"},
      {"--root", "/x", "--seed", "x"},
      {"--root", "/x", "--verbose"},
  };
  for (const auto& args : kCases) {
    std::vector<const char*> argv = {"vesmo-trial-server"};
    argv.insert(argv.end(), args.begin(), args.end());
    TrialServerOptions options;
    std::string error;
    EXPECT_EQ(ParseTrialServerArgs(static_cast<int>(argv.size()), argv.data(), &options, &error),
              -1)
        << argv.size();
    EXPECT_FALSE(error.empty());
  }
  const char* help[] = {"vesmo-trial-server", "--help"};
  TrialServerOptions options;
  std::string error;
  // --help returns 1, which is neither success nor failure.
  EXPECT_EQ(ParseTrialServerArgs(2, help, &options, &error), 1);
}

TEST(TrialServerStartup, RefusesUnusableSettings) {
  TempDir root;
  WriteFile(root.path / "f", "not a folder");
  struct Case {
    const char* name;
    std::function<void(TrialServerOptions*)> change;
  } kCases[] = {
      {"missing root", [](TrialServerOptions* p) { p->root = "/nonexistent/hv-trial"; }},
      {"root is a file",
       [&root](TrialServerOptions* p) { p->root = (root.path / "f").string(); }},
      {"unwritable log", [](TrialServerOptions* p) { p->log_file = "/nonexistent/x/log"; }},
      {"bad prefix", [](TrialServerOptions* p) { p->prefix = "a b"; }},
      {"cert without key", [](TrialServerOptions* p) { p->tls_cert = "c.pem"; }},
  };
  for (const Case& c : kCases) {
    TrialServerOptions options;
    options.root = root.path.string();
    c.change(&options);
    TrialServerPtr server;
    std::string error;
    EXPECT_EQ(TrialServerStart(options, &server, &error), -1) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    // A failed start leaves the server pointer null.
    EXPECT_EQ(server, nullptr);
  }
  // A port that is taken cannot be shared.
  TrialServerOptions options;
  options.root = root.path.string();
  TrialServerPtr first;
  std::string error;
  ASSERT_EQ(TrialServerStart(options, &first, &error), 0);
  // The second server asks for the port the first one holds and is refused.
  options.port = TrialServerPort(first.get());
  TrialServerPtr second;
  EXPECT_EQ(TrialServerStart(options, &second, &error), -1);
}

// The program itself: the "listening on" line, and a clean stop on SIGTERM.
TEST(TrialServerProgram, PrintsAddressAndStopsOnSigterm) {
  TempDir root;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout goes into the pipe, and the child does not keep the read end open.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string root_path = root.path.string();
  const char* argv[] = {HV_TRIAL_SERVER_BIN, "--root", root_path.c_str(), "--port", "0", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, HV_TRIAL_SERVER_BIN, &actions, nullptr,
                        const_cast<char* const*>(argv), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that reads reach end of file once the child's stdout
  // closes.
  close(fds[1]);

  std::string line;
  char c = 0;
  struct pollfd pfd = {fds[0], POLLIN, 0};
  // Reads one byte at a time until a newline arrives; each byte may take up to 20 seconds to come.
  while (line.find('\n') == std::string::npos && poll(&pfd, 1, 20000) > 0 &&
         read(fds[0], &c, 1) == 1) {
    line += c;
  }
  close(fds[0]);
  const std::string kStart = "listening on http://127.0.0.1:";
  bool matched = line.rfind(kStart, 0) == 0 && line.back() == '\n' &&
                  IsDigits(line.substr(kStart.size(), line.size() - kStart.size() - 1));
  EXPECT_TRUE(matched) << line;
  if (matched) {
    Client client(line.substr(13, line.size() - 14) + "/connect.php");
    EXPECT_EQ(client.Get("cmd=cookie").result, 0);
  }
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // SIGTERM must end the program normally with exit status 0.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TrialServerProgram, BadArgumentsFailWithAMessage) {
  struct Case {
    std::vector<const char*> args;
    const char* message;
  } kCases[] = {
      {{"--port", "0"}, "--root"},
      {{"--root", "/nonexistent/hv-trial"}, "root folder"},
      {{"--root", "/tmp", "--port", "x"}, "--port"},
      {{"--root", "/tmp", "--tls", "/nonexistent/c.pem", "/nonexistent/k.pem"}, "certificate"},
  };
  for (const Case& c : kCases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // This time stderr goes to the pipe, since that is where the error message is expected.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<const char*> argv = {HV_TRIAL_SERVER_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, HV_TRIAL_SERVER_BIN, &actions, nullptr,
                          const_cast<char* const*>(argv.data()), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string error;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) error.append(buffer, n);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
