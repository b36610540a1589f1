// The agent's two runtime profiles: a general conversation ("agent" line) and
// a production conversation ("workspace" line). A profile decides the system
// prompt kind, the summariser's extra instructions and which tools the
// session's agent receives.

export type RuntimeProfileId = 'general' | 'production';
export type SessionLine = 'agent' | 'workspace';

export interface RuntimeProfile {
  readonly id: RuntimeProfileId;
  readonly version: 1;
  readonly line: SessionLine;
  readonly promptKind: RuntimeProfileId;
  readonly compactionInstructions: string;
}

export const RUNTIME_PROFILE_VERSION = 1;

const GENERAL_COMPACTION =
  '这是通用 Agent 工作对话。在默认结构化摘要之外，务必额外保证：①逐字保留用户目标与验收标准、关键决策、约束条件、未决问题与用户明确偏好；②在「Critical Context」段附上一份【产物路径清单】——把本会话已写入磁盘的每个文件都列出文件路径（相对路径，如 outputs/xxx、src/xxx），并标注各文件承载的内容；③摘要正文不要凭记忆复述这些文件的大段原文；明确写出「需要精确内容时用 read_file 从上述路径读取」，因为磁盘才是权威源、不会因压缩失真；④保留继续执行所需的命令、错误信息与验证结果。摘要须领域中立、准确、可直接接续。⑤用户当前指定的生效技能引用（技能名与 read_skill 入口路径）必须逐字保留。';

const PRODUCTION_COMPACTION =
  '这是创作工作台对话（可能是漫剧 / 漫画 / 小说 / 民间故事 / 电商带货 / 爆款逆向等任一产线），摘要将作为后续创作的记忆锚点。在默认结构化摘要之外，务必额外保证：①【创作连续性】完整保留当前产线的核心创作对象与规则——例如角色设定（姓名 / 外貌 / 性格 / 关系 / 口癖）、世界观与设定规则、已确定的分镜 / 分页 / 逐秒口播脚本与剧情或卖点走向、Hook-PAS-CTA 等脚本框架、产品 Brief（人群 / 痛点 / 卖点）、用户明确的创作偏好与禁用项、当前创作进度（第几集 / 第几话 / 第几镜 / 第几页）、已完成的审核结论与回炉要求、当前流水线阶段；具体保留哪些取决于本会话实际所在产线；②【产物路径清单】在「Critical Context」段附上一份清单——把已落盘的每个创作产物引用列出相对路径并标注内容，例如「角色卡 → outputs/角色/主角.md」「分镜 → outputs/分镜/第3集.md」「带货脚本 → outputs/02_剧本/xxx_带货脚本.md」；注意分镜 / 资产等结构化产物常经 write_shots / write_assets 存入创作区分区，也要在清单里指明其定位；③摘要不要凭记忆复述对白原话、镜头 / 分页画面描述、口播词、提示词措辞等易失真的精确文本；明确写出「需要精确原文时用 read_file 从上述路径读取（结构化产物用对应读取工具）」，落盘产物是权威源；④对尚未落盘、仍只存在于对话中的关键约定（如临时敲定的一段对白 / 口播、风格锚点），才在摘要里尽量保留其原文要点。创作连续性是命脉，宁可写详细也不要丢。⑤用户当前指定的生效技能引用（技能名与 read_skill 入口路径）必须逐字保留。';

export const GENERAL_PROFILE: RuntimeProfile = Object.freeze({
  id: 'general',
  version: 1,
  line: 'agent',
  promptKind: 'general',
  compactionInstructions: GENERAL_COMPACTION,
});

export const PRODUCTION_PROFILE: RuntimeProfile = Object.freeze({
  id: 'production',
  version: 1,
  line: 'workspace',
  promptKind: 'production',
  compactionInstructions: PRODUCTION_COMPACTION,
});

export function profileForLine(line: SessionLine | string | undefined): RuntimeProfile {
  return line === 'workspace' ? PRODUCTION_PROFILE : GENERAL_PROFILE;
}

/**
 * The profile a stored name and version stand for. Absent or empty names
 * give `fallback`; old line names ("agent", "workspace") are accepted.
 */
export function resolveRuntimeProfile(name: unknown, version: unknown, fallback: RuntimeProfile): RuntimeProfile {
  if (version !== undefined && version !== null && version !== RUNTIME_PROFILE_VERSION) {
    throw new Error(`Unsupported runtime profile version: ${String(version)}`);
  }
  if (name === undefined || name === null || name === '') return fallback;
  if (name === 'general' || name === 'agent') return GENERAL_PROFILE;
  if (name === 'production' || name === 'workspace') return PRODUCTION_PROFILE;
  throw new Error(`Unsupported runtime profile: ${String(name)}`);
}

/** Tools a general session never receives. */
export const PRODUCTION_ONLY_TOOLS: ReadonlySet<string> = new Set([
  'import_shots', 'get_source_manifest', 'read_source_chunks', 'write_story_plan', 'audit_assets', 'audit_pages',
  'audit_asset_refs', 'write_shots', 'commit_ecom_draft', 'write_assets', 'append_new_assets', 'write_voice_profiles',
  'update_shot', 'gen_shot_grid', 'gen_shot_video', 'gen_asset_image', 'batch_generate', 'export_jianying',
  'review_gate', 'save_output', 'get_work_manifest', 'rename_work', 'init_workspace',
]);

/** Tools a general session receives (besides MCP tools). */
export const GENERAL_TOOLS: ReadonlySet<string> = new Set([
  'update_todos', 'ask_user', 'list_dir', 'read_file', 'write_file', 'str_replace', 'glob', 'grep', 'run_terminal',
  'list_skills', 'read_skill', 'save_memory', 'web_search', 'get_project_status', 'list_shots', 'get_run_log',
]);

/** Tools only general sessions get, appended after the filtered set. */
export const GENERAL_ONLY_TOOLS: readonly string[] = [
  'list_projects', 'open_project', 'open_folder', 'spawn_agent', 'send_message', 'followup_task', 'interrupt_agent',
  'wait_agent', 'list_agents',
];

/**
 * The tools a session of `profile` receives from everything the loop built:
 * production keeps `tools` as they are; general keeps the general set and MCP
 * tools, then appends its own extras from `extras` without duplicates.
 */
export function filterToolsForProfile<T extends { name: string }>(
  profile: RuntimeProfile,
  tools: readonly T[],
  extras: readonly T[] = [],
): T[] {
  if (profile.id === 'production') return [...tools];
  const out = tools.filter(
    (t) => !PRODUCTION_ONLY_TOOLS.has(t.name) && (GENERAL_TOOLS.has(t.name) || t.name.startsWith('mcp__')),
  );
  const names = new Set(out.map((t) => t.name));
  for (const t of extras) {
    if (GENERAL_ONLY_TOOLS.includes(t.name) && !names.has(t.name)) {
      out.push(t);
      names.add(t.name);
    }
  }
  return out;
}
