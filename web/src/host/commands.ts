// The host's named commands as the page calls them: each command's arguments
// as the host's row declares them, and the answer it gives. An optional
// argument may be left out or sent as null; a required one must be there.
// Byte lists travel as arrays of numbers 0..255; a channel argument is the
// marker openChannel answered. Commands that answer nothing answer void.
//
// invoke and pluginInvoke take their names and arguments from here, so a
// misspelt command or argument key fails to compile.

/** A byte list argument or answer: numbers 0..255. */
export type ByteList = number[];
/** A per-call channel's marker (from openChannel). */
export type ChannelMarker = string;
/** [name, value] header pairs, in order. */
export type HeaderPairs = [string, string][];

type NoArgs = Record<string, never>;

/** One entry of a folder listing under a root. */
export interface FsEntry {
  name: string;
  is_dir: boolean;
  size: number;
  /** Seconds since the epoch. */
  mtime: number;
  /** Present (true) for a symbolic link. */
  is_link?: true;
}

/** A work folder's summary as the workspace scan reads it. */
export interface ProjectSummary {
  /** project.json's id, or "dir:" + the folder name without one. */
  id: string;
  name: string;
  updatedAt: number;
  shots: number;
  assets: number;
  hasProjectJson: boolean;
  productType?: string;
}

/** An importable folder of the old layout. */
export interface OrphanWork {
  name: string;
  fileCount: number;
}

/** One folder the skills are read from. */
export interface SkillRoot {
  path: string;
  source: 'app' | 'agent' | 'agents' | 'codex';
  writable: boolean;
  available: boolean;
}

/** An entry of a built-in pack's folder. */
export interface PackDirEntry {
  name: string;
  is_dir: boolean;
}

/** A built-in pack's manifest as the pack commands answer it. */
export interface PackManifestInfo {
  id: string;
  displayName: string;
  version: string;
  entry: string;
  source: string;
}

/** A window of a pack text. */
export interface TextWindow {
  content: string;
  path: string;
  offset: number;
  nextOffset: number | null;
  truncated: boolean;
  totalChars: number;
}

/** The hot-update manifest of the built-in pack (also an argument). */
export interface HotUpdateManifest {
  id: string;
  version: string;
  minAppVersion: string;
  url: string;
  sha256: string;
  releasedAt: string | null;
}

export interface QvUpdateCheck {
  currentVersion: string;
  latestVersion: string;
  available: boolean;
  compatible: boolean;
  manifest: HotUpdateManifest;
}

/** An API site's source file in the user's site folder. */
export interface ApiSiteSource {
  id: string;
  sourceKind: 'user';
  fileName: string;
  source: string;
  /** SHA-256 of the bytes, lower-case hex. */
  sourceHash: string;
}

export interface ApiSiteInstallResult {
  id: string;
  path: string;
  updated: boolean;
}

/** One site of the online catalogue (also an argument); empty texts when absent. */
export interface OnlineSiteEntry {
  version: string;
  url: string;
  sha256: string;
  signature: string;
  notes: string;
  publishedAt: string;
}

export interface OnlineSiteCatalog {
  updatedAt: string;
  /** Site id to its entry; only entries the host accepted. */
  sites: Record<string, OnlineSiteEntry>;
  /** "<id>: <reason>" for every refused entry; never shown to users. */
  rejected: string[];
}

/** An MCP server as the MCP commands take it. */
export interface McpServerConfig {
  command: string;
  args?: string[];
  env?: Record<string, string>;
}

export interface TerminalRunResult {
  code: number;
  stdout: string;
  stderr: string;
}

/** A command-line client's run. */
export interface CliRunResult extends TerminalRunResult {
  exe: string;
  args: string[];
}

export interface LoopbackAnswer {
  status: number;
  contentType: string | null;
  body: ByteList;
}

type FrameArgs = {
  root: string;
  videoRel: string;
  outputRel: string;
  scale?: number | null;
  targetLongEdge?: number | null;
};

type PackRead = { path: string; offset?: number | null; maxChars?: number | null };

export interface HostCommands {
  // Host folders and the opener.
  open_url: { args: { url: string }; answer: void };
  config_dir: { args: NoArgs; answer: string };
  state_dir: { args: NoArgs; answer: string };
  style_refs_root: { args: NoArgs; answer: string };

