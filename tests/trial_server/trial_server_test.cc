// The trial server, exercised over the network the way a client sees it:
// libcurl requests written from the protocol alone, a server in process on
// 127.0.0.1 and a free port, a temporary folder as its root.
#include "trial_server/trial_server.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- helpers

std::string Sha1Hex(const std::string& a_szText) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int nLen = 0;
  EVP_Digest(a_szText.data(), a_szText.size(), digest, &nLen, EVP_sha1(), nullptr);
  std::string szHex;
  for (unsigned int i = 0; i < nLen; ++i) szHex += hv::format("%02X", digest[i]);
  return szHex;
}

// Escapes a path the way the client does: unreserved bytes and "/" stay.
std::string Esc(const std::string& a_szPath) {
  std::string szOut;
  for (unsigned char c : a_szPath) {
    bool bPlain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                  c == '_' || c == '-' || c == '.' || c == '~' || c == '/';
    szOut += bPlain ? std::string(1, static_cast<char>(c)) : hv::format("%%%02X", c);
  }
  return szOut;
}

bool IsDigits(const std::string& a_szText) {
  return !a_szText.empty() && a_szText.find_first_not_of("0123456789") == std::string::npos;
}

// "YYYY-MM-DD hh:mm:ss"
bool IsEntryTime(const std::string& a_szText) {
  const std::string kShape = "dddd-dd-dd dd:dd:dd";
  if (a_szText.size() != kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool bDigit = a_szText[i] >= '0' && a_szText[i] <= '9';
    if (kShape[i] == 'd' ? !bDigit : a_szText[i] != kShape[i]) return false;
  }
  return true;
}

std::vector<std::string> Lines(const std::string& a_szBody) {
  std::vector<std::string> lines;
  size_t nStart = 0;
  while (nStart < a_szBody.size()) {
    size_t nEnd = a_szBody.find('\n', nStart);
    if (nEnd == std::string::npos) nEnd = a_szBody.size();
    lines.push_back(a_szBody.substr(nStart, nEnd - nStart));
    nStart = nEnd + 1;
  }
  return lines;
}

std::vector<std::string> Fields(const std::string& a_szLine) {
  std::vector<std::string> fields;
  size_t nStart = 0;
  while (true) {
    size_t nEnd = a_szLine.find('\t', nStart);
    fields.push_back(a_szLine.substr(nStart, nEnd - nStart));
    if (nEnd == std::string::npos) break;
    nStart = nEnd + 1;
  }
  return fields;
}

std::string ReadFile(const fs::path& a_path) {
  std::ifstream in(a_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& a_path, const std::string& a_szData) {
  std::ofstream out(a_path, std::ios::binary);
  out << a_szData;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string szTemplate = (fs::temp_directory_path() / "hv_trial_XXXXXX").string();
    path = mkdtemp(szTemplate.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// One answer as a client sees it.
struct Reply {
  CURLcode nCurl = CURLE_OK;
  long nStatus = 0;
  std::string szHeaders;
  std::string szBody;
  int nResult = -1;          // 0 for OK, n for ERROR n, -1 without the line
  std::string szErrorText;   // text after the error number
  bool bHasSession = false;  // an X-Vesmo-Session line was there
  std::string szSession;
};

// A libcurl client with its own cookie store and kept-alive connection.
class Client {
 public:
  explicit Client(std::string a_szScriptUrl, bool a_bCookies = true, std::string a_szCaFile = "")
      : m_szScriptUrl(std::move(a_szScriptUrl)), m_pCurl(curl_easy_init()) {
    if (a_bCookies) curl_easy_setopt(m_pCurl, CURLOPT_COOKIEFILE, "");
    if (!a_szCaFile.empty()) {
      curl_easy_setopt(m_pCurl, CURLOPT_CAINFO, a_szCaFile.c_str());
      curl_easy_setopt(m_pCurl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT, 60L);
  }
  ~Client() { curl_easy_cleanup(m_pCurl); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Reply Get(const std::string& a_szQuery) { return Send(a_szQuery, nullptr); }
  Reply Post(const std::string& a_szQuery, const std::string& a_szBody) {
    return Send(a_szQuery, &a_szBody);
  }
  // A command with the current session appended.
  Reply Cmd(const std::string& a_szQuery) { return Get(a_szQuery + "&session=" + szSession); }

  // cmd=cookie, then cmd=login with the proof; returns the login's answer.
  Reply Login(const std::string& a_szLogin, const std::string& a_szPassword) {
    Reply cookie = Get("cmd=cookie");
    if (cookie.nResult != 0) return cookie;
    std::string szProof = Sha1Hex(Sha1Hex(a_szPassword) + szSession);
    return Post("cmd=login&maxhandle=0&version=1.1.13&session=" + szSession,
                "login=" + a_szLogin + "\npassword=" + szProof + "\n");
  }

  std::string szSession;  // from the latest answer that carried one

 private:
  static size_t Collect(char* a_pData, size_t a_nSize, size_t a_nCount, void* a_pOut) {
    static_cast<std::string*>(a_pOut)->append(a_pData, a_nSize * a_nCount);
    return a_nSize * a_nCount;
  }

  Reply Send(const std::string& a_szQuery, const std::string* a_pBody) {
    Reply reply;
    std::string szUrl = m_szScriptUrl + "?" + a_szQuery;
    curl_easy_setopt(m_pCurl, CURLOPT_URL, szUrl.c_str());
    curl_easy_setopt(m_pCurl, CURLOPT_HEADERFUNCTION, &Collect);
    curl_easy_setopt(m_pCurl, CURLOPT_HEADERDATA, &reply.szHeaders);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, &reply.szBody);
    curl_slist* pHeaders = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, pHeaders);
    if (a_pBody) {
      curl_easy_setopt(m_pCurl, CURLOPT_POST, 1L);
      curl_easy_setopt(m_pCurl, CURLOPT_POSTFIELDS, a_pBody->data());
      curl_easy_setopt(m_pCurl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(a_pBody->size()));
    } else {
      curl_easy_setopt(m_pCurl, CURLOPT_HTTPGET, 1L);
    }
    reply.nCurl = curl_easy_perform(m_pCurl);
    curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &reply.nStatus);
    curl_slist_free_all(pHeaders);
    for (const std::string& szLine : Lines(reply.szHeaders)) {
      std::string szClean = szLine;
      if (!szClean.empty() && szClean.back() == '\r') szClean.pop_back();
      if (szClean.rfind("X-Vesmo-Response: ", 0) == 0) {
        std::string szValue = szClean.substr(18);
        if (szValue == "OK") {
          reply.nResult = 0;
        } else if (szValue.rfind("ERROR ", 0) == 0) {
          size_t nSpace = szValue.find(' ', 6);
          reply.nResult = hv::parse_int32(szValue.substr(6, nSpace - 6));
          reply.szErrorText = nSpace == std::string::npos ? "" : szValue.substr(nSpace + 1);
        }
      } else if (szClean.rfind("X-Vesmo-Session: ", 0) == 0) {
        reply.bHasSession = true;
        reply.szSession = szClean.substr(17);
        if (!reply.szSession.empty()) szSession = reply.szSession;
      }
    }
    return reply;
  }

  std::string m_szScriptUrl;
  CURL* m_pCurl;
};

// The handle of an open answer (first line), 0 when there is none.
uint32_t HandleOf(const Reply& a_reply) {
  auto lines = Lines(a_reply.szBody);
  return lines.empty() ? 0 : static_cast<uint32_t>(hv::parse_int64(lines[0]));
}

// ---------------------------------------------------------------- fixture

class TrialServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(TrialServerOptions()); }

  void Start(TrialServerOptions a_options) {
    server.reset();
    a_options.szRoot = root.path.string();
    if (a_options.users.empty()) a_options.users = {{"bob", "secret"}, {"alice", "wonder"}};
    if (!a_options.fnNowSeconds) a_options.fnNowSeconds = [this] { return nNow.load(); };
    std::string szError;
    ASSERT_EQ(TrialServerStart(a_options, &server, &szError), 0) << szError;
  }

  std::string Url() const { return TrialServerScriptUrl(server.get()); }

  // A logged-in client.
  std::unique_ptr<Client> LoggedIn() {
    auto pClient = std::make_unique<Client>(Url());
    Reply login = pClient->Login("bob", "secret");
    EXPECT_EQ(login.nResult, 0) << login.szHeaders;
    return pClient;
  }

  size_t CountLog(const std::string& a_szCmd) {
    size_t nCount = 0;
    for (const TrialLogRecord& record : TrialServerLog(server.get())) {
      nCount += record.szCmd == a_szCmd;
    }
    return nCount;
  }

  TempDir root;
  std::atomic<int64_t> nNow{1000};
  TrialServerPtr server;
};

