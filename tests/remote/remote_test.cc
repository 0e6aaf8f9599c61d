// The remote protocol against a real server on 127.0.0.1: the exchange,
// the login with its proof, renewal of expired sessions, and every command
// as the server received it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "protocol/commands.h"
#include "protocol/session.h"
#include "protocol/sha1.h"
#include "tests/support/canned_server.h"
#include "tests/support/live_server.h"
#include "transport/transport.h"
#include "transport/vesmo_session.h"

namespace {

TEST(Sha1, MatchesTheStandardVectors) {
  struct {
    std::string szInput;
    const char* szDigest;
  } const cases[] = {
      {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
      {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {std::string(55, 'x'), nullptr},  // padding edges: one and two tail blocks
      {std::string(56, 'x'), nullptr},
      {std::string(64, 'x'), nullptr},
  };
  for (const auto& c : cases) {
    std::string szDigest = Sha1Hex(c.szInput);
    EXPECT_EQ(szDigest.size(), 40u);
    if (c.szDigest != nullptr) {
      EXPECT_EQ(szDigest, c.szDigest) << c.szInput.substr(0, 20);
    }
  }
  EXPECT_NE(Sha1Hex(std::string(55, 'x')), Sha1Hex(std::string(56, 'x')));
}

TEST(LoginProof, BindsTheHashToTheSession) {
  std::string szH1 = Sha1Hex("secret");
  EXPECT_EQ(LoginProof("secret", "S1"), Sha1Hex(szH1 + "S1"));
  EXPECT_EQ(LoginProof(szH1, "S1"), LoginProof("secret", "S1"));  // stored hash: not hashed again
  EXPECT_NE(LoginProof("secret", "S1"), LoginProof("secret", "S2"));
  std::string sz39(39, 'a');
  EXPECT_EQ(LoginProof(sz39, "S"), Sha1Hex(Sha1Hex(sz39) + "S"));
}

class Remote : public ::testing::Test {
 protected:
  LiveServer live;
};

TEST_F(Remote, LoginOutcomes) {
  struct {
    const char* szLogin;
    const char* szPassword;
    int nResult;
    const char* szOutcome;
    int nLogins;
  } const cases[] = {
      {"alice", "wonder land", 0, "OK", 1},
      // Refused twice, then the third attempt wants the dialog, which a
      // batch run without a terminal cannot show.
      {"alice", "wrong", -1, "ERROR 86", 2},
      {"nobody", "wonder land", -1, "ERROR 5", 2},
      {"xy", "xz", 0, "OK", 1},  // both begin with x: the built-in account
  };
  for (const auto& c : cases) {
    live.ClearLog();
    EXPECT_EQ(live.Login(c.szLogin, c.szPassword), c.nResult) << c.szLogin;
    EXPECT_EQ(live.Count("login", c.szOutcome), c.nLogins) << c.szLogin;
    EXPECT_EQ(live.Count("login"), c.nLogins) << c.szLogin;
    EXPECT_EQ(live.Count("cookie"), c.nLogins) << c.szLogin;
  }
}

TEST_F(Remote, ExpiredSessionIsRenewedAndTheRequestRepeated) {
  ASSERT_EQ(live.Login(), 0);
  live.AdvanceClock(3600);
  live.ClearLog();
  std::vector<HTFItem> list;
  EXPECT_EQ(HttpVesmoListDir("\\", &list), 0);
  EXPECT_EQ(live.Count("list", "ERROR 12015"), 1);
  EXPECT_EQ(live.Count("login", "OK"), 1);
  EXPECT_EQ(live.Count("list", "OK"), 1);
}

TEST_F(Remote, ASessionThatStaysExpiredGivesUpAfterThreeLogins) {
  ASSERT_EQ(live.Login(), 0);
  TrialFaults faults;
  faults.fRate = 1.0;
  faults.nKind = TrialFaultKind::kExpire;
  TrialServerSetFaults(live.Server(), faults);
  live.ClearLog();
  EXPECT_EQ(HttpVesmoMakeDir("\\never"), -12015);
  EXPECT_EQ(live.Count("mkdir"), 3);
  EXPECT_EQ(live.Count("login", "OK"), 3);
}

TEST_F(Remote, ThreadsThatMeetAnExpiredSessionTogetherCauseOneLogin) {
  ASSERT_EQ(live.Login(), 0);
  live.AdvanceClock(3600);
  live.ClearLog();
  std::vector<std::thread> threads;
  std::atomic<int> nFailures{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      uint64_t nTotal = 0;
      if (HttpVesmoGetDiskInfo(nullptr, &nTotal, nullptr, nullptr) != 0) ++nFailures;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(nFailures, 0);
  EXPECT_EQ(live.Count("login"), 1);

}

TEST_F(Remote, EveryCommandSendsItsQuery) {
  ASSERT_EQ(live.Login(), 0);
  std::filesystem::create_directories(live.RootFile("Docs/sub"));
  WriteFileText(live.RootFile("Docs/a b.txt"), "0123456789");
  live.ClearLog();

  uint32_t nRead = 0, nWrite = 0, nCount = 0;
  HTFItem item;
  std::vector<HTFItem> list;
  std::vector<char> bytes;
  bool bChildren = false;
  ASSERT_EQ(HttpVesmoListDir("\\Docs", &list), 0);
  EXPECT_EQ(list.size(), 2u);
  ASSERT_EQ(HttpVesmoOpenExistFile("\\Docs\\a b.txt", 0, &nRead, &item), 0);
  EXPECT_EQ(item.nSize, 10u);
  ASSERT_EQ(HttpVesmoReadFile(nRead, 2, 65536, &bytes, &nCount), 0);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "23456789");
  EXPECT_EQ(nCount, 8u);
  ASSERT_EQ(HttpVesmoGetFileInfoByHandle(nRead, &item), 0);
  ASSERT_EQ(HttpVesmoCloseFile(nRead), 0);
  ASSERT_EQ(HttpVesmoOpenFileForWrite("\\Docs\\new.bin", CREATE_NEW, 0, &nWrite, &item), 0);
  EXPECT_EQ(HttpVesmoOpenFileForWrite("\\Docs\\new.bin", CREATE_NEW, 0, &nCount, &item), -80);
  uint32_t nWritten = 0;
  ASSERT_EQ(HttpVesmoWriteFile(nWrite, 0, 5, "hello", &nWritten), 0);
  EXPECT_EQ(nWritten, 5u);
  ASSERT_EQ(HttpVesmoSetEndOfFile(nWrite, 3), 0);
  ASSERT_EQ(HttpVesmoCloseFile(nWrite), 0);
  EXPECT_EQ(ReadFileText(live.RootFile("Docs/new.bin")), "hel");
  uint32_t nRw = 0;
  ASSERT_EQ(HttpVesmoOpenFileForReadWrite("\\Docs\\new.bin", FILE_ATTRIBUTE_READONLY, &nRw, &item),
            0);
  ASSERT_EQ(HttpVesmoCloseFile(nRw), 0);
  ASSERT_EQ(HttpVesmoGetFileInfoByName("\\Docs", &item, &list, &bChildren), 0);
  EXPECT_TRUE(item.bIsDir);
  EXPECT_TRUE(bChildren);
  ASSERT_EQ(HttpVesmoMakeDir("\\Docs\\Nová složka"), 0);
  ASSERT_EQ(HttpVesmoMove("\\Docs\\new.bin", "\\Docs\\Nová složka\\moved & done.bin", 7), 0);
  ASSERT_EQ(HttpVesmoDelete("\\Docs\\Nová složka\\moved & done.bin"), 0);
  uint64_t nFree = 0, nTotal = 0, nTotalFree = 0;
  std::string szVolume;
  ASSERT_EQ(HttpVesmoGetDiskInfo(&nFree, &nTotal, &nTotalFree, &szVolume), 0);
  EXPECT_GT(nTotal, 0u);
  EXPECT_EQ(szVolume, "Vesmo");

  // What the server received, in order.
  std::vector<TrialLogRecord> log = live.Log();
  struct {
    const char* szCmd;
    std::string szObject;
    const char* szPos;
    const char* szSize;
    const char* szOutcome;
  } const expected[] = {
      {"list", "/Docs", "-", "-", "OK"},
      {"open", "/Docs/a b.txt", "-", "-", "OK"},
      {"read", std::to_string(nRead), "2", "65536", "OK"},
      {"getinfo", std::to_string(nRead), "-", "-", "OK"},
      {"close", std::to_string(nRead), "-", "-", "OK"},
      {"open", "/Docs/new.bin", "-", "-", "OK"},
      {"open", "/Docs/new.bin", "-", "-", "ERROR 80"},
      {"write", std::to_string(nWrite), "0", "5", "OK"},
      {"setendoffile", std::to_string(nWrite), "3", "-", "OK"},
      {"close", std::to_string(nWrite), "-", "-", "OK"},
      {"open", "/Docs/new.bin", "-", "-", "OK"},
      {"close", std::to_string(nRw), "-", "-", "OK"},
      {"getinfo", "/Docs", "-", "-", "OK"},
      {"mkdir", "/Docs/Nová složka", "-", "-", "OK"},
      {"move", "/Docs/new.bin -> /Docs/Nová složka/moved & done.bin", "-", "-", "OK"},
      {"delete", "/Docs/Nová složka/moved & done.bin", "-", "-", "OK"},
      {"diskinfo", "-", "-", "-", "OK"},
  };
  ASSERT_EQ(log.size(), std::size(expected));
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].szCmd, expected[i].szCmd) << i;
    EXPECT_EQ(log[i].szObject, expected[i].szObject) << i;
    EXPECT_EQ(log[i].szPos, expected[i].szPos) << i;
    EXPECT_EQ(log[i].szSize, expected[i].szSize) << i;
    EXPECT_EQ(log[i].szOutcome, expected[i].szOutcome) << i;
  }
  EXPECT_EQ(g_VesmoSession.nMaxHandle, std::max({nRead, nWrite, nRw}));
}

