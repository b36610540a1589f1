// Tool failures and run errors: the error families the agent's tools meet,
// the failure kinds the model can repair (which come back as recoverable
// results that never advance the pipeline), the environment failures that
// stay errors, the class of a whole run's error for automatic retries, and
// the retry schedule. Every pattern is compiled once, at load.
//
// The patterns carry Windows error numbers. On Linux the host writes Linux
// numbers: access denied also reads "os error 13" (EACCES) and "os error 1"
// (EPERM), and "os error 21" is EISDIR there, a repairable path mistake,
// not a device that is not ready.
import { hostPlatform, isDesktopHost } from '@/host';
import { isComicRecord, type LinedWork } from '@/records/projectRecord';
import type { RunToolResult } from './types';

export const FAILURE_KINDS = [
  'workspace_required',
  'resource_missing',
  'resource_empty',
  'content_mismatch',
  'content_ambiguous',
  'skill_missing',
  'editorial_required',
  'validation_blocked',
] as const;

export type FailureKind = (typeof FAILURE_KINDS)[number];

export const WRITE_TRACKED_TOOLS: readonly string[] = [
  'save_output',
  'write_file',
  'str_replace',
  'import_shots',
  'init_workspace',
  'write_shots',
  'write_assets',
  'write_voice_profiles',
  'update_shot',
  'write_story_plan',
  'append_new_assets',
];

export const READ_RECOVERY_TOOLS: readonly string[] = [
  'list_skills',
  'read_file',
  'read_skill',
  'get_work_manifest',
  'get_source_manifest',
  'read_source_chunks',
  'list_dir',
  'glob',
  'grep',
  'list_shots',
  'get_project_status',
];

export const WORKSPACE_READ_TOOLS: readonly string[] = [
  'read_file',
  'list_dir',
  'glob',
  'grep',
  'get_work_manifest',
  'get_source_manifest',
  'read_source_chunks',
];

export const ARGUMENT_TOOLS: readonly string[] = [
  'read_file',
  'write_file',
  'str_replace',
  'list_skills',
  'read_skill',
  'run_terminal',
  'save_memory',
  'web_search',
  'ask_user',
  'import_shots',
];

export const VALIDATING_TOOLS: readonly string[] = [
  'import_shots',
  'write_assets',
  'append_new_assets',
  'write_voice_profiles',
  'write_story_plan',
  'audit_assets',
  'audit_pages',
  'audit_asset_refs',
];

/** Waits before automatic retry 1, 2, …; their count is the retry limit. */
export const RETRY_DELAYS_MS: readonly number[] = [3000, 6000, 12000, 20000, 30000, 35000, 45000, 50000, 55000, 60000];
export const MAX_AUTO_RETRIES = RETRY_DELAYS_MS.length;

export const TOOL_OUTPUT_LIMIT = 12_000;
export const UNKNOWN_ERROR_TEXT = '未知错误';
export const DESKTOP_ONLY_TEXT = '该工具仅桌面版可用（当前为浏览器模式）';

/** An agent tool's result. */
export interface ToolResult {
  content: { type: 'text'; text: string }[];
  details: Record<string, unknown>;
}

// ---- patterns ------------------------------------------------------------

const NOT_FOUND_WHOLE = /^(?:missing|not found)$/i;
const NOT_FOUND =
  /\b(?:ENOENT|ERROR_FILE_NOT_FOUND|ERROR_PATH_NOT_FOUND)\b|no such (?:file|directory)|cannot find (?:the )?(?:file|path|directory)|(?:file|path|directory) (?:not found|missing)|找不到指定的(?:文件|路径)|系统找不到指定的(?:文件|路径)|(?:文件|路径|目录)(?:不存在|未找到|找不到)|(?:未找到|找不到)(?:文件|路径|目录)|os error [23]\b/i;
