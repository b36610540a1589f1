// The agent's two skill tools, `list_skills` and `read_skill`, as plain tool
// definitions ({name, label, description, parameters, execute}) that the
// agent registers. Each call builds a fresh repository from fresh roots.
import Type, { type Static, type TSchema } from 'typebox';
import { type ToolResult, isNotFound, recoverableResult, requireDesktop, toolText } from '@/pipeline/failures';
import {
  LARGEST_WINDOW,
  type TextWindow,
  cleanSkillPath,
  isExperiencePath,
  skillPathCandidates,
} from './paths';
import type { SkillRoot } from './providers';
import { SkillRepository, frontMatterDescription } from './repository';

const DESC_CUT = 140;

export const listSkillsParameters = Type.Object({
  path: Type.Optional(Type.String({ description: '相对技能库根的子目录，留空＝列出库根下所有技能' })),
});
export const readSkillParameters = Type.Object({
  path: Type.String({
    description: '相对技能库根的文件路径；内置生产技能固定使用 QV/SKILL.md 或 QV/references/2-编辑部/SKILL.md',
  }),
  offset: Type.Optional(Type.Number({ description: '按 Unicode 字符计算的起始偏移；读取长文档后按 nextOffset 继续' })),
  maxChars: Type.Optional(Type.Number({ description: '本次最多读取字符数，默认 32000，最大 32000' })),
});
export type ListSkillsParams = Static<typeof listSkillsParameters>;
export type ReadSkillParams = Static<typeof readSkillParameters>;

/**
 * One agent tool in the agent's tool shape. Arguments come from the model,
 * so `execute` takes them as a loose record and checks each one
 * (`ListSkillsParams` and `ReadSkillParams` are the shapes the schemas describe).
 */
export interface SkillTool {
  name: string;
  label: string;
  description: string;
  parameters: TSchema;
  executionMode?: 'sequential';
  execute: (
    toolCallId: string,
    params: Record<string, unknown>,
    signal?: AbortSignal,
    onUpdate?: (partial: ToolResult) => void,
  ) => Promise<ToolResult>;
}

export interface SkillToolsOptions {
  skillRoots?: SkillRoot[];
  enabledSystemSkills?: string[];
  loadSkillRoots?: () => Promise<SkillRoot[]> | SkillRoot[];
  getEnabledSystemSkills?: () => string[] | undefined;
  reloadProtectedOnRefresh?: boolean;
  getContextEpoch?: () => unknown;
}

interface CachedRead {
  path: string;
  offset: number;
  nextOffset: number | null | undefined;
  truncated: boolean;
  length: number;
}

/** The model's offset: a whole number, never below 0 (missing or 0: the start). */
export function readOffset(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  return Math.max(0, Math.floor(value));
}

/** The model's window size: a whole number from 1 to 32,000 (missing or 0: 32,000). */
export function readMaxChars(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return LARGEST_WINDOW;
  const n = Math.floor(value);
  if (n === 0) return LARGEST_WINDOW;
  return Math.min(LARGEST_WINDOW, Math.max(1, n));
}

function cut(text: string, limit: number): string {
  return text.length > limit ? text.slice(0, limit) + '…' : text;
}