TEST_F(Remote, QueriesAndPathsThatCannotBeSentAreRefusedBeforeSending) {
  ASSERT_EQ(live.Login(), 0);
  live.ClearLog();
  std::vector<HTFItem> list;
  EXPECT_EQ(HttpVesmoListDir("", &list), -123);
  EXPECT_EQ(HttpVesmoMakeDir("\\" + std::string(800, '%')), -123);  // 2400 escaped bytes
  EXPECT_EQ(HttpVesmoDelete("\\bad\xFF"), -123);
  EXPECT_TRUE(live.Log().empty());
}

TEST(RemoteFailures, WrongFolderPrefixAndServerDown) {
  LiveServer live([](TrialServerOptions* a_pOptions) { a_pOptions->szPrefix = "vesmo/api"; });
  // The script is not where the address without the folder points.
  EXPECT_EQ(live.Login(), -1);
  std::vector<TrialLogRecord> log = live.Log();
  EXPECT_EQ(log.size(), 6u);  // cookie and login, three times
  for (const TrialLogRecord& record : log) EXPECT_EQ(record.szOutcome, "HTTP404");
  g_VesmoSession.szServerPath = "vesmo/api";
  EXPECT_EQ(HttpVesmoLogin(0), 1);

  g_VesmoSession.szServer = "127.0.0.1:1";  // nothing listens there
  PublishServerAddress();
  std::vector<HTFItem> list;
  int nCode = HttpVesmoListDir("\\", &list);
  EXPECT_LE(nCode, -12000);
  EXPECT_EQ(nCode, -12029);
}