  // Files under a root.
  fs_read_text: { args: { root: string; rel: string }; answer: string };
  fs_read_bytes: { args: { root: string; rel: string }; answer: ByteList };
  /** Answers the raw bytes. */
  fs_read_bytes_raw: { args: { root: string; rel: string }; answer: ArrayBuffer };
  fs_write_text: { args: { root: string; rel: string; content: string }; answer: string };
  fs_write_bytes: { args: { root: string; rel: string; bytes: ByteList }; answer: string };
  fs_write_text_atomic: { args: { root: string; rel: string; content: string }; answer: string };
  fs_write_bytes_atomic: { args: { root: string; rel: string; bytes: ByteList }; answer: string };
  fs_append: { args: { root: string; rel: string; content: string }; answer: void };
  fs_delete: { args: { root: string; rel: string }; answer: void };
  fs_ensure_dir: { args: { root: string; rel: string }; answer: string };
  fs_exists: { args: { root: string; rel: string }; answer: boolean };
  fs_is_file: { args: { root: string; rel: string }; answer: boolean };
  fs_list_dir: { args: { root: string; rel: string }; answer: FsEntry[] };
  fs_rename: { args: { root: string; fromRel: string; toRel: string }; answer: void };
  is_reserved_skill_name: { args: { name: string }; answer: boolean };

  // Files by absolute path.
  fs_read_absolute_text: { args: { path: string }; answer: string };
  fs_read_absolute_data_uri: { args: { path: string }; answer: string };
  fs_write_data_uri_atomic: { args: { root: string; rel: string; dataUri: string }; answer: string };
  fs_copy_absolute_atomic: { args: { root: string; rel: string; src: string }; answer: string };

  // Works folders.
  archive_default_root: { args: NoArgs; answer: string };
  ws_default_root: {
    args: { name: string; customRoot?: string | null; create?: boolean | null; line?: string | null };
    answer: string;
  };
  ws_draft_root: { args: { name: string; customRoot?: string | null; create?: boolean | null }; answer: string };
  ws_scan_projects: { args: { customRoot?: string | null }; answer: ProjectSummary[] };
  ws_scan_archive_orphans: { args: { customRoot?: string | null }; answer: OrphanWork[] };
  ws_rename_work: {
    args: { oldName: string; newName: string; customRoot?: string | null; line?: string | null };
    answer: string;
  };
  ws_import_orphan: { args: { dirName: string; customRoot?: string | null }; answer: string };
  open_path: { args: { path: string }; answer: void };
  reveal_artifact: { args: { root: string; name: string }; answer: void };

  // Network.
  gated_fetch: {
    args: {
      requestId: string;
      url: string;
      method?: string | null;
      headers: HeaderPairs;
      body?: ByteList | null;
      bodyText?: string | null;
      bodyB64?: string | null;
      proxy?: string | null;
      loopbackOnly?: boolean | null;
      onEvent: ChannelMarker;
    };
    answer: void;
  };
  cancel_gated_fetch: { args: { requestId: string }; answer: void };
  loopback_fetch: {
    args: {
      url: string;
      method?: string | null;
      headers: HeaderPairs;
      body?: ByteList | null;
      requestId?: string | null;
      timeoutMs?: number | null;
    };
    answer: LoopbackAnswer;
  };
  /** Answers the download as a data: address. */
  gated_download_data_uri: { args: { url: string; proxy?: string | null; requestId?: string | null }; answer: string };
  web_search: { args: { query: string }; answer: string };

  // Skills.
  skills_dir: { args: NoArgs; answer: string };
  skill_roots: { args: { includeSystem: boolean }; answer: SkillRoot[] };
  preview_skill_import: { args: { src: string }; answer: { name: string; replacesExisting: boolean } };
  import_skill_path: { args: { src: string; replaceExisting?: boolean | null }; answer: string };
  import_skill_dir: { args: { src: string }; answer: string };
  resync_bundled_skills: { args: NoArgs; answer: string };

