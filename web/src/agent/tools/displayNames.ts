// Display names of the tools in progress lines and panels. Tools built at
// run time (the MCP servers' tools) register their labels; any other tool
// missing here is shown by its name.
import { reactive } from 'vue';

export const TOOL_DISPLAY_NAMES: Readonly<Record<string, string>> = Object.freeze({
  list_skills: '列出技能',
  read_skill: '阅读技能',
  list_dir: '浏览目录',
  read_file: '读取文件',
  write_file: '写入文件',
  str_replace: '修改文件',
  glob: '查找文件',
  grep: '搜索内容',
  run_terminal: '运行命令',
  web_search: '联网搜索',
  list_projects: '列出项目',
  open_project: '打开项目',
  open_folder: '打开文件夹',
  spawn_agent: '派遣子代理',
  send_message: '追加子代理消息',
  followup_task: '追加后续任务',
  interrupt_agent: '中止子代理',
  wait_agent: '等待子代理',
  list_agents: '列出子代理',
  get_project_status: '查看项目',
  get_source_manifest: '读取原文清单',
  read_source_chunks: '读取原文内容',
  write_story_plan: '写入分集规划',
  import_shots: '导入分镜',
  write_shots: '写入分镜',
  commit_ecom_draft: '提交电商草稿到生成区',
  write_assets: '写入资产',
  append_new_assets: '增量补提取资产',
  audit_assets: '审计资产字段',
  audit_pages: '审计漫画分页',
  audit_asset_refs: '审计视频提示词资产引用',
  write_voice_profiles: '写入声音档案',
  update_shot: '修改分镜',
  write_narration_shots: '整份写入解说提示词',
  update_todos: '更新任务清单',
  save_output: '保存产物',
  get_work_manifest: '作品清单',
  rename_work: '重命名作品',
  init_workspace: '初始化工作区',
  list_shots: '列出镜头',
  gen_shot_grid: '生成分镜图',
  gen_shot_video: '生成视频',
  gen_asset_image: '生成资产图',
  batch_generate: '批量生成',
  export_jianying: '导出剪映',
  ask_user: '询问用户',
  review_gate: '审核门',
});

/** Labels of the tools built at run time, by agent name (reactive: cards shown before a build update). */
const runtimeLabels = reactive(new Map<string, string>());

/** Records the labels of tools built at run time, such as "server:tool" for an MCP tool. */
export function registerToolLabels(tools: ReadonlyArray<{ name: string; label?: string }>): void {
  for (const t of tools) {
    const label = (t.label ?? '').trim();
    if (label && !Object.hasOwn(TOOL_DISPLAY_NAMES, t.name)) runtimeLabels.set(t.name, label);
  }
}

/** "mcp__server__tool" read back as "server:tool" (for cards restored before the servers' tools are built). */
function mcpNameLabel(name: string): string {
  const rest = name.slice('mcp__'.length);
  const cut = rest.indexOf('__');
  return cut > 0 && cut < rest.length - 2 ? rest.slice(0, cut) + ':' + rest.slice(cut + 2) : name;
}

export function toolDisplayName(name: string): string {
  if (Object.hasOwn(TOOL_DISPLAY_NAMES, name)) return TOOL_DISPLAY_NAMES[name]!;
  const label = runtimeLabels.get(name);
  if (label) return label;
  return name.startsWith('mcp__') ? mcpNameLabel(name) : name;
}
