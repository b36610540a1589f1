// glob and grep over the workspace walk. grep matches in a worker under a
// time budget per file (see grepMatcher).
import { Type } from 'typebox';
import { type AgentTool, notFoundText } from '@/pipeline/toolContract';
import { isAccessDenied, isNotFound, limitToolOutput, recoverableResult, requireDesktop, toolText } from '@/pipeline/failures';
import { GrepMatcher } from './grepMatcher';
import { WALK_FILE_CAP, globToRegExp, walkWorkspace } from '@/works/files/walk';
import { type FileToolContext, isFolderTarget, rootFor } from './workspace';
import { readText } from '@/works/files/workFiles';

const CAP_NOTE = `\n…[工作区文件超过 ${WALK_FILE_CAP} 个，只扫了前 ${WALK_FILE_CAP} 个，结果可能不完整]`;
export const GREP_MAX_FILES = 1500;
export const GREP_MAX_HITS = 200;
const PARALLEL_READS = 12;

export function globTool(ctx: FileToolContext): AgentTool {
  return {
    name: 'glob',
    label: '查找文件',
    description: '按通配符查找工作区内的文件路径（如 outputs/**/*.md、*.txt；** 跨目录，* 不跨目录，不区分大小写）。',
    parameters: Type.Object({ pattern: Type.String({ description: '通配符模式，相对工作区根目录' }) }),
    async execute(_id, params) {
      requireDesktop();
      const pattern = typeof params.pattern === 'string' ? params.pattern.trim() : '';
      if (!pattern) {
        return recoverableResult('还没有提供文件查找模式。这不是故障：补充如 outputs/**/*.md 或 *.txt 后继续。', 'content_mismatch', 'glob_pattern_missing', '提供通配符后重新查找文件');
      }
      const got = await rootFor(ctx, '查找文件', '选择工作目录后重新查找');
      if ('result' in got) return got.result;
      const walk = await walkWorkspace(got.root);
      if (walk.startMissing) {
        return recoverableResult(notFoundText('目录', '工作区根目录'), 'resource_missing', 'workspace_path_not_found', '重新打开真实工作目录后再查找文件', { pattern });
      }
      const re = globToRegExp(pattern.replace(/\\/g, '/').replace(/^\.\//, ''));
      const hits = walk.files.filter((f) => re.test(f));
      if (hits.length === 0 && walk.capHit) {
        return recoverableResult(
          `按「${pattern}」没找到文件，但本次扫描**并不完整**：工作区文件超过 ${WALK_FILE_CAP} 个，只扫了前 ${WALK_FILE_CAP} 个。不能据此断定文件不存在——请把模式收窄到具体子目录（如 outputs/04_视觉部/**/*.md）后重查。`,
          'content_mismatch',
          'glob_result_truncated',
          '把 pattern 收窄到具体子目录后重新查找',
          { pattern, truncated: true },
        );
      }
      const text = hits.length ? hits.join('\n') + (walk.capHit ? CAP_NOTE : '') : '(无匹配)';
      return toolText(limitToolOutput(text), { hits: hits.length, truncated: walk.capHit });
    },
  };
}

const trimPath = (v: unknown): string =>
  typeof v === 'string' ? v.trim().replace(/\\/g, '/').replace(/^[./\\]+/, '').replace(/[/\\]+$/, '') : '';

export interface GrepOutcome {
  lines: string[];
  notes: string[];
  overrun: string[];
}

/** Reads the files 12 at a time (the next batch while the worker matches this one) until 200 hits. */
export async function grepFiles(
  root: string,
  files: string[],
  source: string,
  flags: string,
  budgetMs?: number,
  known?: Map<string, string>,
): Promise<GrepOutcome> {
  const matcher = new GrepMatcher(source, flags, budgetMs);
  const lines: string[] = [];
  const overrun: string[] = [];
  const readBatch = (from: number): Promise<(string | null)[]> =>
    Promise.all(
      files.slice(from, from + PARALLEL_READS).map((f) =>
        known?.has(f)
          ? Promise.resolve(known.get(f)!)
          : readText(root, f).catch((e: unknown) => {
              if (isNotFound(e)) return null;
              throw e;
            }),
      ),
    );
  try {
    let next = files.length ? readBatch(0) : null;
    for (let i = 0; next && lines.length < GREP_MAX_HITS; i += PARALLEL_READS) {
      const texts = await next;
      next = i + PARALLEL_READS < files.length ? readBatch(i + PARALLEL_READS) : null;
      // A read failing while this batch is matched surfaces when it is awaited.
      next?.catch(() => {});
      const batch = files.slice(i, i + PARALLEL_READS);
      const present = batch.map((f, k) => ({ file: f, text: texts[k] })).filter((x): x is { file: string; text: string } => typeof x.text === 'string');
      const matches = await matcher.matchMany(
        present.map((x) => x.text),
        GREP_MAX_HITS - lines.length,
      );
      matches.forEach((m, k) => {
        if (m === 'overrun') overrun.push(present[k]!.file);
        else for (const h of m) if (lines.length < GREP_MAX_HITS) lines.push(`${present[k]!.file}:${h.line}: ${h.text}`);
      });
    }
  } finally {
    matcher.close();
  }
  const notes: string[] = [];
  if (lines.length >= GREP_MAX_HITS) notes.push(`匹配过多，只返回前 ${GREP_MAX_HITS} 条`);
  if (overrun.length) {
    notes.push(`正则匹配超时，跳过了 ${overrun.length} 个文件（${overrun.slice(0, 5).join('、')}${overrun.length > 5 ? '…' : ''}）`);
  }
  return { lines, notes, overrun };
}

export function grepTool(ctx: FileToolContext & { grepBudgetMs?: number }): AgentTool {
  return {
    name: 'grep',
    label: '搜索内容',
    description:
      '在工作区文件中逐行搜索关键词或正则表达式，返回「文件:行号: 内容」。path 可指定文件或子目录（留空搜整个工作区），glob 可限定文件类型，flags 默认 i（不区分大小写）。',
    parameters: Type.Object({
      pattern: Type.String({ description: '正则表达式或关键词' }),
      path: Type.Optional(Type.String({ description: '文件或目录，相对工作区；留空为整个工作区' })),
      glob: Type.Optional(Type.String({ description: '文件过滤通配符，如 **/*.md' })),
      flags: Type.Optional(Type.String({ description: '正则标志，默认 i' })),
    }),
    async execute(_id, params) {
      requireDesktop();
      const pattern = typeof params.pattern === 'string' ? params.pattern : '';
      if (!pattern) {
        return recoverableResult('还没有提供搜索内容。这不是故障：补充关键词或正则后继续。', 'content_mismatch', 'grep_pattern_missing', '提供关键词或正则表达式后重新搜索');
      }
      const flags = (typeof params.flags === 'string' ? params.flags : 'i').replace(/g/g, '');
      try {
        new RegExp(pattern, flags);
      } catch {
        return recoverableResult(`搜索正则「${pattern}」无效。这不是故障：请修正表达式或改用普通关键词。`, 'content_mismatch', 'grep_pattern_invalid', '修正正则表达式后重新搜索');
      }
      const got = await rootFor(ctx, '搜索内容', '选择工作目录后重新搜索');
      if ('result' in got) return got.result;
      const { root } = got;
      const path = trimPath(params.path);
      let files: string[] = [];
      const known = new Map<string, string>();
      let capHit = false;
      let skippedDirs: string[] = [];
      let asFile = false;
      if (path) {
        try {
          known.set(path, await readText(root, path));
          files = [path];
          asFile = true;
        } catch (e) {
          if (!isNotFound(e) && !isFolderTarget(e) && !isAccessDenied(e)) throw e;
        }
      }
      if (!asFile) {
        const walk = await walkWorkspace(root, path);
        if (walk.startMissing) {
          return path
            ? recoverableResult(notFoundText('路径', path), 'resource_missing', 'workspace_path_not_found', '确认路径是否存在；留空 path 可搜索整个工作区', { pattern, path })
            : recoverableResult(notFoundText('目录', '工作区根目录'), 'resource_missing', 'workspace_path_not_found', '重新打开真实工作目录后再搜索', { pattern });
        }
        files = walk.files;
        capHit = walk.capHit;
        skippedDirs = walk.skippedDirs;
      }
      if (files.length === 0 && skippedDirs.length > 0) {
        const n = skippedDirs.length;
        return recoverableResult(
          `目录「${path || '(根目录)'}」因权限被拒（os error 5）无法扫描，跳过了 ${n} 个子目录（${skippedDirs.slice(0, 5).join('、')}…）。这不是故障：目录级搜索不可用时，请改用 glob 列出具体文件路径，再对单个文件用 grep 搜索。`,
          'resource_missing',
          'directory_permission_denied',
          '用 glob 列出该目录下的文件后，对具体文件逐一搜索',
          { pattern, path, skippedDirCount: n },
        );
      }
      const filter = typeof params.glob === 'string' && params.glob.trim() ? globToRegExp(params.glob.trim()) : null;
      const candidates = filter ? files.filter((f) => filter.test(f)) : files;
      const searched = candidates.slice(0, GREP_MAX_FILES);
      const outcome = await grepFiles(root, searched, pattern, flags, ctx.grepBudgetMs, known);
      const notes = [...outcome.notes];
      if (capHit) notes.push(`目录内文件超过 ${WALK_FILE_CAP} 个，只扫了前 ${WALK_FILE_CAP} 个（结果可能不完整）`);
      if (candidates.length > GREP_MAX_FILES) notes.push(`命中范围超过 ${GREP_MAX_FILES} 个文件，只搜了前 ${GREP_MAX_FILES} 个（结果可能不完整）`);
      // Only the hit cap leaves a search complete: every other note means files went unread.
      const incomplete = notes.length > 0;
      if (outcome.lines.length === 0) {
        if (incomplete) {
          return recoverableResult(
            `在扫描范围内没找到「${pattern}」，但本次搜索**并不完整**：${notes.join('；')}。不能据此断定它不存在——请缩小 path 到具体子目录、或用 glob 限定文件类型后重搜。`,
            'content_mismatch',
            'grep_result_truncated',
            '缩小 path / 加 glob 限定范围后重新搜索，或对具体文件逐个 grep',
            { pattern, path, truncated: true, overrun: outcome.overrun },
          );
        }
        return toolText('(无匹配)', { hits: 0, truncated: false });
      }
      const text = outcome.lines.join('\n') + (notes.length ? `\n…[${notes.join('；')}]` : '');
      return toolText(limitToolOutput(text), { hits: outcome.lines.length, truncated: incomplete, overrun: outcome.overrun });
    },
  };
}