// ---------------------------------------------------------------- sessions

TEST_F(TrialServerTest, CookieHandsOutSessionAndCookie) {
  Client client(Url());
  Reply cookie = client.Get("cmd=cookie");
  EXPECT_EQ(cookie.nStatus, 200);
  EXPECT_EQ(cookie.nResult, 0);
  EXPECT_EQ(cookie.szSession.size(), 32u);
  EXPECT_EQ(cookie.szSession.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(cookie.szHeaders.find("Set-Cookie: VESMOSESSID=" + cookie.szSession + "; Path=/"),
            std::string::npos);
  EXPECT_EQ(cookie.szBody, "");
  EXPECT_NE(client.Get("cmd=cookie").szSession, cookie.szSession);
}

TEST_F(TrialServerTest, LoginOutcomes) {
  struct Case {
    const char* szLogin;
    const char* szPassword;
    int nLogin;    // answer to the login
    int nListing;  // answer to a listing afterwards
  } kCases[] = {
      {"bob", "secret", 0, 0}, {"alice", "wonder", 0, 0},     {"bob", "wonder", 86, 12015},
      {"bob", "", 86, 12015},  {"carol", "secret", 5, 12015},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.szLogin) + ":" + c.szPassword);
    Client client(Url());
    Reply login = client.Login(c.szLogin, c.szPassword);
    EXPECT_EQ(login.nStatus, 200);
    EXPECT_EQ(login.nResult, c.nLogin) << login.szHeaders;
    EXPECT_TRUE(login.bHasSession);
    if (c.nLogin == 0) {
      EXPECT_EQ(login.szBody, "1\n");
    } else {
      EXPECT_FALSE(login.szErrorText.empty());
    }
    Reply list = client.Cmd("cmd=list&path=/");
    EXPECT_EQ(list.nResult, c.nListing);
    EXPECT_TRUE(list.bHasSession);
  }
}

TEST_F(TrialServerTest, ProofIsBoundToTheSession) {
  Client client(Url());
  client.Get("cmd=cookie");
  std::string szFirst = client.szSession;
  client.Get("cmd=cookie");
  // A proof made for an earlier session text does not log in a later one.
  std::string szProof = Sha1Hex(Sha1Hex("secret") + szFirst);
  Reply login = client.Post("cmd=login&maxhandle=0&version=1.1.13&session=" + client.szSession,
                            "login=bob\npassword=" + szProof + "\n");
  EXPECT_EQ(login.nResult, 86);
}

TEST_F(TrialServerTest, CommandsNeedALoggedInSession) {
  Client client(Url());
  Reply none = client.Get("cmd=list&path=/");  // no session at all
  EXPECT_EQ(none.nResult, 12015);
  EXPECT_TRUE(none.bHasSession);
  EXPECT_EQ(none.szSession, "");
  // A session text is echoed in a header only when it is plain letters and digits.
  Reply evil = client.Get("cmd=list&path=/&session=AB%0D%0AX-Evil:%201");
  EXPECT_EQ(evil.nResult, 12015);
  EXPECT_EQ(evil.szHeaders.find("X-Evil"), std::string::npos) << evil.szHeaders;
  client.Get("cmd=cookie");
  Reply list = client.Cmd("cmd=diskinfo");  // a session, but not logged in
  EXPECT_EQ(list.nResult, 12015);
  EXPECT_EQ(list.szSession, client.szSession);
  Client stranger(Url(), false);
  EXPECT_EQ(stranger.Get("cmd=diskinfo&session=0123456789ABCDEF").nResult, 12015);
}

TEST_F(TrialServerTest, LoginOnAnUnknownSessionIsRefused) {
  Client client(Url(), false);
  std::string szProof = Sha1Hex(Sha1Hex("secret") + "FFFF");
  Reply login = client.Post("cmd=login&maxhandle=0&version=1.1.13&session=FFFF",
                            "login=bob\npassword=" + szProof + "\n");
  EXPECT_EQ(login.nResult, 12015);
}

