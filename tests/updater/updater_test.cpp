// The application updater against archives and signatures made at test time
// (tar through python, signatures by the minisign tool) and a local HTTPS
// folder whose CA is made here.
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <string>

#include "base/json.h"
#include "net/http_client.h"
#include "support/files.h"
#include "support/https_fake.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orva::testing::ReadFile;
using orva::testing::RunShell;
using orva::testing::ShellQuote;
using orva::testing::TempDir;
using orva::testing::WriteFile;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// Every regular file under `dir` with its contents, as one comparable text.
std::string Snapshot(const fs::path& dir) {
  std::string out;
  std::vector<std::string> lines;
  // Folder iteration has no fixed order, so the lines are sorted before they are joined; without
  // that, two snapshots of the same tree could differ.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    // Links are tested first because is_regular_file follows them: a link to a file would
    // otherwise be listed as a copy of its target, and a swapped link would go unseen.
    if (e.is_symlink()) lines.push_back(rel + " -> " + fs::read_symlink(e.path()).string());
    else if (e.is_regular_file()) lines.push_back(rel + " = " + ReadFile(e.path()));
    else lines.push_back(rel + "/");
  }
  std::sort(lines.begin(), lines.end());
  for (auto& l : lines) out += l + "\n";
  return out;
}

// Builds a tar.gz at `out`; each member is "name=text", "name->target" (a
// symbolic link) or "name|fifo".
void MakeArchive(const fs::path& out, const std::vector<std::string>& members) {
  std::string listing;
  for (const auto& m : members) listing += m + "\n";
  // The members go to python through a file with one member per line, so a member's text cannot
  // hold a line break.
  WriteFile(out.string() + ".members", listing);
  // The arrow is looked for before the equals sign, so a text that contains "->" would become a
  // link. TarInfo takes names as given, which lets "../x" and absolute paths into the archive.
  // "|fifo" is five characters long, hence the cut of line[:-5].
  const char* script = R"PY(
import io, sys, tarfile
members, out = sys.argv[1], sys.argv[2]
with tarfile.open(out, "w:gz") as t:
    for line in open(members, encoding="utf-8").read().splitlines():
        if "->" in line:
            name, target = line.split("->", 1)
            i = tarfile.TarInfo(name); i.type = tarfile.SYMTYPE; i.linkname = target; t.addfile(i)
        elif line.endswith("|fifo"):
            i = tarfile.TarInfo(line[:-5]); i.type = tarfile.FIFOTYPE; t.addfile(i)
        else:
            name, text = line.split("=", 1)
            data = text.encode()
            i = tarfile.TarInfo(name); i.size = len(data); i.mode = 0o755; t.addfile(i, io.BytesIO(data))
)PY";
  int st = 0;
  RunShell("python3 -c " + ShellQuote(script) + " " + Q(out.string() + ".members") + " " + Q(out), &st);
  // ASSERT in a helper returns from the helper only; the calling test is marked failed but runs
  // on.
  ASSERT_EQ(st, 0);
}

// One key pair, made once in dir_, serves the whole suite, while each test gets its own work_
// folder. Archives signed in different tests therefore verify against the same pubkey_.
class Updater : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    int st = 0;
    // -W leaves the secret key without a password, so neither this step nor Sign stops at a
    // prompt.
    RunShell("cd " + Q(dir_->path()) + " && minisign -G -W -p up.pub -s up.key >/dev/null", &st);
    ASSERT_EQ(st, 0);
    // The updater takes the key as base64 of the whole public key file; -w0 keeps it on one line.
    pubkey_ = RunShell("base64 -w0 " + Q(dir_->path() / "up.pub"));
  }
  static void TearDownTestSuite() { delete dir_; }

  // Signs `file`; answers the signature file's text.
  static std::string Sign(const fs::path& file) {
    // The signature covers the file's bytes as they are now, so the archive must be complete
    // before this is called and signed again after a change.
    int st = 0;
    RunShell("minisign -S -s " + Q(dir_->path() / "up.key") + " -m " + Q(file) + " -x " + Q(file.string() + ".sig") +
                 " >/dev/null",
             &st);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(st, 0);
    return ReadFile(file.string() + ".sig");
  }

  // The setting outlives a test, so it is cleared before each one; a test that stopped early could
  // otherwise make the next install fail.
  void SetUp() override { orva::updater::TEST_FailSwapRenameAt(0); }

  TempDir work_;
  static TempDir* dir_;
  static std::string pubkey_;
};