export function createSkillTools(options: SkillToolsOptions = {}): [SkillTool, SkillTool] {
  const cache = new Map<string, CachedRead>();
  let epoch: unknown = options.getContextEpoch?.();

  async function repository(): Promise<SkillRepository> {
    const roots = options.loadSkillRoots ? await options.loadSkillRoots() : (options.skillRoots ?? []);
    const enabled = options.getEnabledSystemSkills ? options.getEnabledSystemSkills() : options.enabledSystemSkills;
    const repo = new SkillRepository(roots, enabled, { reloadProtectedOnRefresh: options.reloadProtectedOnRefresh });
    if (repo.reloadProtectedOnRefresh) await repo.refresh();
    return repo;
  }

  const listSkills: SkillTool = {
    name: 'list_skills',
    label: '列技能',
    description: '列出技能库目录结构。列库根时附带每个技能的一行简介，帮你按用途决定 read_skill 读哪个；路径相对技能库根。',
    parameters: listSkillsParameters,
    async execute(_id, params) {
      requireDesktop();
      const repo = await repository();
      const p = String(params?.path ?? '').trim();
      let entries;
      try {
        entries = await repo.list(p);
      } catch (error) {
        if (!isNotFound(error)) throw error;
        return recoverableResult(
          '技能目录「' + (p || '技能库根') + '」不存在。这不是故障：请改列技能库根并按用户意图重新选择。',
          'skill_missing',
          'skill_directory_not_found',
          '先调用 list_skills（不带 path）查看可用技能，再读取匹配的 SKILL.md',
          { path: p },
        );
      }
      const atRoot = p === '';
      const shown = atRoot ? entries.filter((e) => !(e.is_dir && e.name.startsWith('_'))) : entries;
      const descriptions = new Map<string, string>();
      if (atRoot) {
        await Promise.all(
          shown
            .filter((e) => e.is_dir)
            .map(async (e) => {
              try {
                const window = await repo.read(e.name + '/SKILL.md', 0, LARGEST_WINDOW);
                const desc = window.content ? frontMatterDescription(window.content) : '';
                if (desc) descriptions.set(e.name, desc);
              } catch (error) {
                if (!isNotFound(error)) throw error;
              }
            }),
        );
      }
      const lines = shown.map((e) => {
        const desc = descriptions.get(e.name);
        return (e.is_dir ? '[D]' : '   ') + ' ' + e.name + (desc ? ' — ' + cut(desc, DESC_CUT) : '');
      });
      return toolText(lines.length > 0 ? lines.join('\n') : '(空)', { count: shown.length });
    },
  };

  const readSkill: SkillTool = {
    name: 'read_skill',
    label: '读技能',
    description:
      '只读读取技能库里某技能的文件（SKILL.md / references 下文档）全文。先按其指引逐级深读，再据此执行。路径相对技能库根、须带技能名前缀。',
    parameters: readSkillParameters,
    async execute(_id, params) {
      requireDesktop();
      const repo = await repository();
      const requested = cleanSkillPath(params?.path);
      if (!requested) {
        return recoverableResult(
          '还没有提供要读取的技能路径。这不是故障：先列出技能并按用户意图选择。',
          'skill_missing',
          'skill_path_missing',
          '先调用 list_skills 查看技能名称，再读取对应的 SKILL.md',
        );
      }
      const s = readOffset(params?.offset);
      const c = readMaxChars(params?.maxChars);
      const candidates = skillPathCandidates(requested);
      if (options.getContextEpoch) {
        const now = options.getContextEpoch();
        if (now !== epoch) {
          cache.clear();
          epoch = now;
        }
      }
      for (const candidate of candidates) {
        const hit = cache.get(candidate + '#' + s + '#' + c);
        if (hit) {
          return toolText(
            '（' + hit.path + ' 本次会话已读过，全文在前面的对话里，此处不重复输出。如需重看请往上翻；要读该文件的其他段落请带上 offset。）',
            { ...hit, requestedPath: requested, cached: true },
          );
        }
      }
      for (const candidate of candidates) {
        let window: TextWindow;
        try {
          window = await repo.read(candidate, s, c);
        } catch (error) {
          if (!isNotFound(error)) throw error;
          continue;
        }
        if (window.totalChars === 0) {
          return recoverableResult(
            '技能文件「' + candidate + '」存在但内容为空。这不是读取故障：请换用可用技能，或补齐该技能文档后再读。',
            'resource_empty',
            'skill_file_empty',
            '先列出其他可用技能并重新路由当前任务',
            { path: candidate, requestedPath: requested, length: 0 },
          );
        }
        const entry: CachedRead = {
          path: window.path || candidate,
          offset: window.offset,
          nextOffset: window.nextOffset,
          truncated: window.truncated,
          length: window.totalChars,
        };
        cache.set(candidate + '#' + s + '#' + c, entry);
        let text = window.content;
        if (window.truncated && typeof window.nextOffset === 'number') {
          text += '\n\n[技能文档尚未读完，请继续调用 read_skill：path=' + JSON.stringify(requested) + '，offset=' + window.nextOffset + ']';
        }
        return toolText(text, { ...entry, requestedPath: requested });
      }
      if (candidates.some((candidate) => isExperiencePath(candidate))) {
        const e =
          candidates.find((candidate) => candidate.startsWith('_')) ??
          candidates.find((candidate) => isExperiencePath(candidate)) ??
          requested;
        return toolText('（' + e + ' 不存在：该部门暂无沉淀经验，跳过即可，按通用 SOP 执行）', {
          path: e,
          requestedPath: requested,
          length: 0,
          missing: true,
        });
      }
      return recoverableResult(
        '没有找到技能文件「' + requested + '」。这不是故障：请先列出可用技能，再按用户当前意图选择匹配的技能重新读取；如果用户是在创作，可直接转入对应部门技能起草。',
        'skill_missing',
        'skill_file_not_found',
        '先调用 list_skills 查看可用技能并重新路由，不要重复读取同一路径',
        { path: requested, requestedPath: requested, candidates },
      );
    },
  };

  return [listSkills, readSkill];
}