TEST(RemoteFailures, AnswersThatMakeNoSense) {
  struct {
    std::string szAnswer;
    int nRead;   // result of a read exchange
    int nWrite;  // result of a write exchange
  } const cases[] = {
      {CannedOkAnswer("512\n"), 0, 0},
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", -403, -403},
      {"HTTP/1.1 200 OK\r\nX-Vesmo-Response: OK\r\nContent-Length: 0\r\n\r\n", -13, -13},
      {"HTTP/1.1 200 OK\r\nX-Vesmo-Response: ERROR 17 disk on fire\r\nX-Vesmo-Session: s\r\n"
       "Content-Length: 0\r\n\r\n",
       -17, -17},
      {CannedOkAnswer("no number\n"), 0, -13},
      {CannedOkAnswer("", "X-Padding: " + std::string(9000, 'p') + "\r\n"), -122, -122},
  };
  for (const auto& c : cases) {
    CannedServer server(c.szAnswer);
    g_VesmoSession.szServer = "127.0.0.1:" + std::to_string(server.Port());
    g_VesmoSession.szServerPath.clear();
    g_VesmoSession.bIsHttps = 0;
    PublishServerAddress();
    g_VesmoSession.pfnRelogin = nullptr;
    std::string szText;
    EXPECT_EQ(InetSendRequestAndReadData("connect.php?cmd=list", nullptr, &szText, nullptr,
                                         nullptr),
              c.nRead)
        << c.szAnswer.substr(0, 40);
    int32_t nWritten = -1;
    std::string szBlock(1000, 'x');
    EXPECT_EQ(InetSendRequestAndWriteData("connect.php?cmd=write", nullptr, szBlock.data(), 1000,
                                          &nWritten),
              c.nWrite)
        << c.szAnswer.substr(0, 40);
    if (c.nWrite == 0) {
      EXPECT_EQ(nWritten, 512);  // handed back as the server said
    }
  }
}