  // Built-in packs.
  qv_manifest: { args: NoArgs; answer: PackManifestInfo };
  qv_list_dir: { args: { path?: string | null }; answer: PackDirEntry[] };
  qv_read_file: { args: PackRead; answer: TextWindow };
  qv_exists: { args: { path: string }; answer: boolean };
  qv_reload: { args: NoArgs; answer: PackManifestInfo };
  velmor_manifest: { args: NoArgs; answer: PackManifestInfo };
  velmor_list_dir: { args: { path?: string | null }; answer: PackDirEntry[] };
  velmor_read_file: { args: PackRead; answer: TextWindow };
  velmor_exists: { args: { path: string }; answer: boolean };
  qv_check_update: { args: { manifestUrl?: string | null }; answer: QvUpdateCheck };
  qv_install_update: { args: { manifest: HotUpdateManifest }; answer: PackManifestInfo };

  // API sites and the keyring.
  list_api_site_sources: { args: NoArgs; answer: ApiSiteSource[] };
  install_api_site_source: { args: { siteId: string; source: string }; answer: ApiSiteInstallResult };
  delete_user_api_site: { args: { siteId: string }; answer: void };
  read_api_site_candidate: { args: { path: string }; answer: string };
  /** Answers the written path. */
  export_api_site_template: { args: { targetPath: string }; answer: string };
  /** Answers the opened folder. */
  open_api_sites_dir: { args: NoArgs; answer: string };
  api_site_online_manifest: { args: NoArgs; answer: OnlineSiteCatalog };
  api_site_download_online: { args: { siteId: string; entry: OnlineSiteEntry }; answer: string };
  get_api_site_secrets: { args: { siteId: string; inputKeys: string[] }; answer: Record<string, string> };
  set_api_site_secret: { args: { siteId: string; inputKey: string; value: string }; answer: void };
  clear_api_site_secret: { args: { siteId: string; inputKey: string }; answer: void };
  get_mcp_server_secrets: { args: { serverId: string }; answer: Record<string, string> };
  set_mcp_server_secrets: { args: { serverId: string; secrets: Record<string, string> }; answer: void };
  clear_mcp_server_secrets: { args: { serverId: string }; answer: void };

  // Command-line clients and the terminal.
  run_dreamina: {
    args: { exePath?: string | null; args: string[]; timeoutMs?: number | null; runId?: string | null };
    answer: CliRunResult;
  };
  /** Answers whether a run of that id was stopped. */
  dreamina_cancel: { args: { runId: string }; answer: boolean };
  dreamina_resolve: { args: { exePath?: string | null }; answer: string };
  dreamina_local_version: { args: NoArgs; answer: string };
  dreamina_uninstall: { args: { exePath?: string | null }; answer: string };
  dreamina_stage_ref: { args: { base64: string; mediaKind?: string | null }; answer: string };
  dreamina_ensure_artifact_dir: { args: NoArgs; answer: string };
  dreamina_read_artifact_base64: { args: { path: string }; answer: string };
  run_libtv: {
    args: { exePath?: string | null; args: string[]; cwd: string; timeoutMs?: number | null; runId?: string | null };
    answer: CliRunResult;
  };
  libtv_resolve: { args: { exePath?: string | null }; answer: string };
  libtv_cancel: { args: { runId: string }; answer: boolean };
  run_terminal: { args: { root: string; relCwd?: string | null; command: string }; answer: TerminalRunResult };
  /** Starts a run whose lines come as broadcast events. */
  run_terminal_stream: { args: { id: string; cwd: string; command: string; shell?: string | null }; answer: void };
  probe_command: { args: { command: string }; answer: boolean };
  git_bash_path: { args: NoArgs; answer: string };
  winget_path: { args: NoArgs; answer: string };

  // Media.
  ffmpeg_capture_frame: { args: FrameArgs & { time: number }; answer: void };
  ffmpeg_capture_tail_frame: { args: FrameArgs & { tailOffset: number }; answer: void };
  /** Answers the duration in seconds. */
  probe_video_duration: { args: { root: string; videoRel: string }; answer: number };
  ffmpeg_reverse_fill: {
    args: { videoPath: string; outputPath: string; sourceMs: number; targetMs: number };
    answer: string;
  };
  set_schedule_keep_awake: { args: { enabled: boolean }; answer: void };
  jy_detect_draft_root: { args: NoArgs; answer: string | null };
  jy_prepare_draft: { args: { draftRoot: string; draftName: string }; answer: string };
  jy_write_text: { args: { draftDir: string; name: string; content: string }; answer: string };
  jy_write_file: { args: { draftDir: string; name: string; bytes: ByteList }; answer: string };
  jy_open_dir: { args: { dir: string }; answer: void };

