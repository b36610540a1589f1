// Pack opening and text-window figures.
//
// 1. Opening a pack whose archive is about 96 MiB of documents (verify,
//    decrypt, decompress, index), against `zstd -d | tar -t` on the same
//    zstd stream in the same run.
// 2. A 16,000-character window of a 64 KiB Chinese document from an opened
//    pack, as qv_read_file cuts it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "packs/pack_store.h"
#include "packs/pack_writer.h"
#include "packs/protected_pack.h"
#include "packs/qv_store.h"
#include "packs/tar_writer.h"

using namespace orva::packs;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Needs at least one value. Five rounds give the third smallest; 2,000 samples give the one at
// index 1,000.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Text that compresses like real documents: words drawn from a small
// vocabulary of Chinese and ASCII fragments.
std::string Document(std::mt19937& rng, size_t bytes) {
  static const char* const kWords[] = {"漫剧", "分镜", "角色", "场景", "提示词", "镜头", "台词", "旁白",
                                       "构图", "光线", "资产", "审核", "the ", "shot ", "frame ", "\n",
                                       "。", "，", "## ", "- "};
  std::string s;
  // The loop stops at the first word that reaches the wanted size. The longest word has 9 bytes in
  // UTF-8, so the text ends at most 8 bytes over and the 16 spare bytes spare it a reallocation.
  s.reserve(bytes + 16);
  std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
  while (s.size() < bytes) s += kWords[pick(rng)];
  return s;
}

}  // namespace

int main() {
  // A fixed seed gives the same documents in every run with the same standard library, so figures
  // of different runs can be compared.
  std::mt19937 rng(42);
  const PackSigningKeys keys = GeneratePackKeys();
  const PackKind kind{"PVQV01", "QV"};

  TarWriter tar;
  tar.Add(kManifestName, R"({"id":"QV","displayName":"bench","version":"1.0.0","minAppVersion":"1","entry":"SKILL.md"})");
  tar.Add("SKILL.md", "# bench");
  size_t total = 0;
  // Leaves 2 MiB below the limit for what the sum does not count exactly, such as the manifest and
  // the last document, which may overshoot the target by some 73 KiB.
  const size_t kTarget = kArchiveMaxBytes - (2u << 20);
  for (int i = 0; total < kTarget; ++i) {
    // Sizes cycle in steps of 4 KiB from 48 KiB (i % 7 = 0) to 72 KiB (i % 7 = 6).
    const std::string doc = Document(rng, 48 * 1024 + (i % 7) * 4096);
    tar.Add("references/部门" + std::to_string(i % 16) + "/文档" + std::to_string(i) + ".md", doc);
    // The 1,024 bytes allow for the 512-byte tar header and the padding of the document to a full
    // 512-byte block.
    total += doc.size() + 1024;
  }
  const std::string archive = tar.Finish();
  const std::string stream = *CompressArchive(archive, 3);
  const std::string pack = SealPack(kind, stream, keys);
  std::printf("archive %.1f MiB, zstd stream %.1f MiB, pack %.1f MiB\n", archive.size() / 1048576.0,
              stream.size() / 1048576.0, pack.size() / 1048576.0);

  const std::filesystem::path tmp = std::filesystem::temp_directory_path() / "orva-packs-bench.tar.zst";
  { std::ofstream(tmp, std::ios::binary) << stream; }
  // The reference reads the stream from a file and its time includes starting the shell and both
  // tools, whereas the pack is opened from memory.
  const std::string pipeline = "zstd -dcq '" + tmp.string() + "' | tar -t > /dev/null";

  std::vector<double> open_ms, ref_ms;
  size_t files = 0;
  for (int round = 0; round < 5; ++round) {
    auto t0 = Clock::now();
    auto opened = OpenProtectedPack(kind, pack, PackKeys{keys.verify, keys.content});
    // The time is taken before the result is looked at, so checking and counting files are not
    // part of it.
    open_ms.push_back(Ms(Clock::now() - t0));
    if (!opened) {
      std::printf("open failed: %s\n", opened.error().c_str());
      return 1;
    }
    files = opened->files.size();
    t0 = Clock::now();
    if (std::system(pipeline.c_str()) != 0) std::printf("reference pipeline failed\n");
    ref_ms.push_back(Ms(Clock::now() - t0));
  }
  std::filesystem::remove(tmp);
  const double open_med = Median(open_ms), ref_med = Median(ref_ms);
  std::printf("open_protected_pack: median %.1f ms (%zu files)\n", open_med, files);
  std::printf("zstd -d | tar -t:    median %.1f ms\n", ref_med);
  std::printf("ratio: %.2fx (goal: at most 1.20x)\n", open_med / ref_med);

  // Text windows.
  ProtectedPack small;
  std::string chinese;
  while (chinese.size() < 64 * 1024) chinese += "漫剧分镜的每一页都要写清构图、人物动作与光线。\n";
  // Filled by hand, since this part measures only the cutting of the window. 937 lines of 70 bytes
  // make 65,590 bytes but 22,488 characters, so a window of 16,000 ends inside the text.
  small.files["references/文档.md"] = chinese;
  std::vector<double> window_us;
  for (int i = 0; i < 2000; ++i) {
    const auto t0 = Clock::now();
    // The requested path starts with "QV/", while the key in files does not.
    auto w = PackReadFile(small, kQvNames, "QV/references/文档.md", 0, 16'000);
    window_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!w || w->content.empty()) return 1;
  }
  std::printf("qv_read_file window of 16,000 characters from a 64 KiB file: median %.1f us (goal: at most 50 us)\n",
              Median(window_us));
  return 0;
}