TEST_F(TrialServerTest, IdleSessionExpiresAfterTtl) {
  auto pClient = LoggedIn();
  nNow += 599;
  EXPECT_EQ(pClient->Cmd("cmd=diskinfo").nResult, 0);  // use renews the idle time
  nNow += 600;
  EXPECT_EQ(pClient->Cmd("cmd=diskinfo").nResult, 0);
  nNow += 601;
  EXPECT_EQ(pClient->Cmd("cmd=diskinfo").nResult, 12015);
  EXPECT_EQ(pClient->Cmd("cmd=diskinfo").nResult, 12015);  // stays expired
  EXPECT_EQ(pClient->Login("bob", "secret").nResult, 0);
  EXPECT_EQ(pClient->Cmd("cmd=diskinfo").nResult, 0);
}

TEST_F(TrialServerTest, CookieWinsOverAnOldSessionInTheQuery) {
  auto pClient = LoggedIn();
  std::string szOld = pClient->szSession;
  nNow += 700;  // the old session expires
  EXPECT_EQ(pClient->Login("bob", "secret").nResult, 0);
  ASSERT_NE(pClient->szSession, szOld);
  // A repeated request still names the old session; its cookie is new.
  Reply repeated = pClient->Get("cmd=list&path=/&session=" + szOld);
  EXPECT_EQ(repeated.nResult, 0);
  EXPECT_EQ(repeated.szSession, pClient->szSession);
  // Without cookies the session parameter alone names the session.
  Client bare(Url(), false);
  EXPECT_EQ(bare.Get("cmd=list&path=/&session=" + pClient->szSession).nResult, 0);
  EXPECT_EQ(bare.Get("cmd=list&path=/&session=" + szOld).nResult, 12015);
}

// ---------------------------------------------------------------- listings

TEST_F(TrialServerTest, ListsNamesThatNeedEscaping) {
  const std::string szFolder = "a b&c%d č 日本";
  fs::create_directory(root.path / szFolder);
  const std::vector<std::string> kNames = {"plain.txt", "with space.txt", "and&amp",   "50%",
                                           "č.txt",     "日本語.doc",     "plus+eq=q?"};
  for (const std::string& szName : kNames) WriteFile(root.path / szFolder / szName, szName);
  fs::create_directory(root.path / szFolder / "sub dir");
  WriteFile(root.path / szFolder / ".hidden", "h");
  // Names that an entry line cannot carry are left out.
  WriteFile(root.path / szFolder / "tab\there", "x");
  WriteFile(root.path / szFolder / "line\nfeed", "x");
  WriteFile(root.path / szFolder / "bad\xFFutf8", "x");

  auto pClient = LoggedIn();
  Reply list = pClient->Cmd("cmd=list&path=" + Esc("/" + szFolder));
  ASSERT_EQ(list.nResult, 0) << list.szHeaders;
  auto lines = Lines(list.szBody);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0][0], 'D');
  EXPECT_TRUE(IsDigits(lines[0].substr(1)) && lines[0][1] != '0') << lines[0];
  EXPECT_EQ(list.szBody.find('\r'), std::string::npos);

  std::set<std::string> names;
  for (size_t i = 1; i < lines.size(); ++i) {
    auto fields = Fields(lines[i]);
    ASSERT_EQ(fields.size(), 7u) << lines[i];
    names.insert(fields[1]);
    EXPECT_GT(hv::parse_int64(fields[0]), 0);
    EXPECT_LT(hv::parse_int64(fields[0]), 2147483647 - 100000);
    EXPECT_TRUE(IsEntryTime(fields[4])) << fields[4];
    EXPECT_TRUE(IsEntryTime(fields[5])) << fields[5];
    ASSERT_EQ(fields[6].size(), 4u);
    if (fields[1] == "sub dir") {
      EXPECT_EQ(fields[2], "F");
      EXPECT_EQ(fields[3], "0");
      EXPECT_EQ(fields[6], "----");
    } else if (fields[1] == ".hidden") {
      EXPECT_EQ(fields[6], "-ah-");
    } else {
      EXPECT_NE(fields[2][0], 'F');
      EXPECT_EQ(fields[3], std::to_string(fields[1].size()));  // content = name
      EXPECT_EQ(fields[6], "-a--");
    }
  }
  std::set<std::string> expected(kNames.begin(), kNames.end());
  expected.insert("sub dir");
  expected.insert(".hidden");
  EXPECT_EQ(names, expected);

  // Each listed name can be addressed through its escaped path.
  for (const std::string& szName : kNames) {
    Reply info = pClient->Cmd("cmd=getinfo&path=" + Esc("/" + szFolder + "/" + szName));
    EXPECT_EQ(info.nResult, 0) << szName;
    EXPECT_EQ(Fields(Lines(info.szBody).at(0)).at(1), szName);
  }
}

TEST_F(TrialServerTest, GetInfoOfFolderAndFile) {
  fs::create_directories(root.path / "docs" / "inner");
  WriteFile(root.path / "docs" / "a.txt", "12345");
  auto pClient = LoggedIn();

  Reply folder = pClient->Cmd("cmd=getinfo&path=/docs");
  ASSERT_EQ(folder.nResult, 0);
  auto lines = Lines(folder.szBody);
  ASSERT_EQ(lines.size(), 4u) << folder.szBody;
  auto own = Fields(lines[0]);
  EXPECT_EQ(own[1], "docs");
  EXPECT_EQ(own[2], "F");
  EXPECT_EQ(lines[1], "D" + own[0]);  // the listing is that folder's
  EXPECT_EQ(Fields(lines[2])[1], "a.txt");
  EXPECT_EQ(Fields(lines[3])[1], "inner");

  Reply file = pClient->Cmd("cmd=getinfo&path=/docs/a.txt");
  ASSERT_EQ(file.nResult, 0);
  ASSERT_EQ(Lines(file.szBody).size(), 1u);
  EXPECT_EQ(Fields(Lines(file.szBody)[0])[3], "5");

  // Numbers are stable: the same object has the same number every time.
  Reply again = pClient->Cmd("cmd=list&path=/docs");
  EXPECT_EQ(Lines(again.szBody)[0], lines[1]);
  EXPECT_EQ(Lines(again.szBody)[1], lines[2]);

  Reply rootInfo = pClient->Cmd("cmd=getinfo&path=/");
  ASSERT_EQ(rootInfo.nResult, 0);
  EXPECT_EQ(Fields(Lines(rootInfo.szBody)[0])[2], "F");
}