const WORKSPACE_REQUIRED =
  /还没打开工作目录|尚未打开工作目录|未打开工作目录|没有打开(?:的)?工作目录|当前没有打开的项目|没有打开的项目|无项目.*(?:保存|读写|工作区)|未绑定工作目录|没有绑定工作目录|子代理没有绑定工作目录|工作目录.*(?:未设置|为空)|(?:workspace|working directory).*(?:required|not selected|not open|not set|missing)|(?:no|without|missing)\s+(?:an?\s+)?(?:open(?:ed)?\s+)?(?:workspace|working directory)|project\s+(?:is\s+)?not\s+(?:open|selected)/i;
const PATH_OUTSIDE = /非法路径（绝对\/盘符\/父目录段）|非法路径（越出根目录）|非法路径|绝对\/盘符\/父目录段|越出根目录/i;
const NOT_DIRECTORY =
  /not a directory|is a directory|directory expected|不是目录|不是文件夹|os error 267\b|os error 20\b|\bENOTDIR\b|\bEISDIR\b/i;

const ACCESS_TAIL = String.raw`|\bEACCES\b|\bEPERM\b|access is denied|permission denied|拒绝访问|权限(?:不足|被拒|拒绝)`;
const ACCESS_DENIED = {
  windows: new RegExp(String.raw`os error 5\b` + ACCESS_TAIL, 'i'),
  linux: new RegExp(String.raw`os error (?:5|13|1)\b` + ACCESS_TAIL, 'i'),
};

const ENV_HEAD = String.raw`permission denied|access is denied|拒绝访问|权限(?:不足|被拒|拒绝)|EACCES|EPERM|EIO|EBUSY|ENOSPC|磁盘空间不足|存储空间不足|项目保存失败|持久化失败|落盘失败|device is not ready|设备未就绪|`;
const ENV_TAIL = String.raw`|network\s+(?:error|failure|unreachable)|网络(?:连接|请求|错误|故障|异常)|timeout|timed out|超时|connection (?:refused|reset|failed)|连接失败|\b(?:401|403|429|5\d\d)\b|unauthorized|invalid api key|未配置.*(?:渠道|模型|key|密钥)|API 鉴权|安全策略拦截|破坏性操作|模型.*(?:不可用|不存在)|model.*(?:not found|unavailable)`;
const ENVIRONMENT = {
  windows: new RegExp(ENV_HEAD + String.raw`os error (?:5|21)` + ENV_TAIL, 'i'),
  // 13 and 1 end at a word boundary so that "os error 17" (file exists) stays out.
  linux: new RegExp(ENV_HEAD + String.raw`os error (?:5|13\b|1\b)` + ENV_TAIL, 'i'),
};

function onLinux(): boolean {
  return hostPlatform() === 'linux';
}

const STAGE_READ_GATE = /必须先\s*read_skill|缺少.*(?:必读|技能)文档|技能前置条件/i;
const STAGE_TOOL_GATE = /当前阶段不允许调用|阶段.*只允许|阶段白名单/i;
const SKILL_MISSING = /技能(?:文件|路径)?.*(?:不存在|为空|找不到)|skill.*(?:not found|missing|empty)/i;
const SAYS_EMPTY = /为空|empty/i;
const SKILL_BAD_PATH = /非法路径|非法 QV 虚拟路径|绝对\/盘符\/父目录段/i;
const WORKSPACE_BAD_PATH = /非法路径|绝对\/盘符\/父目录段|越出根目录/i;
const AMBIGUOUS = /不唯一|出现 \d+ 次/;
const REPLACE_MISMATCH = /未找到|不匹配|不一致|old 与 new 相同/i;
const SHOT_MISSING = /找不到(?:镜头|目标镜)|未定位到目标镜|找不到镜/i;
const ASSET_MISSING = /找不到资产|资产.*不存在/i;
const GRID_FAILURE =
  /(?:缺少(?:首帧|宫格|分镜图).*提示词|未找到资产|资产.*不存在|角色\/场景参考图缺失|宫格最多支持|该镜分镜图正在生成中)/i;
