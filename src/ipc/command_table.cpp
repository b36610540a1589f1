// The page's native commands: one row per command, in the order of the
// contract (name, mode, argument keys in reading order with their kinds,
// handler, task-failure text of asynchronous commands).
#include "ipc/command_table.h"

#include "ipc/handlers.h"
#include "ipc/records.h"

namespace orva::ipc {

namespace c = orva::commands;
// A row with S runs its handler inside DispatchCommand, on the calling thread, and is answered
// before that call returns, so the caller waits for as long as the handler takes. If the handler
// throws, the answer is the bare what() text. The failure text in the last column is never read
// for such a row, which is why the S rows leave it out and keep the empty default.
constexpr Mode S = Mode::kSync;
// A row with A is submitted to the task pool and answered from there, so its handler must not
// count on running on the calling thread. Each A row ends with a failure text, which is put
// directly before the description of a task that threw and therefore brings its own closing colon:
// fs_read_text failing as task 7 answers "读取任务异常：task 7 (fs_read_text) ended abnormally: " and the
// what() text. Changing a row from S to A means adding this text and checking the handler for use
// off the calling thread.
constexpr Mode A = Mode::kAsync;

// To add a command, declare its handler in ipc/handlers.h and give it a row here. The name is
// matched exactly, case included, and so are the argument keys. The handler must read each key
// with the kind its row declares, because Args throws std::logic_error for an undeclared key or
// another kind. The order of the keys decides which error the page sees: if a call of fs_read_text
// lacks both "root" and "rel", the answer names only "root". Keys the page sends beyond the
// declared ones are ignored.
const std::vector<CommandRow>& CommandTable() {
  // Built on the first call, which C++ makes safe against concurrent first calls, and kept until
  // the program ends. The kind in a row settles what the page must send. For gated_fetch the keys
  // requestId, url, headers and onEvent have to be present, with an empty array for no headers,
  // while method, body, bodyText, bodyB64 and proxy may be absent or null. OptCount takes whole
  // numbers up to 64 bits, OptSmallCount up to 4294967295. A Record key needs its reader function,
  // since the conversion calls it directly.
  static const std::vector<CommandRow> table = {
      // Host commands.
      {"open_url", S, {Text("url")}, c::open_url},
      {"config_dir", S, {}, c::config_dir},
      {"state_dir", S, {}, c::state_dir},
      {"style_refs_root", S, {}, c::style_refs_root},
      // Files under a root.
      {"fs_read_text", A, {Text("root"), Text("rel")}, c::fs_read_text, "读取任务异常："},
      {"fs_read_bytes", A, {Text("root"), Text("rel")}, c::fs_read_bytes, "读取任务异常："},
      {"fs_read_bytes_raw", A, {Text("root"), Text("rel")}, c::fs_read_bytes_raw, "读取任务异常："},
      {"fs_write_text", A, {Text("root"), Text("rel"), Text("content")}, c::fs_write_text, "写入任务异常："},
      {"fs_write_bytes", A, {Text("root"), Text("rel"), ByteList("bytes")}, c::fs_write_bytes, "写入任务异常："},
      {"fs_write_text_atomic", A, {Text("root"), Text("rel"), Text("content")}, c::fs_write_text_atomic, "原子写入任务异常："},
      {"fs_write_bytes_atomic", A, {Text("root"), Text("rel"), ByteList("bytes")}, c::fs_write_bytes_atomic, "原子写入任务异常："},
      {"fs_append", A, {Text("root"), Text("rel"), Text("content")}, c::fs_append, "追加写入任务异常："},
      {"fs_delete", S, {Text("root"), Text("rel")}, c::fs_delete},
      {"fs_ensure_dir", S, {Text("root"), Text("rel")}, c::fs_ensure_dir},
      {"fs_exists", S, {Text("root"), Text("rel")}, c::fs_exists},
      {"fs_is_file", S, {Text("root"), Text("rel")}, c::fs_is_file},
      {"fs_list_dir", S, {Text("root"), Text("rel")}, c::fs_list_dir},
      {"fs_rename", S, {Text("root"), Text("fromRel"), Text("toRel")}, c::fs_rename},
      // Absolute paths, data URIs and copies.
      {"fs_read_absolute_text", A, {Text("path")}, c::fs_read_absolute_text, "读取任务异常："},
      {"fs_read_absolute_data_uri", A, {Text("path")}, c::fs_read_absolute_data_uri, "读取任务异常："},
      {"fs_write_data_uri_atomic", A, {Text("root"), Text("rel"), Text("dataUri")}, c::fs_write_data_uri_atomic, "视频落盘任务异常："},
      {"fs_copy_absolute_atomic", A, {Text("root"), Text("rel"), Text("src")}, c::fs_copy_absolute_atomic, "复制任务异常："},
      // Works on disk.
      {"archive_default_root", S, {}, c::archive_default_root},
      {"ws_default_root", S, {Text("name"), OptText("customRoot"), OptBool("create"), OptText("line")}, c::ws_default_root},
      {"ws_draft_root", S, {Text("name"), OptText("customRoot"), OptBool("create")}, c::ws_draft_root},
      {"ws_scan_projects", S, {OptText("customRoot")}, c::ws_scan_projects},
      {"ws_scan_archive_orphans", S, {OptText("customRoot")}, c::ws_scan_archive_orphans},
      {"ws_rename_work", A, {Text("oldName"), Text("newName"), OptText("customRoot"), OptText("line")}, c::ws_rename_work, "重命名任务异常："},
      {"ws_import_orphan", A, {Text("dirName"), OptText("customRoot")}, c::ws_import_orphan, "导入任务异常："},
      {"open_path", S, {Text("path")}, c::open_path},
      {"reveal_artifact", S, {Text("root"), Text("name")}, c::reveal_artifact},
      {"is_reserved_skill_name", S, {Text("name")}, c::is_reserved_skill_name},
      // Network gateway.
      {"gated_fetch", A, {Text("requestId"), Text("url"), OptText("method"), Headers("headers"), OptByteList("body"), OptText("bodyText"), OptText("bodyB64"), OptText("proxy"), ChannelArg("onEvent")}, c::gated_fetch, "网络请求任务异常："},
      {"cancel_gated_fetch", S, {Text("requestId")}, c::cancel_gated_fetch},
      {"gated_download_data_uri", A, {Text("url"), OptText("proxy"), OptText("requestId")}, c::gated_download_data_uri, "下载任务异常："},
      {"loopback_fetch", A, {Text("url"), OptText("method"), Headers("headers"), OptByteList("body")}, c::loopback_fetch, "本地请求任务异常："},
      {"web_search", A, {Text("query")}, c::web_search, "联网搜索任务异常："},
      // Skills and protected packs.
      {"skills_dir", S, {}, c::skills_dir},
      {"skill_roots", S, {Bool("includeSystem")}, c::skill_roots},
      {"preview_skill_import", S, {Text("src")}, c::preview_skill_import},
      {"import_skill_path", S, {Text("src"), OptBool("replaceExisting")}, c::import_skill_path},
      {"import_skill_dir", S, {Text("src")}, c::import_skill_dir},
      {"resync_bundled_skills", S, {}, c::resync_bundled_skills},
      {"qv_manifest", S, {}, c::qv_manifest},
      {"qv_list_dir", S, {OptText("path")}, c::qv_list_dir},
      {"qv_read_file", S, {Text("path"), OptCount("offset"), OptCount("maxChars")}, c::qv_read_file},
      {"qv_exists", S, {Text("path")}, c::qv_exists},
      {"qv_reload", S, {}, c::qv_reload},
      {"qv_check_update", A, {OptText("manifestUrl")}, c::qv_check_update, "QV 更新检查任务异常："},
      {"qv_install_update", A, {Record("manifest", ReadHotUpdateManifestArg)}, c::qv_install_update, "QV 更新安装任务异常："},
      {"velmor_manifest", S, {}, c::velmor_manifest},
      {"velmor_list_dir", S, {OptText("path")}, c::velmor_list_dir},
      {"velmor_read_file", S, {Text("path"), OptCount("offset"), OptCount("maxChars")}, c::velmor_read_file},
      {"velmor_exists", S, {Text("path")}, c::velmor_exists},
      // API sites and credential store.
      {"list_api_site_sources", S, {}, c::list_api_site_sources},
      {"install_api_site_source", S, {Text("siteId"), Text("source")}, c::install_api_site_source},
      {"delete_user_api_site", S, {Text("siteId")}, c::delete_user_api_site},
      {"read_api_site_candidate", S, {Text("path")}, c::read_api_site_candidate},
      {"export_api_site_template", S, {Text("targetPath")}, c::export_api_site_template},
      {"open_api_sites_dir", S, {}, c::open_api_sites_dir},
      {"api_site_online_manifest", A, {}, c::api_site_online_manifest, "在线 API 站点目录任务异常："},
      {"api_site_download_online", A, {Text("siteId"), Record("entry", ReadOnlineSiteEntryArg)}, c::api_site_download_online, "在线 API 站点下载任务异常："},
      {"get_api_site_secrets", S, {Text("siteId"), TextList("inputKeys")}, c::get_api_site_secrets},
      {"set_api_site_secret", S, {Text("siteId"), Text("inputKey"), Text("value")}, c::set_api_site_secret},
      {"clear_api_site_secret", S, {Text("siteId"), Text("inputKey")}, c::clear_api_site_secret},
      {"get_mcp_server_secrets", S, {Text("serverId")}, c::get_mcp_server_secrets},
      {"set_mcp_server_secrets", S, {Text("serverId"), StringMap("secrets")}, c::set_mcp_server_secrets},
      {"clear_mcp_server_secrets", S, {Text("serverId")}, c::clear_mcp_server_secrets},
      // External command-line tools.
      {"run_dreamina", A, {OptText("exePath"), TextList("args"), OptCount("timeoutMs"), OptText("runId")}, c::run_dreamina, "即梦 CLI 任务异常："},
      {"dreamina_cancel", S, {Text("runId")}, c::dreamina_cancel},
      {"dreamina_resolve", S, {OptText("exePath")}, c::dreamina_resolve},
      {"dreamina_local_version", S, {}, c::dreamina_local_version},
      {"dreamina_uninstall", S, {OptText("exePath")}, c::dreamina_uninstall},
      {"dreamina_stage_ref", S, {Text("base64"), OptText("mediaKind")}, c::dreamina_stage_ref},
      {"dreamina_ensure_artifact_dir", S, {}, c::dreamina_ensure_artifact_dir},
      {"dreamina_read_artifact_base64", S, {Text("path")}, c::dreamina_read_artifact_base64},
      {"run_libtv", A, {OptText("exePath"), TextList("args"), Text("cwd"), OptCount("timeoutMs"), OptText("runId")}, c::run_libtv, "libtv 调用线程异常："},
      {"libtv_resolve", S, {OptText("exePath")}, c::libtv_resolve},
      {"libtv_cancel", S, {Text("runId")}, c::libtv_cancel},
      {"run_terminal", A, {Text("root"), OptText("relCwd"), Text("command")}, c::run_terminal, "终端任务异常："},
      {"run_terminal_stream", S, {Text("id"), Text("cwd"), Text("command"), OptText("shell")}, c::run_terminal_stream},
      {"probe_command", A, {Text("command")}, c::probe_command, "命令探测异常："},
      {"git_bash_path", S, {}, c::git_bash_path},
      {"winget_path", S, {}, c::winget_path},
      // Media tools and exports.
      {"ffmpeg_capture_frame", A, {Text("root"), Text("videoRel"), Text("outputRel"), Number("time"), OptSmallCount("scale"), OptSmallCount("targetLongEdge")}, c::ffmpeg_capture_frame, "ffmpeg 截帧任务异常："},
      {"ffmpeg_capture_tail_frame", A, {Text("root"), Text("videoRel"), Text("outputRel"), Number("tailOffset"), OptSmallCount("scale"), OptSmallCount("targetLongEdge")}, c::ffmpeg_capture_tail_frame, "ffmpeg 截尾帧任务异常："},
      {"probe_video_duration", A, {Text("root"), Text("videoRel")}, c::probe_video_duration, "视频时长探测任务异常："},
      {"ffmpeg_reverse_fill", A, {Text("videoPath"), Text("outputPath"), Count("sourceMs"), Count("targetMs")}, c::ffmpeg_reverse_fill, "倒放填充任务异常："},
      {"set_schedule_keep_awake", S, {Bool("enabled")}, c::set_schedule_keep_awake},
      {"jy_detect_draft_root", S, {}, c::jy_detect_draft_root},
      {"jy_prepare_draft", S, {Text("draftRoot"), Text("draftName")}, c::jy_prepare_draft},
      {"jy_write_text", S, {Text("draftDir"), Text("name"), Text("content")}, c::jy_write_text},
      {"jy_write_file", S, {Text("draftDir"), Text("name"), ByteList("bytes")}, c::jy_write_file},
      {"jy_open_dir", S, {Text("dir")}, c::jy_open_dir},
      // MCP tool servers.
      {"mcp_list_tools", A, {Record("server", ReadMcpServerCfgArg)}, c::mcp_list_tools, "MCP 调用任务异常："},
      {"mcp_call_tool", A, {Record("server", ReadMcpServerCfgArg), Text("tool"), AnyJson("args")}, c::mcp_call_tool, "MCP 调用任务异常："},
  };
  // Returned by reference because Dispatcher keeps pointers to these rows and views of their names
  // instead of copies. A dispatcher built from a temporary copy of the table would be left with
  // dangling pointers, so pass this reference on as it is. Names must be unique: the dispatcher's
  // index keeps the first row of a name, and a second one could never be reached.
  return table;
}

}  // namespace orva::ipc