TEST_F(TrialServerTest, ListAndGetInfoErrors) {
  fs::create_directory(root.path / "dir");
  WriteFile(root.path / "file.txt", "x");
  auto pClient = LoggedIn();
  struct Case {
    const char* szQuery;
    int nResult;
  } kCases[] = {
      {"cmd=list&path=/file.txt", 267},     {"cmd=list&path=/missing", 3},
      {"cmd=list&path=/missing/deeper", 3}, {"cmd=list&path=/file.txt/x", 3},
      {"cmd=getinfo&path=/missing", 2},     {"cmd=getinfo&path=/missing/x", 3},
      {"cmd=getinfo&path=/file.txt/x", 3},  {"cmd=getinfo&handle=77", 6},
  };
  for (const Case& c : kCases) {
    Reply reply = pClient->Cmd(c.szQuery);
    EXPECT_EQ(reply.nResult, c.nResult) << c.szQuery << "\n" << reply.szHeaders;
    EXPECT_FALSE(reply.szErrorText.empty()) << c.szQuery;
  }
}

// ---------------------------------------------------------------- files

TEST_F(TrialServerTest, WriteReadTruncateClose) {
  auto pClient = LoggedIn();
  Reply open = pClient->Cmd("cmd=open&mode=write&path=/new.bin&attr=-a--");
  ASSERT_EQ(open.nResult, 0) << open.szHeaders;
  uint32_t nHandle = HandleOf(open);
  ASSERT_GE(nHandle, 1u);
  auto lines = Lines(open.szBody);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Fields(lines[1])[1], "new.bin");
  EXPECT_EQ(Fields(lines[1])[3], "0");
  std::string szH = std::to_string(nHandle);

  Reply write = pClient->Post(
      "cmd=write&handle=" + szH + "&pos=0&size=5&session=" + pClient->szSession, "hello");
  EXPECT_EQ(write.nResult, 0);
  EXPECT_EQ(write.szBody, "5\n");
  // Past the end: the gap reads as zeros.
  write = pClient->Post("cmd=write&handle=" + szH + "&pos=8&size=3&session=" + pClient->szSession,
                        "abc");
  EXPECT_EQ(write.szBody, "3\n");
  EXPECT_EQ(ReadFile(root.path / "new.bin"), std::string("hello\0\0\0abc", 11));

  Reply read = pClient->Cmd("cmd=read&handle=" + szH + "&pos=3&size=100");
  EXPECT_EQ(read.nResult, 0);
  EXPECT_EQ(read.szBody, std::string("lo\0\0\0abc", 8));
  EXPECT_EQ(pClient->Cmd("cmd=read&handle=" + szH + "&pos=11&size=10").szBody, "");
  EXPECT_EQ(pClient->Cmd("cmd=read&handle=" + szH + "&pos=4000000000&size=10").szBody, "");

  Reply info = pClient->Cmd("cmd=getinfo&handle=" + szH);
  EXPECT_EQ(Fields(Lines(info.szBody).at(0))[3], "11");
  EXPECT_EQ(Fields(Lines(info.szBody).at(0))[1], "new.bin");

  EXPECT_EQ(pClient->Cmd("cmd=setendoffile&handle=" + szH + "&pos=4").nResult, 0);
  EXPECT_EQ(ReadFile(root.path / "new.bin"), "hell");
  EXPECT_EQ(pClient->Cmd("cmd=setendoffile&handle=" + szH + "&pos=6").nResult, 0);
  EXPECT_EQ(ReadFile(root.path / "new.bin"), std::string("hell\0\0", 6));

  EXPECT_EQ(pClient->Cmd("cmd=close&handle=" + szH).nResult, 0);
  EXPECT_EQ(pClient->Cmd("cmd=close&handle=" + szH).nResult, 6);
  EXPECT_EQ(pClient->Cmd("cmd=read&handle=" + szH + "&pos=0&size=1").nResult, 6);
  EXPECT_EQ(TrialServerOpenHandles(server.get()), 0u);
}

TEST_F(TrialServerTest, OpenModes) {
  WriteFile(root.path / "keep.txt", "content");
  fs::create_directory(root.path / "dir");
  auto pClient = LoggedIn();
  struct Case {
    const char* szQuery;
    int nResult;
    const char* szAfter;  // content of keep.txt afterwards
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
      {"cmd=open&mode=read&path=/&attr=----", 5, ""},
      {"cmd=open&mode=append&path=/keep.txt&attr=----", 87, ""},
      {"cmd=open&mode=read&submode=new&path=/keep.txt&attr=----", 87, ""},
      {"cmd=open&path=/keep.txt&attr=----", 87, ""},
  };
  uint32_t nLastHandle = 0;
  for (const Case& c : kCases) {
    Reply reply = pClient->Cmd(c.szQuery);
    EXPECT_EQ(reply.nResult, c.nResult) << c.szQuery << "\n" << reply.szHeaders;
    if (c.nResult == 0) {
      uint32_t nHandle = HandleOf(reply);
      EXPECT_GT(nHandle, nLastHandle) << "handles are new numbers";
      nLastHandle = nHandle;
      EXPECT_EQ(ReadFile(root.path / "keep.txt"), c.szAfter) << c.szQuery;
    }
  }
  EXPECT_FALSE(fs::exists(root.path / "missing.txt"));

  // readwrite and write create a missing file; write+new only a missing one.
  EXPECT_EQ(pClient->Cmd("cmd=open&mode=readwrite&path=/rw.txt&attr=----").nResult, 0);
  EXPECT_TRUE(fs::exists(root.path / "rw.txt"));
  EXPECT_EQ(pClient->Cmd("cmd=open&mode=write&submode=new&path=/n.txt&attr=----").nResult, 0);
  EXPECT_TRUE(fs::exists(root.path / "n.txt"));
}