const GRID_MISSING = /未找到资产|资产.*不存在|参考图缺失/i;
const VIDEO_FAILURE = /(?:缺少.*提示词|至少需要\s*\d+\s*张参考图|补充参考图|该镜视频正在生成中)/i;
const ASSET_IMAGE_FAILURE = /(?:没有图片提示词|提示词字段|父资产.*(?:不存在|没有可用图片)|请先生成或上传父资产图)/i;
const PARENT_MISSING = /父资产.*不存在/i;
const VALIDATION_BLOCKED =
  /(?:解析失败|未能识别|审计未通过|分页审计未通过|资产写入被阻止|硬闸门|缺字段|字段.*(?:缺失|不能为空|无效)|校验失败|不能为空|必须.*(?:字段|填写|设置)|仅用于|仅允许|不使用|不需要调用|禁止自动重提取|未明确要求.*提取|未读取全部原文块|规划.*(?:不一致|重复|不足|越界|缺口|重叠|倒序|必须)|原文覆盖(?:不足|缺口)|sourceRanges.*(?:为空|不存在)|units?\[\d+\].*(?:必须|不能为空|不存在|缺少|越界|缺口|重叠|倒序|不得超过|最多)|(?:fixed|auto)\s*模式|targetCount|固定总数|立项规格缺少\s*narrativePlan|漫画分话规划|(?:漫画|漫剧)产线.*unit)/i;
const EXPORT_EMPTY = /没有分镜|暂无镜头|没有可导出/i;
const SOURCE_MISSING = /没有(?:可读)?原文|原文.*(?:为空|不存在|缺失)|原文块不存在/i;
const CHUNK_BUDGET =
  /(?:原文块读取超过预算|超过本次预算|读取预算必须|chunkIds 不能为空|请先调用 get_source_manifest|原文清单已变化)/i;
const ARGUMENT_MISSING = /缺少(?:\s*[a-z_]+)?\s*(?:参数|内容)|(?:参数|文本|命令|问题|查询).*(?:为空|缺失)/i;
const PROJECT_EMPTY = /当前项目没有(?:分镜|资产)|没有打开的项目.*(?:镜头|资产)/i;

const READ_EMPTY = /文件为空|文件内容为空|目录为空但路径有效/i;
const REPLACE_RECOVERABLE = /未找到 old|未找到原文|old 文本.*(?:不唯一|出现 \d+ 次)|原文.*(?:不匹配|不一致)|old 与 new 相同/i;
const MANIFEST_RECOVERABLE = /没有结构化原文清单|原文(?:尚未|没有|缺少)|清单.*(?:缺失|不存在)|内容为空/i;
const ARGS_RECOVERABLE =
  /validation failed|schema validation|缺少(?:必填|关键|核心)|字段.*(?:缺失|不能为空|无效)|格式(?:不正确|错误)|参数.*(?:缺少|无效)/i;
const MEDIA_RECOVERABLE =
  /缺少(?:首帧|宫格|分镜图|图片|视频).*提示词|参考图缺失|资产.*(?:不存在|没有图片)|审计未通过|分页审计未通过|解析失败|未能识别|硬闸门|校验失败/i;

const RUN_ABORTED = /abort|aborted|already processing a prompt|用户中止|已停止/;
const RUN_CONFIG =
  /^401$|^403$|unauthorized|invalid api key|api key\s*(is\s+)?(missing|invalid|not\s+set)|未配置.*key|无效的?\s*key|model.*not.*found|模型不存在|no such model|鉴权失败|认证失败|未选择文本模型|未配置文本模型|未配置可用文本模型/;