TempDir* Updater::dir_ = nullptr;
std::string Updater::pubkey_;

TEST(UpdaterDocument, ParsesGoodAndRejectsBad) {
  // The doubled backslashes leave \n escapes in the JSON text, which the parser turns into line
  // breaks. Real line breaks inside a JSON string would be invalid.
  const std::string sig = "untrusted comment: x\\nRWQ\\ntrusted comment: y\\nAAA\\n";
  struct Case {
    std::string doc;
    std::string error_part;  // empty: accepted
  } cases[] = {
      {R"({"version":"9.9.9","notes":"n","pub_date":"d","linux-x86_64":{"url":"https://h/a.tar.gz","signature":")" + sig + R"("}})", ""},
      {R"({"version":"9.9.9","windows-x86_64":{"url":"https://h/a","signature":"s"}})", "linux-x86_64"},
      {R"({"version":"9.9.9","linux-x86_64":{"url":"http://h/a.tar.gz","signature":"s"}})", "https"},
      {R"({"version":"9.9.9","linux-x86_64":{"url":"https://h/a.tar.gz"}})", "signature"},
      {R"({"version":"nine","linux-x86_64":{"url":"https://h/a","signature":"s"}})", "version"},
      {R"([1,2])", "JSON"},
      {"{not json", "JSON"},
  };
  // A refused document must name its cause: the absent platform, the scheme, the missing field or
  // the bad version. "[1,2]" parses but is no object, and it gets the JSON error just as broken
  // text does.
  for (const auto& c : cases) {
    auto r = orva::updater::ParseUpdateDocument(c.doc);
    if (c.error_part.empty()) {
      ASSERT_TRUE(r.ok()) << c.doc << ": " << r.error();
      EXPECT_EQ(r->version, "9.9.9");
      EXPECT_EQ(r->url, "https://h/a.tar.gz");
      EXPECT_EQ(r->notes, "n");
    } else {
      ASSERT_FALSE(r.ok()) << c.doc;
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
  }
}

TEST(UpdaterVersions, ComparesDottedNumbers) {
  // Parts compare as numbers, so 1.10.0 is above 1.9.9 although the text sorts the other way.
  // Missing parts count as zero and a leading v is skipped, which makes v1.2 equal to 1.2.0. A
  // suffix such as -beta does not change the order.
  struct Case {
    const char *a, *b;
    int order;
  } cases[] = {{"9.9.9", "1.1.97", 1}, {"1.1.97", "1.1.97", 0}, {"v1.2", "1.2.0", 0},   {"1.10.0", "1.9.9", 1},
               {"1.1.9", "1.1.10", -1}, {"2", "10", -1},          {"1.2.3-beta", "1.2.3", 0}};
  for (const auto& c : cases) {
    auto r = orva::updater::CompareVersions(c.a, c.b);
    ASSERT_TRUE(r.has_value()) << c.a << " vs " << c.b;
    EXPECT_EQ(*r, c.order) << c.a << " vs " << c.b;
  }
  // A part that is no number, or an empty version, gives no answer at all instead of counting as
  // older or newer.
  EXPECT_FALSE(orva::updater::CompareVersions("1.x", "1.0").has_value());
  EXPECT_FALSE(orva::updater::CompareVersions("", "1.0").has_value());
}

TEST_F(Updater, SignatureGoodAndTampered) {
  fs::path a = work_ / "a.tar.gz";
  MakeArchive(a, {"orva=new program"});
  std::string sig = Sign(a);
  EXPECT_TRUE(orva::updater::VerifyUpdateFile(a, pubkey_, sig).ok());
  std::string bytes = ReadFile(a);
  // One flipped bit keeps the length, so a size comparison could not notice the change.
  bytes[bytes.size() / 2] ^= 0x01;
  WriteFile(a, bytes);
  auto r = orva::updater::VerifyUpdateFile(a, pubkey_, sig);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), orva::updater::kSignatureFailed);
  // A tampered archive is never unpacked.
  fs::create_directories(work_ / "prog");
  WriteFile(work_ / "prog" / "orva", "old program");
  auto inst = orva::updater::InstallUpdateArchive(a, pubkey_, sig, work_ / "prog");
  ASSERT_FALSE(inst.ok());
  EXPECT_EQ(inst.error(), orva::updater::kSignatureFailed);
  // The snapshot lists folders too, so this also shows that no staging or backup folder was left
  // in the program folder.
  EXPECT_EQ(Snapshot(work_ / "prog"), "orva = old program\n");
}

TEST_F(Updater, UnsafeArchivesAreRefusedWithNothingWritten) {
  // Each set breaks one rule, and the first six also hold a valid orva, so the second member must
  // be what gets them refused. The link case counts steps: from lib, one ".." reaches the
  // archive's top and the second leaves it.
  const std::vector<std::vector<std::string>> bad = {
      {"orva=x", "../x=escape"},
      {"orva=x", "/tmp/orva-updater-abs=escape"},
      {"orva=x", "lib/link->../../outside"},
      {"orva=x", "abs->/etc/passwd"},
      {"orva=x", "pipe|fifo"},
      {"orva=x", "UserData/config/config.json=overwritten"},
      {"other=no program at the top"},
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    fs::path a = work_ / ("bad" + std::to_string(i) + ".tar.gz");
    MakeArchive(a, bad[i]);
    fs::path staging = work_ / ("staging" + std::to_string(i));
    auto r = orva::updater::UnpackUpdate(a, staging);
    EXPECT_FALSE(r.ok()) << i;
    // The valid orva member comes first in the list, yet a later bad member must leave no staging
    // folder behind.
    EXPECT_FALSE(fs::exists(staging)) << i;
  }
  // Unpacked from staging0, "../x" would have landed here.
  EXPECT_FALSE(fs::exists(work_ / "x"));
  EXPECT_FALSE(fs::exists("/tmp/orva-updater-abs"));
}

TEST_F(Updater, InstallsAndFailedSwapRestoresOldFiles) {
  fs::path a = work_ / "u.tar.gz";
  // This link stays inside: from lib one step up to the top, then down into resources. It differs
  // from the refused "../../outside" by a single step.
  MakeArchive(a, {"orva=new program", "resources/web.txt=new web", "lib/link->../resources/web.txt"});
  std::string sig = Sign(a);
  fs::path prog = work_ / "prog";
  fs::create_directories(prog / "resources");
  WriteFile(prog / "orva", "old program");
  WriteFile(prog / "resources" / "web.txt", "old web");
  WriteFile(prog / "keep.txt", "user file");
  const std::string before = Snapshot(prog);

  // The number picks the rename that fails. At 2 the swap has already begun, so the old files are
  // complete again only if the earlier step is undone.
  orva::updater::TEST_FailSwapRenameAt(2);
  auto failed = orva::updater::InstallUpdateArchive(a, pubkey_, sig, prog);
  ASSERT_FALSE(failed.ok());
  // rfind from position 0 finds the text only at the start, so details may follow the fixed
  // message.
  EXPECT_EQ(failed.error().rfind(orva::updater::kProgramFolderUnwritable, 0), 0u) << failed.error();
  // A failed install may leave its backup folder, which is not part of the comparison. A leftover
  // staging folder would still show up in the snapshot.
  fs::remove_all(prog / orva::updater::kBackupFolder);
  EXPECT_EQ(Snapshot(prog), before);

  orva::updater::TEST_FailSwapRenameAt(0);
  // The same archive and folder are used again, so whatever the failed try left must not block the
  // next one.
  auto done = orva::updater::InstallUpdateArchive(a, pubkey_, sig, prog);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(ReadFile(prog / "orva"), "new program");
  // Reading through the link proves that it was installed as a link that resolves at its final
  // place.
  EXPECT_EQ(ReadFile(prog / "lib" / "link"), "new web");
  EXPECT_EQ(ReadFile(prog / "keep.txt"), "user file");
  EXPECT_EQ(ReadFile(prog / orva::updater::kBackupFolder / "orva"), "old program");
  EXPECT_FALSE(fs::exists(prog / orva::updater::kStagingFolder));
}

TEST_F(Updater, ChecksAndDownloadsOverHttps) {
  TempDir site;
  ASSERT_EQ(orva::testing::MakeTestCertificates(site.path(), "orva-updater-test-ca"), 0);
  fs::create_directories(site / "www");
  orva::testing::HttpsFake server;
  const int port = server.Start(site / "www", site / "srv.pem", site / "srv.key", {"--folder", "/"});
  ASSERT_NE(port, 0);
  // This must come before the first request: the server's certificate comes from a CA made for
  // this test, which the system does not know.
  orva::net::TEST_TrustCaFile((site / "ca.pem").string());
  const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/";

  fs::path a = site / "www" / "u.tar.gz";
  MakeArchive(a, {"orva=new program"});
  orva::Json doc = {{"version", "9.9.9"},
                    {"notes", "fixes"},
                    {"linux-x86_64", {{"url", base + "u.tar.gz"}, {"signature", Sign(a)}}}};
  WriteFile(site / "www" / "latest.json", doc.dump());
  WriteFile(site / "www" / "big.json", std::string(orva::updater::kUpdateDocumentLimit + 10, ' '));

  // There are three outcomes to tell apart: an error, success with a newer version, and success
  // with an empty optional when nothing newer exists.
  auto newer = orva::updater::CheckForUpdate(base + "latest.json", "1.1.97");
  ASSERT_TRUE(newer.ok()) << newer.error();
  ASSERT_TRUE(newer->has_value());
  EXPECT_EQ((*newer)->version, "9.9.9");
  auto same = orva::updater::CheckForUpdate(base + "latest.json", "9.9.9");
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->has_value());
  EXPECT_FALSE(orva::updater::CheckForUpdate(base + "big.json", "1.0").ok());
  EXPECT_FALSE(orva::updater::CheckForUpdate("http://127.0.0.1:1/latest.json", "1.0").ok());

  std::optional<uint64_t> length;
  size_t sum = 0;
  bool finished = false;
  // The second callback gets the size of each piece and not a running total, so the test adds the
  // pieces up itself.
  orva::updater::DownloadEvents events{[&](std::optional<uint64_t> l) { length = l; },
                                   [&](size_t n) { sum += n; }, [&] { finished = true; }};
  fs::path got = work_ / "dl" / "u.tar.gz";
  auto r = orva::updater::DownloadArchive((*newer)->url, got, events);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(finished);
  EXPECT_EQ(sum, fs::file_size(a));
  EXPECT_EQ(ReadFile(got), ReadFile(a));
  // A server may send no length, so the value is checked only when it was given.
  if (length) {
    EXPECT_EQ(*length, fs::file_size(a));
  }
  // Over the size cap: refused, and no partial file stays.
  auto capped = orva::updater::DownloadArchive((*newer)->url, got, {}, 10);
  EXPECT_FALSE(capped.ok());
  // The first download put the full archive at this same path, so the refusal must not leave that
  // older file there either.
  EXPECT_FALSE(fs::exists(got));
  orva::net::TEST_TrustCaFile("");
}

}  // namespace
