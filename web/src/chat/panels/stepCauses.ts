// The step line's words for a failed tool call: the likely cause read from
// its error text, and which tools a later success of the same tool excuses.

/** Tools whose recoverable failure a later successful call of the same tool supersedes. */
export const SUPERSEDABLE_TOOLS = new Set([
  'list_skills', 'read_file', 'read_skill', 'get_work_manifest', 'get_source_manifest', 'read_source_chunks', 'list_dir', 'glob', 'grep',
  'list_shots', 'get_project_status', 'update_shot', 'write_file', 'str_replace', 'save_output', 'init_workspace', 'import_shots',
  'write_story_plan', 'write_shots', 'write_assets', 'audit_assets', 'audit_pages', 'audit_asset_refs', 'write_voice_profiles',
  'append_new_assets', 'gen_shot_grid', 'gen_shot_video', 'gen_asset_image', 'export_jianying', 'review_gate', 'open_project', 'open_folder',
]);

const STORAGE = /ENOSPC|no space left|disk (is )?full|quota exceeded|空间不足|磁盘已满/i;
const CONFIG = /\b401\b|unauthori[sz]ed|invalid[_ ]?(api[_ ]?)?key|incorrect api key|api ?key|未配置|尚未配置|没有配置|model[_ ]?not[_ ]?found|model .*does not exist|模型不存在/i;
const NETWORK = /network|timed? ?out|timeout|ECONNREFUSED|ECONNRESET|connection (was )?(refused|reset)|fetch failed|\b429\b|\b5\d\d\b|超时|网络|连接被(拒绝|重置)/i;
const BAD_TOOL = /unknown tool|tool .*not found|no such tool|工具.*不存在|未知工具/i;
const SECURITY = /安全策略|被阻止|blocked by|security polic/i;
const MISSING = /not found|ENOENT|no such file|不存在|找不到|未找到/i;
const DENIED = /denied|EACCES|EPERM|not permitted|拒绝|无权限|权限不足/i;

/** The cause shown for one real failure of `name` with the error text `error`. */
export function failureCause(name: string, error: string): string {
  if (STORAGE.test(error)) return '磁盘或存储空间不足，请清理空间后重试';
  if (CONFIG.test(error)) return '渠道或模型尚未正确配置，请到 API 设置检查';
  if (NETWORK.test(error)) return '网络或服务暂时不可用，请稍后重试';
  if (name === 'tool' || BAD_TOOL.test(error)) return '当前模型发出了无效工具名（常见于 Gemini 中转），请重试或更换文本模型';
  if (SECURITY.test(error)) return '操作被安全策略阻止，请调整命令或先确认风险';
  if (name === 'export_jianying' && /草稿目录|draft/i.test(error)) return '尚未设置剪映草稿目录，请到设置中选择后重试';
  if (name === 'read_file') {
    if (MISSING.test(error)) return '作品清单中的文件路径已失效，请先刷新作品清单';
    if (DENIED.test(error)) return '文件读取被拒绝，请检查工作区权限或文件占用';
    return '文件读取失败，请检查路径或工作区权限';
  }
  if (name === 'get_source_manifest' && /结构化|原文清单|structured/i.test(error)) return '项目原文尚未完成结构化解析，系统需要先恢复原文清单';
  if (name === 'read_skill') {
    if (MISSING.test(error)) return '必要技能文件不存在，任务结果可能不完整';
    if (DENIED.test(error)) return '技能文件读取被拒绝，请检查技能库权限';
    return '技能未能读取，任务结果可能不完整';
  }
  if (name === 'write_file' || name === 'str_replace') return DENIED.test(error) ? '文件写入失败，请检查路径或工作区权限' : '文件写入失败，请查看具体原因';
  return '请查看任务回复或重试';
}

/** Up to three distinct causes joined by "；", with a note when there are more. */
export function causesText(failures: ReadonlyArray<{ name: string; error: string }>): string {
  const distinct = [...new Set(failures.map((f) => failureCause(f.name, f.error)))];
  return distinct.slice(0, 3).join('；') + (distinct.length > 3 ? '；另有其他真实故障' : '');
}

const KIND_HINTS: Record<string, string> = {
  workspace_required: '还没有打开工作目录，选择后即可继续（这不是故障）',
  skill_missing: '技能路径不存在，先列出可用技能并重新路由',
  editorial_required: '没有可读原文，转入编辑部技能创作并落盘后继续',
  validation_blocked: '智能体会先补齐输入或修复质量问题，再继续当前步骤',
  resource_empty: '文件存在但内容为空，可补写或转入创作路由',
  content_ambiguous: '原文片段不唯一，补充上下文后继续',
};

/** Recovery kinds a tool card may record. */
export const RECOVERY_KINDS = new Set([...Object.keys(KIND_HINTS), 'content_mismatch', 'resource_missing']);

/** The hint for one recoverable call of recovery kind `kind`; `failed` when the call itself failed. */
export function recoveryHint(kind: string, error: string, failed: boolean): string {
  if (kind === 'content_mismatch') {
    if (/技能/.test(error)) return '阶段技能尚未读完，智能体会先补读再继续';
    if (/路由|不允许|本阶段|当前阶段/.test(error)) return '当前阶段工具路由不匹配，智能体会改用本阶段允许的工具';
    if (/格式|schema|参数|字段|校验/i.test(error)) return '工具输入未通过格式检查，智能体会修正参数后继续';
    return '原文与当前文件不一致，先重新读取再继续';
  }
  if (kind === 'resource_missing') return failed ? '文件路径不存在，已交由智能体继续查找、创建或改用创作路由' : '文件尚未找到，智能体会继续查找、创建或改用创作路由';
  return KIND_HINTS[kind] ?? '智能体会继续补齐条件或改用可用路径';
}

/** The hint for several recoverable calls. */
export function recoveryHintForMany(kinds: readonly string[]): string {
  if (kinds.includes('editorial_required')) return KIND_HINTS.editorial_required!;
  if (kinds.includes('validation_blocked')) return KIND_HINTS.validation_blocked!;
  return '智能体会继续补齐条件或改用可用路径';
}
