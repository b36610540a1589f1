/*
 * Runs update checks, downloads and installs on the task pool and answers the page from there. A
 * check stores its offer in the shared State, and Apply works on a copy of that offer, so a check
 * must come first. A download leaves a verified archive in `ready`, which an install then
 * consumes. The busy flag lets one Apply job run at a time, while ProgressSender turns download
 * callbacks into channel events.
 */
#include "capability/updater_plugin.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "files/data_dirs.h"
#include "updater/updater.h"

namespace orva::capability {
namespace {

using Clock = std::chrono::steady_clock;

// The channel named by args[key] ("__CHANNEL__:<id>"), or none.
std::optional<ipc::Channel> ChannelArg(const Json& args, const char* key, std::shared_ptr<ipc::EventSink> sink) {
  // Without a sink or a well-formed channel text the call still runs, only without events.
  auto it = args.find(key);
  if (it == args.end() || !it->is_string() || !sink) return std::nullopt;
  std::string text = it->get<std::string>();
  std::string_view prefix = ipc::kChannelPrefix;
  if (text.rfind(prefix, 0) != 0) return std::nullopt;
  try {
    // stoull throws when no digits follow the prefix or the number is too large; both count as no
    // channel.
    return ipc::Channel(std::stoull(text.substr(prefix.size())), std::move(sink));
  } catch (...) {
    return std::nullopt;
  }
}

// Channel events, with progress summed and sent at most every 100 ms.
struct ProgressSender {
  std::optional<ipc::Channel> channel;
  size_t pending = 0;
  Clock::time_point last{};

