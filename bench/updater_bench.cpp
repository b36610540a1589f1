// Figures of the updater: verifying and unpacking a 100 MiB update archive
// (goal: under 2 s together). The archive holds incompressible data, so its
// size on disk is about 100 MiB; it is signed with a key made here.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "updater/updater.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A file that cannot be opened gives an empty string, not an error.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main() {
  // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters in
  // place.
  char tmpl[] = "/tmp/orva-updater-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  fs::create_directories(dir / "pkg");
  {
    // The enclosing block closes the stream, which writes out its last buffered bytes before tar
    // reads the file.
    std::ofstream out(dir / "pkg" / "orva", std::ios::binary);
    std::mt19937_64 rng(7);
    // 65,536 values of 8 bytes make one block of 512 KiB. Every block is filled anew, since a
    // repeated one could be compressed.
    std::vector<uint64_t> block(1 << 16);
    for (int i = 0; i < 200; ++i) {  // 200 × 512 KiB
      for (auto& v : block) v = rng();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  const std::string d = dir.string();
  // The steps are joined with &&, so the first failure gives a non-zero status and ends the run.
  // -W makes a key without a password, so minisign does not stop to ask for one, and -w0 keeps the
  // encoded key file on a single line.
  const std::string setup = "cd '" + d + "' && tar -czf u.tar.gz -C pkg orva && minisign -G -W -p k.pub -s k.key >/dev/null" +
                            " && minisign -S -s k.key -m u.tar.gz >/dev/null && base64 -w0 k.pub > k.b64";
  if (std::system(setup.c_str()) != 0) return 1;
  const std::string key = Slurp(dir / "k.b64");
  const std::string sig = Slurp(dir / "u.tar.gz.minisig");

  auto start = Clock::now();
  auto verified = orva::updater::VerifyUpdateFile(dir / "u.tar.gz", key, sig);
  auto mid = Clock::now();
  auto unpacked = orva::updater::UnpackUpdate(dir / "u.tar.gz", dir / "staging");
  auto end = Clock::now();
  // Both results are checked only after the last clock reading, which keeps the checks out of the
  // figures.
  if (!verified.ok() || !unpacked.ok()) return 1;
  std::printf("verify %.1f MiB archive: %.0f ms; unpack: %.0f ms; together %.0f ms (goal < 2000 ms)\n",
              static_cast<double>(fs::file_size(dir / "u.tar.gz")) / 1048576.0, Ms(mid - start), Ms(end - mid),
              Ms(end - start));
  fs::remove_all(dir);
  return 0;
}