const RUN_CONTEXT = /context (?:length|window)|maximum context|上下文.*(?:超限|超出|过长)/;
const RUN_TRANSIENT =
  /timeout|timed out|超时|network ?(?:error|failure|unreachable)|网络(?:连接|请求|错误|故障|异常)|econn|enotfound|ehostunreach|eai_again|fetch failed|failed to fetch|\b429\b|too many requests|rate limit|\b50\d\b|server error|连接失败|connection (?:error|refused|reset|closed|failed|aborted|timed out)|socket hang up|error sending request|dns error|unreachable|no working egress|etimedout|deadline exceeded|finish_reason|finish reason|stream ended/;
const RUN_BUSINESS = /硬闸门|缺字段|缺关键|缺核心|missing.*required|校验失败|未识别/;

const STATUS_NUMBER = /\b(429|5\d\d)\b/;
const NO_CHANNEL = /无可用渠道|no\s+available\s+(?:channel|account)s?|no\s+available\s+accounts/i;
const LABEL_TIMEOUT = /timeout|timed out|超时|ETIMEDOUT|deadline exceeded/i;
const LABEL_NETWORK = /network|fetch failed|ECONN|ENOTFOUND|unreachable|dns error/i;

// ---- error texts and families ---------------------------------------------

function firstText(o: Record<string, unknown>): string | undefined {
  for (const key of ['message', 'error', 'reason']) {
    const v = o[key];
    if (typeof v === 'string' && v.trim() !== '') return v;
  }
  return undefined;
}

/** The text of an error: its message, a text itself, an object's first text field or JSON. */
export function errorText(error: unknown): string {
  if (error === null || error === undefined) return UNKNOWN_ERROR_TEXT;
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (typeof error === 'object') {
    const found = firstText(error as Record<string, unknown>);
    if (found !== undefined) return found;
    try {
      const json = JSON.stringify(error);
      if (typeof json === 'string') return json;
    } catch {
      // Cycles and big integers cannot be serialised; the plain form stands in.
    }
    return String(error);
  }
  return String(error);
}

export function isNotFound(error: unknown): boolean {
  const t = errorText(error);
  return NOT_FOUND_WHOLE.test(t.trim()) || NOT_FOUND.test(t);
}

export function isWorkspaceRequired(error: unknown): boolean {
  return WORKSPACE_REQUIRED.test(errorText(error));
}

export function isPathOutsideWorkspace(error: unknown): boolean {
  return PATH_OUTSIDE.test(errorText(error));
}

export function isNotDirectoryKind(error: unknown): boolean {
  return NOT_DIRECTORY.test(errorText(error));
}

export function isAccessDenied(error: unknown): boolean {
  return (onLinux() ? ACCESS_DENIED.linux : ACCESS_DENIED.windows).test(errorText(error));
}

export function isMissingTarget(error: unknown): boolean {
  return isNotFound(error) || isWorkspaceRequired(error) || isNotDirectoryKind(error);
}

/** The explanation given to the model when a path leaves the workspace. */
export function pathOutsideMessage(path: string, verb: string): string {
  return (
    '暂时不能' +
    verb +
    '「' +
    path +
    '」：该路径越出了当前工作目录，工具只在工作区内读写（这是安全边界，不是故障）。要访问其他项目 / 其他目录，请让用户在对话框下方「工作目录」切换到目标项目或文件夹。只有当前工具列表明确提供这些工具时，才可用 open_project「项目名」或 open_folder「绝对路径」切换；切换后用普通相对路径即可读写。不要用 ../ 穿越，也不要为此改写终端脚本绕行。'
  );
}

/** Disk, network, keys, permissions: never recoverable by the model. */
export function isEnvironmentFailure(text: unknown): boolean {
  const t = typeof text === 'string' ? text : errorText(text);
  return (onLinux() ? ENVIRONMENT.linux : ENVIRONMENT.windows).test(t);
}

// ---- classification -------------------------------------------------------