TEST_F(TrialServerTest, ReadOnlyHandleRefusesChanges) {
  WriteFile(root.path / "r.txt", "data");
  auto pClient = LoggedIn();
  std::string szH = std::to_string(HandleOf(pClient->Cmd("cmd=open&mode=read&path=/r.txt")));
  Reply write = pClient->Post(
      "cmd=write&handle=" + szH + "&pos=0&size=2&session=" + pClient->szSession, "xx");
  EXPECT_EQ(write.nResult, 5);
  EXPECT_EQ(pClient->Cmd("cmd=setendoffile&handle=" + szH + "&pos=0").nResult, 5);
  EXPECT_EQ(ReadFile(root.path / "r.txt"), "data");
  // The connection is still in step after a refused body.
  EXPECT_EQ(pClient->Cmd("cmd=read&handle=" + szH + "&pos=0&size=4").szBody, "data");
}

TEST_F(TrialServerTest, LargeBlocksRoundTrip) {
  std::string szData(10 * 1024 * 1024 + 5000, '\0');
  for (size_t i = 0; i < szData.size(); ++i) szData[i] = static_cast<char>((i * 7919) >> 3);
  auto pClient = LoggedIn();
  std::string szH =
      std::to_string(HandleOf(pClient->Cmd("cmd=open&mode=write&path=/big.bin&attr=----")));
  Reply write =
      pClient->Post("cmd=write&handle=" + szH + "&pos=0&size=" + std::to_string(szData.size()) +
                        "&session=" + pClient->szSession,
                    szData);
  EXPECT_EQ(write.nResult, 0);
  EXPECT_EQ(write.szBody, std::to_string(szData.size()) + "\n");
  EXPECT_EQ(pClient->Cmd("cmd=close&handle=" + szH).nResult, 0);

  szH = std::to_string(HandleOf(pClient->Cmd("cmd=open&mode=read&path=/big.bin&attr=----")));
  Reply read = pClient->Cmd("cmd=read&handle=" + szH + "&pos=1000&size=10485760");
  EXPECT_EQ(read.nCurl, CURLE_OK);
  EXPECT_EQ(read.nResult, 0);
  ASSERT_EQ(read.szBody.size(), 10485760u);
  EXPECT_TRUE(read.szBody == szData.substr(1000, 10485760));
  Reply tail = pClient->Cmd("cmd=read&handle=" + szH + "&pos=10485000&size=10485760");
  EXPECT_TRUE(tail.szBody == szData.substr(10485000));

  // The log shows each exchange once, with the bytes that went each way.
  auto log = TrialServerLog(server.get());
  size_t nReads = 0;
  for (const TrialLogRecord& record : log) {
    if (record.szCmd == "write") {
      EXPECT_EQ(record.nBytesIn, szData.size());
    }
    if (record.szCmd == "read") {
      ++nReads;
      EXPECT_EQ(record.szOutcome, "OK");
    }
  }
  EXPECT_EQ(nReads, 2u);
}

TEST_F(TrialServerTest, WriteBodyChecks) {
  auto pClient = LoggedIn();
  std::string szH =
      std::to_string(HandleOf(pClient->Cmd("cmd=open&mode=write&path=/w.bin&attr=----")));
  std::string szTail = "&session=" + pClient->szSession;
  // The body must be as long as size says.
  EXPECT_EQ(pClient->Post("cmd=write&handle=" + szH + "&pos=0&size=4" + szTail, "abc").nResult, 87);
  // Bodies over 16 MiB are refused, and the connection stays usable.
  std::string szHuge(16 * 1024 * 1024 + 1, 'x');
  Reply huge = pClient->Post(
      "cmd=write&handle=" + szH + "&pos=0&size=" + std::to_string(szHuge.size()) + szTail, szHuge);
  EXPECT_EQ(huge.nResult, 87);
  EXPECT_EQ(fs::file_size(root.path / "w.bin"), 0u);
  EXPECT_EQ(pClient->Get("cmd=write&handle=" + szH + "&pos=0&size=0" + szTail).nResult, 87);
  EXPECT_EQ(pClient->Post("cmd=write&handle=" + szH + "&pos=0&size=2" + szTail, "ok").nResult, 0);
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
  auto pClient = LoggedIn();
  struct Case {
    std::string szQuery;
    int nResult;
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
    Reply reply = pClient->Cmd(c.szQuery);
    EXPECT_EQ(reply.nResult, c.nResult) << c.szQuery << "\n" << reply.szHeaders;
  }
  EXPECT_TRUE(fs::is_directory(root.path / "new dir č"));
  EXPECT_FALSE(fs::exists(root.path / "empty"));
  EXPECT_FALSE(fs::exists(root.path / "a.txt"));
  EXPECT_EQ(ReadFile(root.path / "new dir č" / "b 2.txt"), "A");  // a.txt replaced b.txt
  EXPECT_TRUE(fs::is_directory(root.path / "full" / "tree"));
  EXPECT_EQ(ReadFile(root.path / "c.txt"), "C");
}

TEST_F(TrialServerTest, HandleSurvivesMoveOfItsFile) {
  WriteFile(root.path / "m.txt", "moved");
  auto pClient = LoggedIn();
  std::string szH = std::to_string(HandleOf(pClient->Cmd("cmd=open&mode=read&path=/m.txt")));
  EXPECT_EQ(pClient->Cmd("cmd=move&path=/m.txt&pathnew=/n.txt&replace=0").nResult, 0);
  EXPECT_EQ(pClient->Cmd("cmd=read&handle=" + szH + "&pos=0&size=10").szBody, "moved");
}

