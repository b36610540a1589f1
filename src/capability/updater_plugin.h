// The page's updater plug-in over app/updater.h:
//
//   check {}                      -> null when no newer version, else
//                                    {version, currentVersion, notes, date}
//   download {onEvent}            -> null once the archive of the last check
//                                    is downloaded and its signature holds
//   install {}                    -> null once the downloaded archive is in place
//   download_and_install {onEvent}-> null once both are done
//
// onEvent is a channel that gets {event:"Started",data:{contentLength}},
// {event:"Progress",data:{chunkLength}} (at most every 100 ms, summed) and
// {event:"Finished"}. The endpoint and key are build settings; under
// automation ORVA_TEST_UPDATER_ENDPOINT replaces the endpoint.
//
// Threading: the rows never block; the network and file work runs on the pool.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "capability/plugin_router.h"
#include "ipc/host.h"
#include "base/json.h"
#include "ipc/reply.h"
#include "ipc/task_pool.h"

namespace orva::capability {

struct UpdaterPluginSettings {
  std::string endpoint;
  std::string pubkey;           // base64 of the minisign public-key file
  std::string current_version;  // the running program's
  std::filesystem::path exe_dir;
};

// The settings of this run: build settings, the test endpoint under automation.
UpdaterPluginSettings ConfiguredUpdaterSettings(std::string current_version, bool automation);

class UpdaterPlugin {
 public:
  UpdaterPlugin(UpdaterPluginSettings settings, ipc::TaskPool& pool);


  // The plug-in's rows; they refer to this object, which outlives them.
  std::vector<PluginRow> Rows();

  struct State;

 private:
  void Check(Respond respond);
  // download, install or both, on the offer of the last check.
  void Apply(bool download, bool install, const Json& args, std::shared_ptr<ipc::EventSink> sink,
             Respond respond);

  ipc::TaskPool& pool_;
  std::shared_ptr<State> state_;
};

}  // namespace orva::capability
