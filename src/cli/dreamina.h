// Services around the Dreamina client: finding it, its version, removing it,
// staging reference media for it, and its download folder with a guarded
// way to read results back.
//
// Threads: the command bodies run on the UI thread; only the uninstall takes
// the client's run lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/host.h"
#include "base/result.h"

namespace orva::cli {

inline constexpr const char kDreaminaNotFound[] = "未找到 dreamina 可执行文件，请先点「安装」按官方脚本安装即梦 CLI";

// The first existing regular file of: `exe_path` (trimmed), the resource
// folder's runtimes/dreamina/dreamina, the same under the executable's
// folder, dreamina beside the executable, ~/bin/dreamina.
std::optional<std::string> FindDreaminaExe(const std::optional<std::string>& exe_path,
                                             const ipc::AppHandle& app);

// ~/.dreamina_cli (the profile folder's), where the client keeps its login
// and version.json; none without a profile folder.
std::optional<std::filesystem::path> DreaminaDataDir();

// The local data folder's sub-folders of the client.
std::filesystem::path DreaminaRuntimeDir(const ipc::AppHandle& app);

// `FindDreaminaExe`, then a PATH search; failure: kDreaminaNotFound.
Result<std::string> ResolveDreamina(const std::optional<std::string>& exe_path, const ipc::AppHandle& app);

// The text of version.json in the data folder; empty when anything fails.
std::string DreaminaLocalVersion();

// Removes the executable and the data folder under the run lock; answers the
// report of what was removed.
Result<std::string> UninstallDreamina(const std::optional<std::string>& exe_path, const ipc::AppHandle& app);

// The extension of a staged reference file for its first bytes.
std::string StagedRefExtension(std::string_view bytes, std::string_view media_kind);
std::string ClassifyAudioExt(std::string_view bytes);

// Writes the decoded bytes once as ref_<sha256>.<ext> in dreamina_refs and
// answers the file's path.
Result<std::string> StageDreaminaRef(const ipc::AppHandle& app, const std::string& base64,
                                     const std::optional<std::string>& media_kind);

// Creates dreamina_artifacts, prunes it and answers its path.
Result<std::string> EnsureDreaminaArtifactDir(const ipc::AppHandle& app);

// The media file at `path` as standard base64, only inside the local data
// folder, the client's data folder or the temporary folder.
Result<std::string> ReadDreaminaArtifactBase64(const ipc::AppHandle& app, const std::string& path);

// Removes the regular files of `dir` (not its sub-folders) modified more than
// seven days before `now`. Never fails.
void PruneOldFiles(const std::filesystem::path& dir,
                     std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

}  // namespace orva::cli