TEST_F(TrialServerTest, DiskInfo) {
  TrialServerOptions options;
  options.szVolumeName = "Trial Disk";
  Start(options);
  auto pClient = LoggedIn();
  Reply disk = pClient->Cmd("cmd=diskinfo");
  ASSERT_EQ(disk.nResult, 0);
  auto lines = Lines(disk.szBody);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(disk.szBody.back(), '\n');
  int64_t nAvail = hv::parse_int64(lines[0]), nTotal = hv::parse_int64(lines[1]),
          nFree = hv::parse_int64(lines[2]);
  EXPECT_GT(nTotal, 0);
  EXPECT_LE(nAvail, nFree);
  EXPECT_LE(nFree, nTotal);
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
  auto pClient = LoggedIn();
  struct Case {
    std::string szQuery;
    int nResult;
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
    Reply reply = pClient->Cmd(c.szQuery);
    EXPECT_EQ(reply.nStatus, 200) << c.szQuery;
    EXPECT_EQ(reply.nResult, c.nResult) << c.szQuery << "\n" << reply.szHeaders;
  }
  EXPECT_EQ(ReadFile(outside.path / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(outside.path / "new.txt"));
  EXPECT_FALSE(fs::exists(outside.path / "made-by-server.txt"));
  EXPECT_FALSE(fs::exists(outside.path / "newdir"));
  EXPECT_FALSE(fs::exists(root.path / "stolen.txt"));
  EXPECT_TRUE(fs::exists(root.path / "in" / "f.txt"));

  // Links out of the root are not listed; a link inside is, as its target.
  Reply list = pClient->Cmd("cmd=list&path=/");
  EXPECT_EQ(list.szBody.find("\tout\t"), std::string::npos);
  EXPECT_EQ(list.szBody.find("secret-link"), std::string::npos);
  EXPECT_EQ(list.szBody.find("dangling-out"), std::string::npos);
  EXPECT_NE(list.szBody.find("\tinner-link\tS\t6\t"), std::string::npos) << list.szBody;
}

TEST_F(TrialServerTest, MalformedRequests) {
  WriteFile(root.path / "f.txt", "x");
  auto pClient = LoggedIn();
  std::string szH = std::to_string(HandleOf(pClient->Cmd("cmd=open&mode=read&path=/f.txt")));
  struct Case {
    std::string szQuery;
    int nResult;
  } kCases[] = {
      {"cmd=format&path=/", 1},
      {"cmd=", 1},
      {"path=/", 1},
      {"cmd=read&pos=0&size=1", 87},
      {"cmd=read&handle=abc&pos=0&size=1", 87},
      {"cmd=read&handle=" + szH + "&pos=-1&size=1", 87},
      {"cmd=read&handle=" + szH + "&pos=0&size=4294967296", 87},
      {"cmd=read&handle=" + szH + "&pos=+1&size=1", 87},
      {"cmd=read&handle=" + szH + "&pos=%201&size=1", 87},
      {"cmd=read&handle=" + szH + "&pos=0&size=1&size=1", 87},
      {"cmd=read&handle=0&pos=0&size=1", 6},
      {"cmd=read&handle=4294967295&pos=0&size=1", 6},
      {"cmd=close&handle=", 87},
      {"cmd=setendoffile&handle=" + szH, 87},
      {"cmd=getinfo", 87},
      {"cmd=getinfo&path=/f.txt&handle=" + szH, 87},
      {"cmd=open&mode=read&submode=new&submode=new&path=/f.txt", 87},
  };
  for (const Case& c : kCases) {
    Reply reply = pClient->Cmd(c.szQuery);
    EXPECT_EQ(reply.nStatus, 200) << c.szQuery;
    EXPECT_EQ(reply.nResult, c.nResult) << c.szQuery << "\n" << reply.szHeaders;
    EXPECT_FALSE(reply.szErrorText.empty()) << c.szQuery;
    EXPECT_EQ(reply.szErrorText.find("OK"), std::string::npos) << c.szQuery;
  }
  // Anything other than the script is not found; other verbs are refused.
  Client other(TrialServerBaseUrl(server.get()) + "/other.php");
  EXPECT_EQ(other.Get("cmd=cookie").nStatus, 404);
  Client root404(TrialServerBaseUrl(server.get()) + "/");
  EXPECT_EQ(root404.Get("cmd=cookie").nStatus, 404);
  EXPECT_EQ(pClient->Post("cmd=list&path=/&session=" + pClient->szSession, "").nResult, 87);
  EXPECT_EQ(pClient->Get("cmd=login&maxhandle=0&version=1&session=" + pClient->szSession).nResult,
            87);
  EXPECT_EQ(pClient
                ->Post("cmd=login&maxhandle=x&version=1&session=" + pClient->szSession,
                       "login=bob\npassword=x\n")
                .nResult,
            87);
  EXPECT_EQ(
      pClient->Post("cmd=login&maxhandle=0&version=1&session=" + pClient->szSession, "user=bob\n")
          .nResult,
      87);
}

// ---------------------------------------------------------------- prefix, TLS

TEST_F(TrialServerTest, PrefixFolder) {
  TrialServerOptions options;
  options.szPrefix = "/folder/sub/";
  Start(options);
  EXPECT_NE(
      Url().find(":" + std::to_string(TrialServerPort(server.get())) + "/folder/sub/connect.php"),
      std::string::npos);
  auto pClient = LoggedIn();
  EXPECT_EQ(pClient->Cmd("cmd=list&path=/").nResult, 0);
  Client plain(TrialServerBaseUrl(server.get()) + "/connect.php");
  EXPECT_EQ(plain.Get("cmd=cookie").nStatus, 404);
}

TEST_F(TrialServerTest, Https) {
  TempDir keys;
  std::string szCert = (keys.path / "cert.pem").string();
  std::string szKey = (keys.path / "key.pem").string();
  std::string szCommand =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=trial.invalid -keyout " +
      szKey + " -out " + szCert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(szCommand.c_str()), 0);

  TrialServerOptions options;
  options.szTlsCert = szCert;
  options.szTlsKey = szKey;
  Start(options);
  ASSERT_EQ(Url().rfind("https://127.0.0.1:", 0), 0u) << Url();
  {
    // The certificate is trusted; its name does not match and is accepted.
    Client client(Url(), true, szCert);
    EXPECT_EQ(client.Login("bob", "secret").nResult, 0);
    Reply list = client.Cmd("cmd=list&path=/");
    EXPECT_EQ(list.nCurl, CURLE_OK);
    EXPECT_EQ(list.nResult, 0);
    // A dropped answer is a network error over TLS too.
    TrialFaults faults;
    faults.fRate = 1.0;
    faults.nKind = TrialFaultKind::kDrop;
    TrialServerSetFaults(server.get(), faults);
    EXPECT_NE(client.Cmd("cmd=list&path=/").nCurl, CURLE_OK);
    TrialServerSetFaults(server.get(), TrialFaults());
    EXPECT_EQ(client.Cmd("cmd=list&path=/").nResult, 0);
    // Without trusting it, the exchange fails.
    Client untrusting(Url());
    EXPECT_NE(untrusting.Get("cmd=cookie").nCurl, CURLE_OK);
  }

  // Unloadable certificate or key.
  options.szTlsKey = (keys.path / "missing.pem").string();
  options.szRoot = root.path.string();
  TrialServerPtr pBad;
  std::string szError;
  EXPECT_EQ(TrialServerStart(options, &pBad, &szError), -1);
  EXPECT_NE(szError.find("TLS"), std::string::npos) << szError;
}

