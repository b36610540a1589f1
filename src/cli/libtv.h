// Finding the LibTV client.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace orva::cli {

inline constexpr const char kLibtvNotFound[] = "未找到 libtv 可执行文件：请先在「设置中心 → CLI 配置 → LibTV」安装";

// The first hit of: `exe_path` (trimmed), LIBTV_EXE (trimmed), ~/.libtv/libtv
// (each only when it is an existing regular file), then a PATH search for
// "libtv". None when nothing is found.
std::optional<std::string> FindLibtvExe(const std::optional<std::string>& exe_path);

// `FindLibtvExe`; failure: kLibtvNotFound.
Result<std::string> ResolveLibtv(const std::optional<std::string>& exe_path);

}  // namespace orva::cli