  // Sends the bytes summed since the last flush and restarts the interval; a zero sum sends
  // nothing.
  void Flush() {
    if (channel && pending > 0) channel->Send({{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
    pending = 0;
    last = Clock::now();
  }
  // The callbacks hold `this`, so the sender must stay in place until the download has returned.
  updater::DownloadEvents Events() {
    updater::DownloadEvents e;
    e.started = [this](std::optional<uint64_t> length) {
      if (channel) {
        channel->Send({{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
      }
      last = Clock::now();
    };
    e.progress = [this](size_t n) {
      pending += n;
      // Chunks of 10, 20 and 30 bytes arriving 40 ms apart after the start give one event of 60,
      // sent with the third at 120 ms.
      if (Clock::now() - last >= std::chrono::milliseconds(100)) Flush();
    };
    e.finished = [this] {
      // Sends the remainder first, so the reported chunks add up before Finished arrives.
      Flush();
      if (channel) channel->Send({{"event", "Finished"}});
    };
    return e;
  }
};

}  // namespace

// Pool jobs share ownership of this state, so it lives until the last of them ends. `mu` guards
// offered, ready and busy; the settings are filled in by the constructor before a job can exist
// and are read without it.
struct UpdaterPlugin::State {
  UpdaterPluginSettings settings;
  std::mutex mu;
  std::optional<updater::UpdateInfo> offered;      // the last check's answer
  std::optional<std::filesystem::path> ready;  // downloaded and verified
  bool busy = false;

  std::filesystem::path DownloadPath() const { return settings.exe_dir / "Cache" / "updates" / "update.tar.gz"; }

  Status Download(const updater::UpdateInfo& info, ProgressSender& progress) {
    auto file = DownloadPath();
    if (Status s = updater::DownloadArchive(info.url, file, progress.Events()); !s.ok()) return s;
    if (Status s = updater::VerifyUpdateFile(file, settings.pubkey, info.signature); !s.ok()) {
      // An archive whose signature does not hold is deleted and never recorded in `ready`.
      std::error_code ec;
      std::filesystem::remove(file, ec);
      return s;
    }
    std::lock_guard<std::mutex> lock(mu);
    ready = file;
    return Ok();
  }

  // Copies the path under the lock so that the slow install runs without it. The archive is
  // removed and `ready` cleared whether or not the install worked, so another install needs a new
  // download.
  Status Install(const updater::UpdateInfo& info) {
    std::optional<std::filesystem::path> file;
    {
      std::lock_guard<std::mutex> lock(mu);
      file = ready;
    }
    if (!file) return Err("没有已下载的更新包");
    Status s = updater::InstallUpdateArchive(*file, settings.pubkey, info.signature, settings.exe_dir);
    std::error_code ec;
    std::filesystem::remove(*file, ec);
    std::lock_guard<std::mutex> lock(mu);
    ready.reset();
    return s;
  }
};

UpdaterPluginSettings ConfiguredUpdaterSettings(std::string current_version, bool automation) {
  UpdaterPluginSettings s;
  s.endpoint = updater::BuiltInEndpoint();
  s.pubkey = updater::BuiltInPubkey();
  // An empty variable counts as not set and keeps the built-in endpoint.
  if (const char* e = std::getenv("ORVA_TEST_UPDATER_ENDPOINT"); automation && e && *e) s.endpoint = e;
  s.current_version = std::move(current_version);
  s.exe_dir = files::ExeDir().value_or(std::filesystem::path());
  return s;
}

UpdaterPlugin::UpdaterPlugin(UpdaterPluginSettings settings, ipc::TaskPool& pool)
    : pool_(pool), state_(std::make_shared<State>()) {
  state_->settings = std::move(settings);
}

void UpdaterPlugin::Check(Respond respond) {
  pool_.Submit([state = state_, respond] {
    const UpdaterPluginSettings& s = state->settings;
    if (s.endpoint.empty()) return respond(ipc::Reply::Error("未配置更新地址"));
    auto r = updater::CheckForUpdate(s.endpoint, s.current_version);
    if (!r.ok()) return respond(ipc::Reply::Error(r.error()));
    std::lock_guard<std::mutex> lock(state->mu);
    // A check that finds nothing newer clears the earlier offer, while a failed check has already
    // returned and leaves it alone.
    state->offered = *r;
    if (!r->has_value()) return respond(ipc::Reply::Null());
    const updater::UpdateInfo& info = **r;
    respond(ipc::Reply::Value({{"version", info.version},
                               {"currentVersion", s.current_version},
                               {"notes", info.notes},
                               {"date", info.pub_date}}));
  });
}

void UpdaterPlugin::Apply(bool download, bool install, const Json& args, std::shared_ptr<ipc::EventSink> sink,
                          Respond respond) {
  auto state = state_;
  std::optional<updater::UpdateInfo> offered;
  {
    std::lock_guard<std::mutex> lock(state->mu);
    if (state->busy) return respond(ipc::Reply::Error("更新正在进行中"));
    offered = state->offered;
    // Tested and set under one lock, so two quick calls cannot both start a job.
    if (offered) state->busy = true;
  }
  if (!offered) return respond(ipc::Reply::Error("请先检查更新"));
  // Read before the job is queued, because `args` refers to an object that is gone once the routed
  // call returns.
  auto channel = ChannelArg(args, "onEvent", std::move(sink));
  pool_.Submit([state, respond, channel, download, install, info = *offered] {
    ProgressSender progress{channel};
    Status s = Ok();
    if (download) s = state->Download(info, progress);
    if (s.ok() && install) s = state->Install(info);
    {
      // Cleared before the answer, so a page that calls again on hearing it is not told an update
      // is still running.
      std::lock_guard<std::mutex> lock(state->mu);
      state->busy = false;
    }
    respond(s.ok() ? ipc::Reply::Null() : ipc::Reply::Error(s.error()));
  });
}

std::vector<PluginRow> UpdaterPlugin::Rows() {
  auto apply = [this](bool download, bool install) {
    return [this, download, install](PluginCall call) {
      Apply(download, install, call.raw, std::move(call.sink), std::move(call.respond));
    };
  };
  return {
      {"check", {}, [this](PluginCall call) { Check(std::move(call.respond)); }},
      {"download", {}, apply(true, false)},
      {"install", {}, apply(false, true)},
      {"download_and_install", {}, apply(true, true)},
  };
}

}  // namespace orva::capability
