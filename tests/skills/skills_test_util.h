// Fixtures of the skills tests: scoped folders, files, and hostcall runs with
// a temporary HOME so that nothing outside the test folder is touched.
#pragma once

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace orva::skills::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orva-skills-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void Write(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs build/hostcall with `exe` as data root and HOME=`home` (XDG data
// home unset, so the per-user folder is under `home` as well). `env` adds
// assignments such as "USERPROFILE=x". Answers "OK ..." or "ERR ...".
inline std::string Hostcall(const std::filesystem::path& exe, const std::filesystem::path& home,
                            const std::string& command, const std::string& args_json,
                            const std::string& env = "") {
  const std::string line = "env -u XDG_DATA_HOME -u USERPROFILE HOME=" + Quote(home.string()) + " " +
                           env + " " + std::string(ORVA_BUILD_DIR) + "/hostcall --exe-dir " +
                           Quote(exe.string()) + " --resource-dir " + Quote(exe.string()) + " " +
                           command + " " + Quote(args_json) + " 2>/dev/null";
  FILE* p = popen(line.c_str(), "r");
  if (!p) return "<popen failed>";
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace orva::skills::testing
