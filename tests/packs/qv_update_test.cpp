// QV update check and install through the real commands, against a local
// HTTPS fake of the update service (a CA made here, trusted through the
// HTTP layer's test-only setting) serving packs signed with the build's keys.
#include "packs/qv_update.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "net/http_client.h"
#include "packs/pack_test_support.h"
#include "support/command_runner.h"
#include "support/https_fake.h"

namespace {

namespace fs = std::filesystem;
using orva::packs::HotUpdateManifest;
using orva::Json;
using orva::Status;
using namespace orva::packs;
using orva::packs::testing::ProgramKeys;
using orva::packs::testing::QvPack;
using orva::packs::testing::ReadBytes;
using orva::packs::testing::TempDir;
using orva::packs::testing::WriteBytes;

// Returns the digest as lower-case hex. The buffer holds two characters per byte plus the
// terminator: 32 bytes need 65.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[sizeof d * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, d, sizeof d);
  return hex;
}

// The fake update service, shared by the suite.
class QvUpdate : public ::testing::Test {
 protected:
  // The order matters: the certificates must exist before the server loads them, and the port is
  // known only once it has started. Trusting the test CA is what lets the real HTTP client accept
  // the server.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const fs::path& d = dir_->path();
    fs::create_directories(d / "www");
    ASSERT_EQ(orva::testing::MakeTestCertificates(d, "orva-qv-test-ca"), 0);
    const int port = server_.Start(d / "www", d / "srv.pem", d / "srv.key");
    ASSERT_NE(port, 0) << "server did not start";
    base_ = "https://127.0.0.1:" + std::to_string(port);
    orva::net::TEST_TrustCaFile((d / "ca.pem").string());
  }
  // Undoes the process-wide trust setting, then stops the server before deleting the folder it
  // serves from.
  static void TearDownTestSuite() {
    orva::net::TEST_TrustCaFile("");
    server_.Stop();
    delete dir_;
  }

  // Every test starts from a fresh installation whose only pack is base 1.2.0, so expected
  // versions are relative to that. The pack is signed with the program's keys because the commands
  // open packs with their own keys, not with ones a test passes in.
  void SetUp() override {
    keys_ = ProgramKeys("qv");
    WriteBytes(app_dir_.path() / "resources" / "core.base.dat", QvPack("1.2.0", keys_));
    fs::create_directories(app_dir_.path() / "ProtectedData");
    orva::ipc::AppHandle app;
    app.exe_dir = app_dir_.path();
    app.resource_dir = app_dir_.path();
    app.app_data_dir = app_dir_.path() / "data";
    commands_ = std::make_unique<orva::testing::CommandRunner>(app);
    // The web folder is shared by the suite, so file names start with the test's name to keep
    // tests from overwriting each other.
    prefix_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  static fs::path www() { return dir_->path() / "www"; }
  // Reads the server's log afresh at each call. Tests compare the count before and after a command
  // to prove that it sent nothing.
  static std::vector<std::string> Requests() {
    std::vector<std::string> out;
    std::istringstream s(ReadBytes(www() / "requests.log"));
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
  }
  // Publishes a pack file and a manifest naming it; answers the manifest.
  Json Publish(const std::string& version, const std::string& pack, const std::string& route = "files",
               const std::string& min_app = "1.0.0") {
    // The name depends on the test and the version only, so publishing a version twice in one test
    // replaces the earlier pack file.
    const std::string name = prefix_ + "-" + version + ".dat";
    WriteBytes(www() / name, pack);
    // The digest is computed from the real bytes, so a test that wants a mismatch edits the
    // returned copy. The notes field is extra and must not show up in what the commands answer.
    Json m = {{"id", "QV"},
              {"version", version},
              {"minAppVersion", min_app},
              {"url", base_ + "/" + route + "/" + name},
              {"sha256", Sha256Hex(pack)},
              {"releasedAt", "2026-12-01"},
              {"notes", "not kept"}};
    WriteBytes(www() / (prefix_ + "-manifest.json"), m.dump());
    return m;
  }
  // The manifest is served through the plain files route even when its pack uses another one, such
  // as "hold".
  std::string ManifestUrl() const { return base_ + "/files/" + prefix_ + "-manifest.json"; }
  std::string Run(const std::string& cmd, const Json& args) { return commands_->Text(cmd, args); }
  // Describes the three slot files as one string, with the digest of each or "-" when absent.
  // Comparing two such strings shows whether an install touched any of them.
  std::string SlotsSnapshot() const {
    std::string out;
    for (const char* f : {"core.current.dat", "core.backup.dat", "core.download"}) {
      const fs::path p = app_dir_.path() / "ProtectedData" / f;
      out += std::string(f) + "=" + (fs::exists(p) ? Sha256Hex(ReadBytes(p)) : "-") + ";";
    }
    return out;
  }
  // Gives the manifest as a command should echo it, without the field it does not know.
  static Json ManifestWithoutExtras(Json m) {
    m.erase("notes");
    return m;
  }

  static TempDir* dir_;
  static orva::testing::HttpsFake server_;
  static std::string base_;
  TempDir app_dir_;
  PackSigningKeys keys_;
  std::unique_ptr<orva::testing::CommandRunner> commands_;
  std::string prefix_;
};
TempDir* QvUpdate::dir_ = nullptr;
orva::testing::HttpsFake QvUpdate::server_;
std::string QvUpdate::base_;

