// Handlers of the native commands, one per command, named as the command.
// Each lives in the module of its subsystem.
#pragma once

#include "ipc/args.h"
#include "ipc/host.h"
#include "ipc/reply.h"

namespace orva::commands {

using ipc::AppHandle;
using ipc::Args;
using ipc::Reply;

// app/host_commands: Host commands: open_url, config_dir, state_dir, style_refs_root.
Reply open_url(const Args& args, const AppHandle& app);
// Its row declares no arguments, so args is empty and reading any key from it throws
// std::logic_error.
Reply config_dir(const Args& args, const AppHandle& app);
Reply state_dir(const Args& args, const AppHandle& app);
Reply style_refs_root(const Args& args, const AppHandle& app);

// files/fs_commands: File commands under a root, absolute reads, data URIs and copies.
Reply fs_read_text(const Args& args, const AppHandle& app);
Reply fs_read_bytes(const Args& args, const AppHandle& app);
// Takes the same required root and rel as the two reads above, and like them runs as a pool task.
Reply fs_read_bytes_raw(const Args& args, const AppHandle& app);
Reply fs_write_text(const Args& args, const AppHandle& app);
// The page sends bytes as a JSON array of numbers from 0 to 255. [72, 105] arrives as two bytes;
// [256] is refused before the handler runs.
Reply fs_write_bytes(const Args& args, const AppHandle& app);
Reply fs_write_text_atomic(const Args& args, const AppHandle& app);
Reply fs_write_bytes_atomic(const Args& args, const AppHandle& app);
Reply fs_append(const Args& args, const AppHandle& app);
// From here to fs_rename the rows are synchronous, so slow disk work holds up the calling thread.
Reply fs_delete(const Args& args, const AppHandle& app);
Reply fs_ensure_dir(const Args& args, const AppHandle& app);
Reply fs_exists(const Args& args, const AppHandle& app);
Reply fs_is_file(const Args& args, const AppHandle& app);
Reply fs_list_dir(const Args& args, const AppHandle& app);
// One root serves both paths, which come as fromRel and toRel instead of rel.
Reply fs_rename(const Args& args, const AppHandle& app);
Reply fs_read_absolute_text(const Args& args, const AppHandle& app);
Reply fs_read_absolute_data_uri(const Args& args, const AppHandle& app);
Reply fs_write_data_uri_atomic(const Args& args, const AppHandle& app);
Reply fs_copy_absolute_atomic(const Args& args, const AppHandle& app);
Reply is_reserved_skill_name(const Args& args, const AppHandle& app);

// files/works_commands: Works on disk: archive and roots, scan, rename, orphan import, reveal.
Reply archive_default_root(const Args& args, const AppHandle& app);
// Only name is required. An absent create reads as nullopt, which differs from an explicit false,
// so the handler has to choose the default.
Reply ws_default_root(const Args& args, const AppHandle& app);
Reply ws_draft_root(const Args& args, const AppHandle& app);
Reply ws_scan_projects(const Args& args, const AppHandle& app);
Reply ws_scan_archive_orphans(const Args& args, const AppHandle& app);
// This and ws_import_orphan are the pool tasks of the group; the others run on the calling thread.
Reply ws_rename_work(const Args& args, const AppHandle& app);
Reply ws_import_orphan(const Args& args, const AppHandle& app);
Reply open_path(const Args& args, const AppHandle& app);
Reply reveal_artifact(const Args& args, const AppHandle& app);

// net/fetch_commands: Gated fetch, its cancellation and loopback fetch.
Reply gated_fetch(const Args& args, const AppHandle& app);
// Runs on the calling thread while gated_fetch runs as a pool task, so state shared by the two
// must allow for access from both.
Reply cancel_gated_fetch(const Args& args, const AppHandle& app);
// headers is required, as an array of pairs such as [["Accept", "text/plain"]]; method and body
// may be left out.
Reply loopback_fetch(const Args& args, const AppHandle& app);

// net/download_search_commands: Gated media download and web search.
Reply gated_download_data_uri(const Args& args, const AppHandle& app);
Reply web_search(const Args& args, const AppHandle& app);

// skills/skill_commands: Skills folder, roots and import.
Reply skills_dir(const Args& args, const AppHandle& app);
// includeSystem must be a real JSON boolean; 1 or "true" is refused.
Reply skill_roots(const Args& args, const AppHandle& app);
Reply preview_skill_import(const Args& args, const AppHandle& app);
Reply import_skill_path(const Args& args, const AppHandle& app);
Reply import_skill_dir(const Args& args, const AppHandle& app);

// skills/resync_command: Resync of the built-in skills.
Reply resync_bundled_skills(const Args& args, const AppHandle& app);

// packs/pack_commands: QV and velmor pack read commands.
Reply qv_manifest(const Args& args, const AppHandle& app);
Reply qv_list_dir(const Args& args, const AppHandle& app);
// offset and maxChars are optional whole numbers; -1 and 2.0 are both refused, and an absent one
// reads as nullopt.
Reply qv_read_file(const Args& args, const AppHandle& app);
Reply qv_exists(const Args& args, const AppHandle& app);
Reply qv_reload(const Args& args, const AppHandle& app);
Reply velmor_manifest(const Args& args, const AppHandle& app);
Reply velmor_list_dir(const Args& args, const AppHandle& app);
Reply velmor_read_file(const Args& args, const AppHandle& app);
Reply velmor_exists(const Args& args, const AppHandle& app);

// packs/qv_update_commands: QV hot-update check and install.
Reply qv_check_update(const Args& args, const AppHandle& app);
// manifest has already been through ReadHotUpdateManifestArg, so the handler reads the record
// which that function returned and not the page's own JSON.
Reply qv_install_update(const Args& args, const AppHandle& app);

// sites/site_commands: API-site sources, online catalogue and secrets.
Reply list_api_site_sources(const Args& args, const AppHandle& app);
Reply install_api_site_source(const Args& args, const AppHandle& app);
Reply delete_user_api_site(const Args& args, const AppHandle& app);
Reply read_api_site_candidate(const Args& args, const AppHandle& app);
Reply export_api_site_template(const Args& args, const AppHandle& app);
Reply open_api_sites_dir(const Args& args, const AppHandle& app);
Reply api_site_online_manifest(const Args& args, const AppHandle& app);
Reply api_site_download_online(const Args& args, const AppHandle& app);
// inputKeys may be an empty list, but a single element that is not a string refuses the call.
Reply get_api_site_secrets(const Args& args, const AppHandle& app);
Reply set_api_site_secret(const Args& args, const AppHandle& app);
Reply clear_api_site_secret(const Args& args, const AppHandle& app);
Reply get_mcp_server_secrets(const Args& args, const AppHandle& app);
// secrets is a JSON object whose values must all be strings; a number or nested object refuses the
// whole call.
Reply set_mcp_server_secrets(const Args& args, const AppHandle& app);
Reply clear_mcp_server_secrets(const Args& args, const AppHandle& app);

// cli/cli_commands: Dreamina and LibTV runs, terminal runs and probing.
Reply run_dreamina(const Args& args, const AppHandle& app);
// runId is required here but optional for run_dreamina, whose handler must cope with nullopt.
Reply dreamina_cancel(const Args& args, const AppHandle& app);
Reply dreamina_resolve(const Args& args, const AppHandle& app);
Reply dreamina_local_version(const Args& args, const AppHandle& app);
Reply dreamina_uninstall(const Args& args, const AppHandle& app);
// The argument reader checks only that base64 is a string, so decoding errors are left to the
// handler.
Reply dreamina_stage_ref(const Args& args, const AppHandle& app);
Reply dreamina_ensure_artifact_dir(const Args& args, const AppHandle& app);
Reply dreamina_read_artifact_base64(const Args& args, const AppHandle& app);
// Unlike run_dreamina, this needs a cwd; the other keys are alike.
Reply run_libtv(const Args& args, const AppHandle& app);
Reply libtv_resolve(const Args& args, const AppHandle& app);
Reply libtv_cancel(const Args& args, const AppHandle& app);
Reply run_terminal(const Args& args, const AppHandle& app);
// Its row is synchronous, unlike that of run_terminal. Work that goes on after the return needs
// its own copies of the argument values.
Reply run_terminal_stream(const Args& args, const AppHandle& app);
Reply probe_command(const Args& args, const AppHandle& app);
Reply git_bash_path(const Args& args, const AppHandle& app);
Reply winget_path(const Args& args, const AppHandle& app);

// media/media_commands: ffmpeg, keep-awake and Jianying draft folders.
Reply ffmpeg_capture_frame(const Args& args, const AppHandle& app);
// tailOffset is required and may be whole or fractional, so 2 reads as 2.0. scale and
// targetLongEdge are optional and limited to 32 bits.
Reply ffmpeg_capture_tail_frame(const Args& args, const AppHandle& app);
Reply probe_video_duration(const Args& args, const AppHandle& app);
// sourceMs and targetMs must be whole numbers: 1500 passes, 1500.5 does not.
Reply ffmpeg_reverse_fill(const Args& args, const AppHandle& app);
Reply set_schedule_keep_awake(const Args& args, const AppHandle& app);
Reply jy_detect_draft_root(const Args& args, const AppHandle& app);
Reply jy_prepare_draft(const Args& args, const AppHandle& app);
Reply jy_write_text(const Args& args, const AppHandle& app);
// Takes a byte array where jy_write_text takes a content string.
Reply jy_write_file(const Args& args, const AppHandle& app);
Reply jy_open_dir(const Args& args, const AppHandle& app);

// mcp/mcp_commands: MCP tool servers over stdio.
Reply mcp_list_tools(const Args& args, const AppHandle& app);
// args may be any JSON value, null included, but the key itself must be present.
Reply mcp_call_tool(const Args& args, const AppHandle& app);

}  // namespace orva::commands