// ---------------------------------------------------------------- faults

TEST_F(TrialServerTest, FaultKinds) {
  auto pClient = LoggedIn();
  TrialFaults faults;
  faults.fRate = 1.0;
  faults.nSlowMinMs = 50;
  faults.nSlowMaxMs = 100;

  faults.nKind = TrialFaultKind::kHttp500;
  TrialServerSetFaults(server.get(), faults);
  Reply reply = pClient->Cmd("cmd=mkdir&path=/d500");
  EXPECT_EQ(reply.nStatus, 500);
  EXPECT_EQ(reply.nResult, -1);
  EXPECT_FALSE(fs::exists(root.path / "d500"));

  faults.nKind = TrialFaultKind::kDrop;
  TrialServerSetFaults(server.get(), faults);
  reply = pClient->Cmd("cmd=mkdir&path=/ddrop");
  EXPECT_NE(reply.nCurl, CURLE_OK) << "a dropped answer must be a network error";
  EXPECT_FALSE(fs::exists(root.path / "ddrop"));
  std::string szH;
  {
    TrialServerSetFaults(server.get(), TrialFaults());
    szH = std::to_string(HandleOf(pClient->Cmd("cmd=open&mode=write&path=/w.txt")));
    TrialServerSetFaults(server.get(), faults);
  }
  reply = pClient->Post("cmd=write&handle=" + szH + "&pos=0&size=3&session=" + pClient->szSession,
                        "abc");
  EXPECT_NE(reply.nCurl, CURLE_OK);
  EXPECT_EQ(fs::file_size(root.path / "w.txt"), 0u);

  // Cookie and login are never hit.
  EXPECT_EQ(pClient->Login("bob", "secret").nResult, 0);

  faults.nKind = TrialFaultKind::kExpire;
  TrialServerSetFaults(server.get(), faults);
  reply = pClient->Cmd("cmd=mkdir&path=/dexp");
  EXPECT_EQ(reply.nResult, 12015);
  EXPECT_FALSE(fs::exists(root.path / "dexp"));
  TrialServerSetFaults(server.get(), TrialFaults());
  EXPECT_EQ(pClient->Cmd("cmd=diskinfo").nResult, 12015);  // logged out for real
  EXPECT_EQ(pClient->Login("bob", "secret").nResult, 0);

  faults.nKind = TrialFaultKind::kSlow;
  TrialServerSetFaults(server.get(), faults);
  reply = pClient->Cmd("cmd=mkdir&path=/dslow");
  EXPECT_EQ(reply.nResult, 0);
  EXPECT_TRUE(fs::is_directory(root.path / "dslow"));

  std::vector<std::string> outcomes;
  for (const TrialLogRecord& record : TrialServerLog(server.get())) {
    if (record.szFault != "-") outcomes.push_back(record.szFault + " " + record.szOutcome);
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{"http500 HTTP500", "drop DROP", "drop DROP",
                                                "expire ERROR 12015", "slow OK"}));
}

TEST_F(TrialServerTest, FaultsFollowTheSeed) {
  auto pClient = LoggedIn();
  auto pattern = [&] {
    TrialFaults faults;
    faults.fRate = 0.5;
    faults.nKind = TrialFaultKind::kHttp500;
    faults.nSeed = 42;
    TrialServerSetFaults(server.get(), faults);
    std::string szPattern;
    for (int i = 0; i < 40; ++i) {
      szPattern += pClient->Cmd("cmd=diskinfo").nStatus == 500 ? 'x' : '.';
    }
    return szPattern;
  };
  std::string szFirst = pattern();
  EXPECT_EQ(pattern(), szFirst);
  EXPECT_NE(szFirst.find('x'), std::string::npos);
  EXPECT_NE(szFirst.find('.'), std::string::npos);
}

// ---------------------------------------------------------------- log

TEST_F(TrialServerTest, RequestLogFile) {
  TempDir logs;
  TrialServerOptions options;
  options.szLogFile = (logs.path / "requests.log").string();
  Start(options);
  WriteFile(root.path / "f č.txt", "0123456789");
  auto pClient = LoggedIn();
  std::string szH =
      std::to_string(HandleOf(pClient->Cmd("cmd=open&mode=read&path=" + Esc("/f č.txt"))));
  for (int i = 0; i < 3; ++i) pClient->Cmd("cmd=read&handle=" + szH + "&pos=2&size=4");
  pClient->Cmd("cmd=read&handle=999&pos=0&size=1");

  auto lines = Lines(ReadFile(options.szLogFile));
  ASSERT_EQ(lines.size(), 8u);  // header, cookie, login, open, 4 reads
  EXPECT_EQ(lines[0], kTrialLogHeader);
  EXPECT_EQ(Fields(lines[1])[1], "cookie");
  auto open = Fields(lines[3]);
  ASSERT_EQ(open.size(), 10u);
  EXPECT_EQ(open[0], "GET");
  EXPECT_EQ(open[1], "open");
  EXPECT_EQ(open[2], "/f č.txt");
  EXPECT_EQ(open[5], "OK");
  auto read = Fields(lines[4]);
  EXPECT_EQ((std::vector<std::string>(read.begin(), read.begin() + 9)),
            (std::vector<std::string>{"GET", "read", szH, "2", "4", "OK", "0", "4", "-"}));
  EXPECT_EQ(Fields(lines[7])[5], "ERROR 6");
  EXPECT_EQ(CountLog("read"), 4u);
  EXPECT_EQ(Fields(lines[2])[0], "POST");
}

// ---------------------------------------------------------------- concurrency