// HTTPS through a certificate authority made here: a certificate for another
// host name is accepted, one from an authority nobody trusts is refused.
TEST(RemoteTls, CertificateChecks) {
  TempDir pki;
  auto openssl = [&](std::vector<std::string> a_args) {
    a_args.insert(a_args.begin(), "/usr/bin/openssl");
    ProcessResult r = RunProcess(a_args);
    ASSERT_EQ(r.nExitCode, 0) << r.szStderr;
  };
  openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test CA",
           "-keyout", pki.Sub("ca.key"), "-out", pki.Sub("ca.pem")});
  openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=not-this-host.example",
           "-keyout", pki.Sub("server.key"), "-out", pki.Sub("server.csr")});
  openssl({"x509", "-req", "-in", pki.Sub("server.csr"), "-CA", pki.Sub("ca.pem"), "-CAkey",
           pki.Sub("ca.key"), "-CAcreateserial", "-days", "2", "-out", pki.Sub("server.pem")});
  static std::string s_szCert, s_szKey;
  s_szCert = pki.Sub("server.pem");
  s_szKey = pki.Sub("server.key");
  LiveServer live([](TrialServerOptions* a_pOptions) {
    a_pOptions->szTlsCert = s_szCert;
    a_pOptions->szTlsKey = s_szKey;
  });

  // CURL_CA_BUNDLE names the authority the user trusts (before SSL_CERT_FILE).
  ::setenv("CURL_CA_BUNDLE", pki.Sub("ca.pem").c_str(), 1);
  EXPECT_EQ(live.Login("alice", "wonder land", 1), 0);
  InetResetConnections();

  openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
           "/CN=Other CA", "-keyout", pki.Sub("other.key"), "-out", pki.Sub("other.pem")});
  ::setenv("CURL_CA_BUNDLE", pki.Sub("other.pem").c_str(), 1);
  std::vector<HTFItem> list;
  EXPECT_EQ(HttpVesmoListDir("\\", &list), -12045);
  ::unsetenv("CURL_CA_BUNDLE");
}

}  // namespace
