/*
 * Joins the subsystems' command rows into one vector on the first call and returns that same
 * vector from then on. Rows follow the order of the functions listed below, and a command present
 * twice is neither dropped nor reported here.
 */
#include "app/command_table.h"

#include "app/host_commands.h"
#include "files/fs_commands.h"
#include "files/fs_absolute_commands.h"
#include "files/works_commands.h"
#include "net/fetch_commands.h"
#include "net/download_search_commands.h"
#include "skills/skill_commands.h"
#include "skills/resync_command.h"
#include "packs/pack_commands.h"
#include "packs/qv_update_commands.h"
#include "sites/site_commands.h"
#include "cli/cli_commands.h"
#include "media/media_commands.h"
#include "mcp/mcp_commands.h"

namespace orva::app {

const std::vector<ipc::CommandRow>& CommandTable() {
  // Initialising a function's static is thread-safe, so racing first callers still build one
  // table.
  static const std::vector<ipc::CommandRow> table = [] {
    using Rows = const std::vector<ipc::CommandRow>& (*)();
    std::vector<ipc::CommandRow> all;
    // A subsystem's commands enter the table only if its row function is listed here.
    for (Rows rows : {
      &commands::HostCommandsRows,
      &commands::FsCommandsRows,
      &commands::FsAbsoluteCommandsRows,
      &commands::WorksCommandsRows,
      &commands::FetchCommandsRows,
      &commands::DownloadSearchCommandsRows,
      &commands::SkillCommandsRows,
      &commands::ResyncCommandRows,
      &commands::PackCommandsRows,
      &commands::QvUpdateCommandsRows,
      &commands::SiteCommandsRows,
      &commands::CliCommandsRows,
      &commands::MediaCommandsRows,
      &commands::McpCommandsRows,
         }) {
      // Rows are copied, so the table keeps its own.
      const auto& list = rows();
      all.insert(all.end(), list.begin(), list.end());
    }
    return all;
  }();
  return table;
}

}  // namespace orva::app
