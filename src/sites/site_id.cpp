/*
 * Checks a site id in a fixed order of length, first character, other characters and device names,
 * with a lowering step in front for callers that accept capitals.
 */
#include "sites/site_id.h"
#include "base/text.h"

namespace orva::sites {

namespace {
constexpr char kIdLength[] = "API 站点 ID 长度必须为 2 到 64 个 ASCII 字符";
constexpr char kIdFirst[] = "API 站点 ID 必须以小写 ASCII 字母开头";
constexpr char kIdChars[] = "API 站点 ID 只能包含小写 ASCII 字母、数字和连字符";
constexpr char kIdDevice[] = "API 站点 ID 不能是系统保留的设备名";

// Names the Windows file system reserves for devices: a site's files named
// after its id could not be made there.
bool IsDeviceName(std::string_view id) {
  for (std::string_view d : {"con", "nul", "aux", "prn"}) {
    if (id == d) return true;
  }
  // The length test limits this to a single digit: "com1" is reserved, while "com0" and "com10"
  // are not.
  return id.size() == 4 && (id.substr(0, 3) == "com" || id.substr(0, 3) == "lpt") && id[3] >= '1' && id[3] <= '9';
}

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
}  // namespace

Status ValidateSiteId(std::string_view id) {
  // Runs first so that id[0] exists in the next test.
  if (id.size() < 2 || id.size() > 64) return Err(kIdLength);
  if (!IsLower(id[0])) return Err(kIdFirst);
  for (char c : id) {
    if (!IsLower(c) && !(c >= '0' && c <= '9') && c != '-') return Err(kIdChars);
  }
  if (IsDeviceName(id)) return Err(kIdDevice);
  return Ok();
}

Result<std::string> NormalizeSiteId(std::string_view id) {
  std::string lowered = base::LowerAscii(id);
  // Checks the lowered text, so "CON" is refused just like "con".
  if (auto st = ValidateSiteId(lowered); !st) return st.take_error();
  return lowered;
}

}  // namespace orva::sites