/** The failure kind of a tool's error, or nothing when the model cannot repair it. */
export function classifyToolFailure(toolName: string, error: unknown): FailureKind | undefined {
  const t = errorText(error);
  if (isEnvironmentFailure(t)) return undefined;
  if (isWorkspaceRequired(t)) return 'workspace_required';
  if (STAGE_READ_GATE.test(t) || STAGE_TOOL_GATE.test(t)) return 'content_mismatch';
  const skillTool = toolName === 'read_skill' || toolName === 'list_skills';
  const workspaceRead = WORKSPACE_READ_TOOLS.includes(toolName);
  if (skillTool && (isNotFound(t) || SKILL_MISSING.test(t))) {
    return SAYS_EMPTY.test(t) ? 'resource_empty' : 'skill_missing';
  }
  if (skillTool && SKILL_BAD_PATH.test(t)) return 'content_mismatch';
  if ((workspaceRead || toolName === 'write_file' || toolName === 'str_replace') && WORKSPACE_BAD_PATH.test(t)) {
    return 'content_mismatch';
  }
  if ((workspaceRead || toolName === 'open_folder' || toolName === 'open_project') && (isNotFound(t) || isNotDirectoryKind(t))) {
    return 'resource_missing';
  }
  if (toolName === 'str_replace') {
    if (isNotFound(t) || isNotDirectoryKind(t)) return 'resource_missing';
    if (AMBIGUOUS.test(t)) return 'content_ambiguous';
    if (REPLACE_MISMATCH.test(t)) return 'content_mismatch';
  }
  if (
    ((toolName === 'gen_shot_grid' || toolName === 'gen_shot_video' || toolName === 'update_shot') && SHOT_MISSING.test(t)) ||
    (toolName === 'gen_asset_image' && ASSET_MISSING.test(t))
  ) {
    return 'resource_missing';
  }
  if (toolName === 'gen_shot_grid' && GRID_FAILURE.test(t)) {
    return GRID_MISSING.test(t) ? 'resource_missing' : 'content_mismatch';
  }
  if (toolName === 'gen_shot_video' && VIDEO_FAILURE.test(t)) return 'content_mismatch';
  if (toolName === 'gen_asset_image' && ASSET_IMAGE_FAILURE.test(t)) {
    return PARENT_MISSING.test(t) ? 'resource_missing' : 'content_mismatch';
  }
  if (VALIDATING_TOOLS.includes(toolName) && VALIDATION_BLOCKED.test(t)) return 'validation_blocked';
  if (toolName === 'export_jianying' && EXPORT_EMPTY.test(t)) return 'resource_empty';
  if ((toolName === 'get_source_manifest' || toolName === 'read_source_chunks') && SOURCE_MISSING.test(t)) {
    return t.includes('为空') ? 'resource_empty' : 'resource_missing';
  }
  if (
    (toolName === 'read_source_chunks' && CHUNK_BUDGET.test(t)) ||
    (ARGUMENT_TOOLS.includes(toolName) && ARGUMENT_MISSING.test(t))
  ) {
    return 'content_mismatch';
  }
  if (PROJECT_EMPTY.test(t)) return 'resource_empty';
  return undefined;
}

/** Whether the model can repair a tool's failure (the call then comes back as a recoverable result). */
export function isRecoverableFailure(toolName: string, error: unknown): boolean {
  if (classifyToolFailure(toolName, error)) return true;
  const t = errorText(error);
  if (isEnvironmentFailure(t)) return false;
  const notFound = isNotFound(t);
  if (['read_file', 'list_dir', 'glob', 'grep'].includes(toolName) && (notFound || READ_EMPTY.test(t))) return true;
  if ((toolName === 'read_skill' || toolName === 'list_skills') && (notFound || SKILL_MISSING.test(t))) return true;
  if (toolName === 'str_replace' && (notFound || REPLACE_RECOVERABLE.test(t))) return true;
  if (
    ['get_work_manifest', 'get_source_manifest', 'read_source_chunks'].includes(toolName) &&
    (notFound || MANIFEST_RECOVERABLE.test(t))
  ) {
    return true;
  }
  return ARGS_RECOVERABLE.test(t) || MEDIA_RECOVERABLE.test(t);
}

