// The @-reference audit of video prompts, web search and switching between
// works: read-only tools and the navigation of the agent's working folder.
import { Type } from 'typebox';
import { invoke } from '@/host';
import type { AgentTool } from '@/pipeline/toolContract';
import { recoverableResult, requireDesktop, toolText } from '@/pipeline/failures';
import { scanMentions } from '@/media/compose/mentionSyntax';
import { validateComicPages } from '@/pipeline/comicPages';
import { isComicRecord, shotNumberOf, type ProjectRecord, type Shot } from '@/records/projectRecord';
import { NO_PROJECT_TEXT, type ProjectToolContext } from './context';

export interface NavigationContext {
  listProjects(): { name: string; shots: number; assets: number; external?: boolean }[];
  getCwd(): string | null | undefined;
  openProjectByName(name: string): Promise<{ root: string; name: string } | null> | { root: string; name: string } | null;
}

/** The asset names a shot declares: a "本镜资产：" line of coreLock, else its cast, place and props that are assets. */
function declaredNames(shot: Shot, names: Set<string>): { declared: string[]; unknown: string[] } {
  const line = String(shot.coreLock ?? '')
    .split('\n')
    .find((l) => l.trim().startsWith('本镜资产：'));
  if (line !== undefined) {
    const declared = scanMentions(line).map((m) => m.name);
    return { declared: declared.filter((n) => names.has(n)), unknown: declared.filter((n) => !names.has(n)) };
  }
  const pool = [...(shot.characters ?? []), shot.location, ...(shot.sceneProps ?? [])].map((n) => String(n ?? '').trim());
  return { declared: [...new Set(pool.filter((n) => names.has(n)))], unknown: [] };
}

/** One line per shot whose prompt misses a declared asset or names one outside the library. */
export function assetRefIssues(record: ProjectRecord): { lines: string[]; checked: number } {
  const names = new Set(record.assets.map((a) => a.name));
  const current = record.currentEpisodeId || record.episodes?.[0]?.id;
  const shots = (record.episodes ?? []).length ? record.shots.filter((s) => !s.episodeId || s.episodeId === current) : record.shots;
  const lines: string[] = [];
  let checked = 0;
  for (const shot of shots) {
    const content = String(shot.content ?? '');
    const { declared, unknown } = declaredNames(shot, names);
    if (!content.trim() && !declared.length && !unknown.length) continue;
    checked++;
    const written = scanMentions(content).map((m) => m.name);
    const missing = declared.filter((n) => !written.includes(n));
    const outside = [...new Set([...unknown, ...written.filter((n) => !names.has(n))])];
    const parts: string[] = [];
    if (missing.length) parts.push(`应引用但 content 漏写：${missing.map((n) => '@' + n).join('、')}`);
    if (outside.length) parts.push(`库外名字：${outside.map((n) => '@' + n).join('、')}`);
    if (parts.length) lines.push(`镜${shotNumberOf(shot)}：${parts.join('；')}`);
  }
  return { lines, checked };
}

export function createAuditNavTools(ctx: ProjectToolContext & Partial<NavigationContext>): AgentTool[] {
  const auditRefs: AgentTool = {
    name: 'audit_asset_refs',
    label: '审计视频提示词资产引用',
    description: '检查当前集每镜的视频提示词是否逐字 @ 引用了本镜声明的资产；只读。',
    parameters: Type.Object({}),
    async execute() {
      const record = ctx.getProject();
      if (!record) throw new Error(NO_PROJECT_TEXT);
      const { lines, checked } = assetRefIssues(record);
      if (lines.length) {
        throw new Error([`视频提示词资产引用审计未通过（${lines.length} 项）：`, ...lines, '请在 content 中用 @ 逐字写出资产库里的准确名称。'].join('\n'));
      }
      return toolText(`视频提示词资产引用审计通过：${checked} 镜的本镜声明资产均已在 content 中逐字引用，项目数据未修改。`, { checked });
    },
  };

  const auditPages: AgentTool = {
    name: 'audit_pages',
    label: '审计漫画分页',
    description: '按分话规划检查漫画分页字段是否完整有效（仅漫画产线）；只读。',
    parameters: Type.Object({}),
    async execute() {
      const record = ctx.getProject();
      if (!record) throw new Error(NO_PROJECT_TEXT);
      if (!isComicRecord(record)) throw new Error('audit_pages 仅用于漫画产线');
      const audit = validateComicPages(record as never);
      if (audit.issues.length) {
        throw new Error([`漫画分页审计未通过（${audit.issues.length} 项）：`, ...audit.issues.map((x) => `${x.path}: ${x.message}`)].join('\n'));
      }
      return toolText(`漫画分页审计通过：${audit.checkedIssues} 话、${audit.checkedPages} 页字段完整，项目数据未修改。`, {
        issues: audit.checkedIssues,
        pages: audit.checkedPages,
      });
    },
  };

  const webSearch: AgentTool = {
    name: 'web_search',
    label: '联网搜索',
    description: '联网搜索资料（仅桌面版）。',
    parameters: Type.Object({ query: Type.String() }),
    async execute(_id, params) {
      requireDesktop();
      const query = typeof params.query === 'string' ? params.query.trim() : '';
      if (!query) throw new Error('缺少 query 参数');
      const text = String((await invoke('web_search', { query })) ?? '');
      return toolText(text.trim() ? text : '(无结果)', { query, length: text.length });
    },
  };

  const listProjects: AgentTool = {
    name: 'list_projects',
    label: '列出项目',
    description: '列出全部作品和当前工作目录。',
    parameters: Type.Object({}),
    async execute() {
      const works = ctx.listProjects?.() ?? [];
      const cwd = ctx.getCwd?.();
      const lines = [`共 ${works.length} 个项目：`, ...works.map((p) => `- ${p.name}（${p.shots}镜 / ${p.assets}资产${p.external ? ' · 引用' : ''}）`)];
      lines.push(cwd ? `当前工作目录：${cwd}` : '当前还没有打开工作目录：可用 open_project 打开一个项目。');
      return toolText(lines.join('\n'), { count: works.length, cwd: cwd ?? null });
    },
  };

  const openProject: AgentTool = {
    name: 'open_project',
    label: '打开项目',
    description: '按名称打开一个作品，作为工作目录。',
    parameters: Type.Object({ name: Type.String() }),
    async execute(_id, params) {
      const name = typeof params.name === 'string' ? params.name.trim() : '';
      if (!name) return recoverableResult('缺少项目名：请传要打开的项目名称。', 'content_mismatch', 'project_name_missing', '用 list_projects 查看名称后重试');
      const opened = await ctx.openProjectByName?.(name);
      if (!opened) {
        return recoverableResult(`未找到名为「${name}」的项目。请先用 list_projects 查看现有项目名称。`, 'resource_missing', 'project_not_found', '用 list_projects 查看名称后重试');
      }
      return toolText(`已打开项目「${opened.name}」作为工作目录：${opened.root}。之后的文件读写都在这个目录里进行。`, { root: opened.root, name: opened.name });
    },
  };

  return [auditRefs, auditPages, webSearch, listProjects, openProject];
}