// Follows one update through check, install, reading and reload. Answers are compared as exact
// text, so field names and their order are part of what is tested.
TEST_F(QvUpdate, CheckThenInstallMakesTheNewPackActive) {
  const Json manifest = Publish("1.3.0", QvPack("1.3.0", keys_));
  const Json expected_manifest = ManifestWithoutExtras(manifest);
  EXPECT_EQ(Run("qv_check_update", {{"manifestUrl", ManifestUrl()}}),
            "OK " + Json({{"currentVersion", "1.2.0"},
                          {"latestVersion", "1.3.0"},
                          {"available", true},
                          {"compatible", true},
                          {"manifest", expected_manifest}})
                        .dump());

  EXPECT_EQ(Run("qv_install_update", {{"manifest", manifest}}),
            R"(OK {"id":"QV","displayName":"测试包","version":"1.3.0","entry":"SKILL.md","source":"current"})");
  EXPECT_EQ(Run("qv_manifest", Json::object()),
            R"(OK {"id":"QV","displayName":"测试包","version":"1.3.0","entry":"SKILL.md","source":"current"})");
  EXPECT_NE(Run("qv_read_file", {{"path", "SKILL.md"}}).find("# QV 1.3.0"), std::string::npos);
  // A completed install leaves no staged download behind.
  EXPECT_FALSE(fs::exists(app_dir_.path() / "ProtectedData" / "core.download"));

  // The same version again is no longer newer, but may be installed.
  EXPECT_NE(Run("qv_check_update", {{"manifestUrl", ManifestUrl()}}).find(R"("available":false,"compatible":true)"),
            std::string::npos);
  // A later reload picks the installed slot.
  EXPECT_NE(Run("qv_reload", Json::object()).find(R"("version":"1.3.0")"), std::string::npos);
}