// ---- results --------------------------------------------------------------

export function toolText(text: string, details: Record<string, unknown> = {}): ToolResult {
  return { content: [{ type: 'text', text }], details };
}

/** A result the model can act on; it never advances the pipeline. */
export function recoverableResult(
  text: string,
  status: FailureKind,
  reason: string,
  nextAction: string,
  extra: Record<string, unknown> = {},
): ToolResult {
  return toolText(text, { ...extra, status, reason, nextAction, advancePipeline: false });
}

/** The text, or its first `limit` characters and a note of the full length. */
export function limitToolOutput(text: string, limit: number = TOOL_OUTPUT_LIMIT): string {
  if (text.length <= limit) return text;
  let end = limit;
  // Never cut between the two halves of a surrogate pair.
  const last = text.charCodeAt(end - 1);
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end) + '\n…[内容过长，已截断，共 ' + text.length + ' 字符]';
}

export function requireDesktop(): void {
  if (!isDesktopHost()) throw new Error(DESKTOP_ONLY_TEXT);
}

/** The work's `productType`, else its plan's, is "comic". */
export function isComicWork(work: LinedWork | null | undefined): boolean {
  return isComicRecord(work);
}

export function isWriteTracked(toolName: string): boolean {
  return WRITE_TRACKED_TOOLS.includes(toolName);
}

/** The first non-empty of the tool card's name, the remembered name and the event's name. */
export function finishedToolName(names: { card?: string | null; remembered?: string | null; event?: string | null }): string {
  return names.card || names.remembered || names.event || '';
}

// ---- run errors and retries ------------------------------------------------

export type RunErrorClass = 'aborted' | 'config' | 'fatal' | 'transient' | 'business';

/** The class of a whole run's error; only "transient" is retried automatically. */
export function classifyRunError(text: string): RunErrorClass {
  const t = String(text ?? '').toLowerCase();
  if (RUN_ABORTED.test(t)) return 'aborted';
  if (RUN_CONFIG.test(t)) return 'config';
  if (RUN_CONTEXT.test(t)) return 'fatal';
  if (RUN_TRANSIENT.test(t)) return 'transient';
  if (RUN_BUSINESS.test(t)) return 'business';
  return 'fatal';
}

/** A short label of a transient failure, shown when a retry is announced. */
export function fluctuationLabel(text: string): string {
  const t = String(text ?? '');
  const status = STATUS_NUMBER.exec(t)?.[1];
  if (NO_CHANNEL.test(t)) return status ? '站点无可用渠道（HTTP ' + status + '）' : '站点无可用渠道';
  if (status) return '站点服务波动（HTTP ' + status + '）';
  if (LABEL_TIMEOUT.test(t)) return '请求超时';
  if (LABEL_NETWORK.test(t)) return '网络连接波动';
  return '网络 / 服务波动';
}

/** The wait before automatic retry `attempt` (from 1), or nothing past the limit. */
export function retryDelayMs(attempt: number): number | undefined {
  return attempt >= 1 ? RETRY_DELAYS_MS[attempt - 1] : undefined;
}

/**
 * The run met at least one failed or recoverable result, and each of them is
 * a read tool's that was not marked unrecoverable.
 */
export function onlyReadRecoveries(results: readonly RunToolResult[]): boolean {
  const troubled = results.filter((r) => !r.ok || (r.recovery !== undefined && r.recovery !== null));
  return troubled.length > 0 && troubled.every((r) => READ_RECOVERY_TOOLS.includes(r.tool) && r.recoverable !== false);
}

/** Whether the runner may resume a stage blocked only by read recoveries (at most twice). */
export function mayAutoUnblock(results: readonly RunToolResult[], count: number): boolean {
  return count < 2 && onlyReadRecoveries(results);
}