  // MCP servers.
  mcp_list_tools: { args: { server: McpServerConfig }; answer: { tools?: unknown } };
  mcp_call_tool: { args: { server: McpServerConfig; tool: string; args: unknown }; answer: unknown };
}

export type HostCommand = keyof HostCommands;
export type CommandArgs<C extends HostCommand> = HostCommands[C]['args'];
export type CommandAnswer<C extends HostCommand> = HostCommands[C]['answer'];

/** The head of an answer of the HTTP plug-in. */
export interface HttpHead {
  status: number;
  statusText: string;
  url: string;
  headers: HeaderPairs;
  rid: number;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
}

/** An offered update of the program. */
export interface UpdateOffer {
  version: string;
  currentVersion: string;
  notes: string;
  date: string;
}

type MainWindow = { label: string };

/** The framework's plug-in commands the page calls ("plugin:<plugin>|<command>"). */
export interface PluginCommands {
  app: {
    name: { args: NoArgs; answer: string };
    version: { args: NoArgs; answer: string };
    identifier: { args: NoArgs; answer: string };
    platform: { args: NoArgs; answer: string };
    /** The maker's service addresses, by key. */
    service_addresses: { args: NoArgs; answer: Record<string, string> };
  };
  asset: {
    allow_directory: { args: { path: string }; answer: void };
    media_address: { args: { path: string }; answer: string };
  };
  'clipboard-manager': {
    read_text: { args: NoArgs; answer: string };
    write_text: { args: { text: string }; answer: void };
  };
  dialog: {
    /** The picked path, the picked paths (multiple), or null when cancelled. */
    open: { args: { options: OpenDialogOptions }; answer: string | string[] | null };
    save: { args: { options: Omit<OpenDialogOptions, 'multiple' | 'directory'> }; answer: string | null };
  };
  event: {
    listen: { args: { event: string; handler: number }; answer: number };
    unlisten: { args: { event: string; eventId: number }; answer: void };
    emit: { args: { event: string; payload: unknown }; answer: void };
  };
  http: {
    /** Answers the request's id. */
    fetch: { args: { clientConfig: Record<string, unknown> }; answer: number };
    fetch_send: { args: { rid: number }; answer: HttpHead };
    /** A piece of the body; its last byte is 1 on the last piece. */
    fetch_read_body: { args: { rid: number }; answer: ArrayBuffer };
    fetch_cancel: { args: { rid: number }; answer: void };
    fetch_cancel_body: { args: { rid: number }; answer: void };
  };
  process: {
    exit: { args: { code: number }; answer: void };
    restart: { args: NoArgs; answer: void };
  };
  updater: {
    check: { args: NoArgs; answer: UpdateOffer | null };
    download_and_install: { args: { onEvent: ChannelMarker }; answer: void };
  };
  window: {
    close: { args: MainWindow; answer: void };
    destroy: { args: MainWindow; answer: void };
    minimize: { args: MainWindow; answer: void };
    toggle_maximize: { args: MainWindow; answer: void };
    is_maximized: { args: MainWindow; answer: boolean };
    set_decorations: { args: MainWindow & { value: boolean }; answer: void };
    start_dragging: { args: MainWindow; answer: void };
    scale_factor: { args: MainWindow; answer: number };
    inner_size: { args: MainWindow; answer: { width: number; height: number } };
  };
}

export type PluginName = keyof PluginCommands;
type PluginEntry<P extends PluginName, C extends keyof PluginCommands[P]> = PluginCommands[P][C];
export type PluginArgs<P extends PluginName, C extends keyof PluginCommands[P]> =
  PluginEntry<P, C> extends { args: infer A } ? A : never;
export type PluginAnswer<P extends PluginName, C extends keyof PluginCommands[P]> =
  PluginEntry<P, C> extends { answer: infer R } ? R : never;

/** The argument list of a call: the arguments may be left out when none is required. */
export type ArgsParam<A> = Record<never, never> extends A ? [args?: A] : [args: A];