// Version 1.3.0 is newer than the installed 1.2.0, yet it is not reported as available because it
// asks for app version 99.0.0. An incompatible update is thus a normal answer, not an error.
TEST_F(QvUpdate, CheckAnswersIncompatibleAndRefusesBadAddresses) {
  Json manifest = Publish("1.3.0", QvPack("1.3.0", keys_), "files", "99.0.0");
  // The release date is optional: a manifest without it is accepted and answered with null.
  manifest.erase("releasedAt");
  WriteBytes(www() / (prefix_ + "-manifest.json"), manifest.dump());
  // A scheme in capitals is still https.
  const std::string answer = Run("qv_check_update", {{"manifestUrl", "HTTPS" + ManifestUrl().substr(5)}});
  EXPECT_NE(answer.find(R"("available":false,"compatible":false)"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("releasedAt":null})"), std::string::npos) << answer;

  // Counted before the refused addresses, so the comparison below proves they were turned down
  // without contacting the server.
  const size_t before = Requests().size();
  EXPECT_EQ(Run("qv_check_update", {{"manifestUrl", "http://127.0.0.1:1/m.json"}}), "ERR QV 更新清单只允许 HTTPS");
  EXPECT_EQ(Run("qv_check_update", {{"manifestUrl", ""}}), "ERR relative URL without a base");
  EXPECT_EQ(Requests().size(), before);
  // The manifest has a size limit of its own, reported with a different message from the pack's.
  EXPECT_EQ(Run("qv_check_update", {{"manifestUrl", base_ + "/padded"}}), "ERR QV 更新清单超过大小限制");
  EXPECT_EQ(Run("qv_check_update", {{"manifestUrl", base_ + "/missing.json"}}),
            "ERR HTTP status client error (404 Not Found) for url (" + base_ + "/missing.json)");
}

// The first five rows fail while decoding: not JSON, text after the object, a repeated key, a
// wrong type, a missing digest. The others decode but break a rule on identity, version, address
// or digest, and each gets its own message.
TEST_F(QvUpdate, CheckRefusesManifestsThatAreNotExactlyRight) {
  // 64 hex digits, so rows using it unchanged fail for another reason. The last two rows spoil it:
  // one has 63 digits, the other starts with "g".
  const std::string sha(64, 'A');
  // Only the inside of an object, ending in a comma, so that each row can add its own fields and
  // the braces.
  const std::string good = R"("id":"QV","version":"1.3.0","minAppVersion":"1.0.0","url":"https://x.test/p",)";
  struct Case {
    std::string body;
    std::string answer;
  } cases[] = {
      {"not json", "error decoding response body"},
      {"{" + good + "\"sha256\":\"" + sha + "\"} trailing", "error decoding response body"},
      {"{" + good + "\"id\":\"QV\",\"sha256\":\"" + sha + "\"}", "error decoding response body"},
      {"{" + good + "\"releasedAt\":5,\"sha256\":\"" + sha + "\"}", "error decoding response body"},
      {R"({"id":"QV","version":"1.3.0","minAppVersion":"1.0.0","url":"https://x.test/p"})", "error decoding response body"},
      {R"({"id":"qv","version":"1","minAppVersion":"1","url":"https://x.test/p","sha256":")" + sha + "\"}",
       "QV 更新清单身份或版本无效"},
      {R"({"id":"QV","version":"   ","minAppVersion":"1","url":"https://x.test/p","sha256":")" + sha + "\"}",
       "QV 更新清单身份或版本无效"},
      {R"({"id":"QV","version":"1","minAppVersion":"1","url":"http://x.test/p","sha256":")" + sha + "\"}",
       "QV 更新包只允许 HTTPS 下载"},
      {R"({"id":"QV","version":"1","minAppVersion":"1","url":"https://x.test/p","sha256":")" + sha.substr(1) + "\"}",
       "QV 更新清单 SHA256 无效"},
      {R"({"id":"QV","version":"1","minAppVersion":"1","url":"https://x.test/p","sha256":"g)" + sha.substr(1) + "\"}",
       "QV 更新清单 SHA256 无效"},
  };
  for (const Case& c : cases) {
    // Each row overwrites the same manifest file, so the address stays the same throughout.
    WriteBytes(www() / (prefix_ + "-manifest.json"), c.body);
    EXPECT_EQ(Run("qv_check_update", {{"manifestUrl", ManifestUrl()}}), "ERR " + c.answer) << c.body;
  }
}

// Each step spoils one thing and must leave the slots and the active version as they were. The
// final install shows that the failures do not block a later good one.
TEST_F(QvUpdate, InstallRefusesBadDownloadsAndWritesNothing) {
  const std::string pack = QvPack("1.3.0", keys_);
  Json manifest = Publish("1.3.0", pack);
  const std::string before = SlotsSnapshot();

  Json wrong_sha = manifest;
  std::string digest = manifest["sha256"];
  // Swaps the first digit for another, so the digest stays well formed but can no longer match the
  // pack.
  digest[0] = digest[0] == '0' ? '1' : '0';
  wrong_sha["sha256"] = digest;
  EXPECT_EQ(Run("qv_install_update", {{"manifest", wrong_sha}}), "ERR QV 更新包 SHA256 校验失败");

  Json upper = manifest;
  std::string up = manifest["sha256"];
  // toupper needs a value in unsigned char range, hence the inner cast. The capital digest gets
  // past the format check, since the size limit is the error reported.
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper["sha256"] = up;
  upper["url"] = base_ + "/huge";
  EXPECT_EQ(Run("qv_install_update", {{"manifest", upper}}), "ERR QV 更新包超过大小限制");

  // Signed with other keys: the opener's own text.
  const std::string foreign = QvPack("1.3.0", GeneratePackKeys());
  // The digest matches the foreign pack, so only the signature can fail. This also replaces the
  // file that `manifest` points to, which is why the good pack is published again at the end.
  Json unsigned_manifest = Publish("1.3.0", foreign);
  EXPECT_EQ(Run("qv_install_update", {{"manifest", unsigned_manifest}}), "ERR QV 包签名无效");

  Json older = Publish("1.1.0", QvPack("1.1.0", keys_));
  EXPECT_EQ(Run("qv_install_update", {{"manifest", older}}), "ERR 拒绝安装低于当前版本的 QV 包");

  // The manifest says 1.3.0 and the signed pack says 1.3. The two are compared as text, so this is
  // refused after the download.
  Json mismatch = Publish("1.3.0", QvPack("1.3", keys_));
  EXPECT_EQ(Run("qv_install_update", {{"manifest", mismatch}}), "ERR QV 更新清单版本与包内版本不一致");

  // The manifest alone shows that the app is too old, so the refusal comes before any download and
  // the request count stays the same.
  Json too_new_app = manifest;
  too_new_app["minAppVersion"] = "99.0.0";
  const size_t requests = Requests().size();
  EXPECT_EQ(Run("qv_install_update", {{"manifest", too_new_app}}), "ERR QV 1.3.0 需要软件版本至少为 99.0.0");
  EXPECT_EQ(Requests().size(), requests);

  Json missing = manifest;
  missing["url"] = base_ + "/nothing.dat";
  EXPECT_EQ(Run("qv_install_update", {{"manifest", missing}}),
            "ERR HTTP status client error (404 Not Found) for url (" + base_ + "/nothing.dat)");

  EXPECT_EQ(SlotsSnapshot(), before);
  EXPECT_NE(Run("qv_manifest", Json::object()).find(R"("version":"1.2.0")"), std::string::npos);

  // A missing field fails while the command's arguments are decoded, before the install begins.
  // Only the start of the message is compared.
  Json no_url = manifest;
  no_url.erase("url");
  EXPECT_EQ(Run("qv_install_update", {{"manifest", no_url}}).rfind("ERR invalid args `manifest`", 0), 0u);
  // None of the failures left the install flag set.
  manifest = Publish("1.3.0", pack);
  EXPECT_NE(Run("qv_install_update", {{"manifest", manifest}}).find(R"("version":"1.3.0")"), std::string::npos);
}

// The "hold" route keeps the first download open until a release file appears, so the second call
// is certain to arrive while the first is still running.
TEST_F(QvUpdate, OneInstallAtATime) {
  const Json manifest = Publish("1.4.0", QvPack("1.4.0", keys_), "hold");
  const std::string name = prefix_ + "-1.4.0.dat";
  // std::launch::async forces a separate thread; a deferred task would not start until get() and
  // the wait below would run out.
  auto first = std::async(std::launch::async, [&] { return Run("qv_install_update", {{"manifest", manifest}}); });
  // Wait until the first install's download is held by the server.
  for (int i = 0; i < 3000 && !fs::exists(www() / (name + ".requested")); ++i) {
    // 3000 rounds of 10 ms allow about 30 seconds for the request to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(www() / (name + ".requested")));
  EXPECT_EQ(Run("qv_install_update", {{"manifest", manifest}}), "ERR QV 更新正在安装，请勿重复操作");
  // Creating this file lets the server finish the held download; get() below then waits for the
  // install to end.
  WriteBytes(www() / (name + ".release"), "");
  EXPECT_NE(first.get().find(R"("version":"1.4.0")"), std::string::npos);
  // The flag was cleared: a new install starts (and is refused only by its version).
  const Json older = Publish("1.3.0", QvPack("1.3.0", keys_));
  EXPECT_EQ(Run("qv_install_update", {{"manifest", older}}), "ERR 拒绝安装低于当前版本的 QV 包");
}

// With a limit of 6, "abcd" fits, "efg" would make 7 and is refused, and "ef" reaches exactly 6.
// The refused chunk must change neither the buffer nor the running hash, so the final digest
// equals that of "abcdef".
TEST(QvDownloadCapped, AllowsExactlyTheLimit) {
  std::string buffer;
  crypto_hash_sha256_state sha;
  crypto_hash_sha256_init(&sha);
  EXPECT_TRUE(QvDownloadCapped(&buffer, &sha, "abcd", 6).ok());
  Status over = QvDownloadCapped(&buffer, &sha, "efg", 6);
  EXPECT_EQ(over.ok() ? "" : over.error(), "QV 更新包超过大小限制");
  EXPECT_EQ(buffer, "abcd");
  EXPECT_TRUE(QvDownloadCapped(&buffer, &sha, "ef", 6).ok());
  unsigned char d[crypto_hash_sha256_BYTES], e[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&sha, d);
  crypto_hash_sha256(e, reinterpret_cast<const unsigned char*>("abcdef"), 6);
  EXPECT_EQ(std::memcmp(d, e, sizeof d), 0);
}

}  // namespace