TEST_F(TrialServerTest, ManyClientsAtOnce) {
  constexpr int kThreads = 12;
  constexpr int kRounds = 15;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::set<uint32_t> handles;
  std::atomic<int> nFailures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Client client(Url());
      if (client.Login("bob", "secret").nResult != 0) ++nFailures;
      for (int i = 0; i < kRounds; ++i) {
        std::string szPath = hv::format("/t%d-%d.txt", t, i);
        Reply open = client.Cmd("cmd=open&mode=write&path=" + szPath);
        uint32_t nHandle = HandleOf(open);
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (!handles.insert(nHandle).second) ++nFailures;
        }
        std::string szH = std::to_string(nHandle);
        std::string szData = szPath + szPath;
        Reply write =
            client.Post("cmd=write&handle=" + szH + "&pos=0&size=" + std::to_string(szData.size()) +
                            "&session=" + client.szSession,
                        szData);
        Reply read = client.Cmd("cmd=read&handle=" + szH + "&pos=0&size=1000");
        Reply close = client.Cmd("cmd=close&handle=" + szH);
        if (open.nResult != 0 || write.nResult != 0 || read.szBody != szData ||
            close.nResult != 0) {
          ++nFailures;
        }
        client.Cmd("cmd=list&path=/");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(nFailures.load(), 0);
  EXPECT_EQ(handles.size(), static_cast<size_t>(kThreads * kRounds));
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
                        "--seed",
                        "7",
                        "--volume-name",
                        "Disk"};
  TrialServerOptions options;
  std::string szError;
  ASSERT_EQ(ParseTrialServerArgs(static_cast<int>(std::size(argv)), argv, &options, &szError), 0)
      << szError;
  EXPECT_EQ(options.szRoot, "/srv/x");
  EXPECT_EQ(options.szListen, "0.0.0.0");
  EXPECT_EQ(options.nPort, 8443);
  EXPECT_EQ(options.szPrefix, "folder/sub");
  EXPECT_EQ(options.szTlsCert, "c.pem");
  EXPECT_EQ(options.szTlsKey, "k.pem");
  ASSERT_EQ(options.users.size(), 2u);
  EXPECT_EQ(options.users[0].szLogin, "bob");
  EXPECT_EQ(options.users[0].szPassword, "pa:ss");
  EXPECT_EQ(options.users[1].szPassword, "");
  EXPECT_EQ(options.nSessionTtlSeconds, 30);
  EXPECT_EQ(options.szLogFile, "r.log");
  EXPECT_DOUBLE_EQ(options.faults.fRate, 0.25);
  EXPECT_EQ(options.faults.nKind, TrialFaultKind::kDrop);
  EXPECT_EQ(options.faults.nSeed, 7u);
  EXPECT_EQ(options.szVolumeName, "Disk");
}

TEST(TrialServerArgs, RefusesBadArguments) {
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
    std::string szError;
    EXPECT_EQ(ParseTrialServerArgs(static_cast<int>(argv.size()), argv.data(), &options, &szError),
              -1)
        << argv.size();
    EXPECT_FALSE(szError.empty());
  }
  const char* help[] = {"vesmo-trial-server", "--help"};
  TrialServerOptions options;
  std::string szError;
  EXPECT_EQ(ParseTrialServerArgs(2, help, &options, &szError), 1);
}

TEST(TrialServerStartup, RefusesUnusableSettings) {
  TempDir root;
  WriteFile(root.path / "f", "not a folder");
  struct Case {
    const char* szName;
    std::function<void(TrialServerOptions*)> fnChange;
  } kCases[] = {
      {"missing root", [](TrialServerOptions* p) { p->szRoot = "/nonexistent/hv-trial"; }},
      {"root is a file",
       [&root](TrialServerOptions* p) { p->szRoot = (root.path / "f").string(); }},
      {"unwritable log", [](TrialServerOptions* p) { p->szLogFile = "/nonexistent/x/log"; }},
      {"bad prefix", [](TrialServerOptions* p) { p->szPrefix = "a b"; }},
      {"cert without key", [](TrialServerOptions* p) { p->szTlsCert = "c.pem"; }},
  };
  for (const Case& c : kCases) {
    TrialServerOptions options;
    options.szRoot = root.path.string();
    c.fnChange(&options);
    TrialServerPtr pServer;
    std::string szError;
    EXPECT_EQ(TrialServerStart(options, &pServer, &szError), -1) << c.szName;
    EXPECT_FALSE(szError.empty()) << c.szName;
    EXPECT_EQ(pServer, nullptr);
  }
  // A port that is taken cannot be shared.
  TrialServerOptions options;
  options.szRoot = root.path.string();
  TrialServerPtr pFirst;
  std::string szError;
  ASSERT_EQ(TrialServerStart(options, &pFirst, &szError), 0);
  options.nPort = TrialServerPort(pFirst.get());
  TrialServerPtr pSecond;
  EXPECT_EQ(TrialServerStart(options, &pSecond, &szError), -1);
}

// The program itself: the "listening on" line, and a clean stop on SIGTERM.
TEST(TrialServerProgram, PrintsAddressAndStopsOnSigterm) {
  TempDir root;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string szRoot = root.path.string();
  const char* argv[] = {HV_TRIAL_SERVER_BIN, "--root", szRoot.c_str(), "--port", "0", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, HV_TRIAL_SERVER_BIN, &actions, nullptr,
                        const_cast<char* const*>(argv), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);

  std::string szLine;
  char c = 0;
  struct pollfd pfd = {fds[0], POLLIN, 0};
  while (szLine.find('\n') == std::string::npos && poll(&pfd, 1, 20000) > 0 &&
         read(fds[0], &c, 1) == 1) {
    szLine += c;
  }
  close(fds[0]);
  const std::string kStart = "listening on http://127.0.0.1:";
  bool bMatched = szLine.rfind(kStart, 0) == 0 && szLine.back() == '\n' &&
                  IsDigits(szLine.substr(kStart.size(), szLine.size() - kStart.size() - 1));
  EXPECT_TRUE(bMatched) << szLine;
  if (bMatched) {
    Client client(szLine.substr(13, szLine.size() - 14) + "/connect.php");
    EXPECT_EQ(client.Get("cmd=cookie").nResult, 0);
  }
  kill(pid, SIGTERM);
  int nStatus = 0;
  ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
  EXPECT_TRUE(WIFEXITED(nStatus));
  EXPECT_EQ(WEXITSTATUS(nStatus), 0);
}

TEST(TrialServerProgram, BadArgumentsFailWithAMessage) {
  struct Case {
    std::vector<const char*> args;
    const char* szMessage;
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
    std::string szError;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) szError.append(buffer, n);
    close(fds[0]);
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(nStatus));
    EXPECT_NE(WEXITSTATUS(nStatus), 0) << c.szMessage;
    EXPECT_NE(szError.find(c.szMessage), std::string::npos) << szError;
  }
}

}  // namespace
