// The workspace file tools that read and change single files: list_dir,
// read_file, write_file, str_replace and delete_file.
import { Type } from 'typebox';
import { humanizeError } from '@/shell/humanizeError';
import { type AgentTool, notFoundText } from '@/pipeline/toolContract';
import { errorText, isMissingTarget, isNotFound, isPathOutsideWorkspace, limitToolOutput, pathOutsideMessage, recoverableResult, requireDesktop, toolText } from '@/pipeline/failures';
import { lineDiff } from './diff';
import { listDir } from '@/works/files/walk';
import { type FileToolContext, cleanPath, isFolderTarget, rootFor } from './workspace';
import { deletePath, exists, readText, writeText } from '@/works/files/workFiles';
import { planNotUpdatedNote } from '@/works/source/rules';

const IMPORTED_TEXT = (adapted: string) => `入库原文禁止覆盖。改文请用 save_output 保存「${adapted}」，不要改这份导入稿。`;

export function listDirTool(ctx: FileToolContext): AgentTool {
  return {
    name: 'list_dir',
    label: '列目录',
    description: '列出工作区内一个目录的直接内容（[D] 表示子目录，文件后附字节数）。path 留空表示工作区根目录，使用相对路径。',
    parameters: Type.Object({ path: Type.Optional(Type.String({ description: '相对工作区的目录路径，留空为根目录' })) }),
    async execute(_id, params) {
      requireDesktop();
      const path = cleanPath(params.path);
      const got = await rootFor(ctx, '读取', '选择工作目录后重新读取', path);
      if ('result' in got) return got.result;
      try {
        const entries = await listDir(got.root, path);
        const lines = entries.map((e) => (e.is_dir ? '[D]' : '   ') + ' ' + e.name + (e.is_dir ? '' : ` (${e.size}B)`));
        return toolText(lines.length ? limitToolOutput(lines.join('\n')) : '(空目录)', { count: entries.length });
      } catch (e) {
        if (isPathOutsideWorkspace(e)) {
          return recoverableResult(pathOutsideMessage(path || '..', '列出'), 'content_mismatch', 'path_out_of_workspace', '请让用户在对话框下方「工作目录」切换到目标项目或文件夹，再用相对路径列目录', { path });
        }
        if (isMissingTarget(e)) {
          return recoverableResult(notFoundText('目录', path || '工作区根目录'), 'resource_missing', 'directory_not_found', '先用 list_dir / glob 查找真实目录，再继续当前任务', { path });
        }
        throw e;
      }
    },
  };
}

export function readFileTool(ctx: FileToolContext): AgentTool {
  return {
    name: 'read_file',
    label: '读文件',
    description:
      '读取工作区内的文本文件。长文件会分段显示：结果末尾给出 offset=N 时，用该 offset 继续读取下一段，不要从头重读。offset 与 maxChars 按字符计。',
    parameters: Type.Object({
      path: Type.String({ description: '相对工作区的文件路径' }),
      offset: Type.Optional(Type.Integer({ minimum: 0, description: '从第几个字符开始读（默认 0）' })),
      maxChars: Type.Optional(Type.Integer({ minimum: 1, description: '本次最多读取的字符数' })),
    }),
    async execute(_id, params) {
      requireDesktop();
      const path = cleanPath(params.path);
      const got = await rootFor(ctx, '读取', '选择工作目录后重新读取', path);
      if ('result' in got) return got.result;
      if (!path) {
        return recoverableResult('还没有提供要读取的文件路径。这不是故障：先列目录或让用户指定文件，再继续。', 'resource_missing', 'file_path_missing', '先调用 list_dir / glob 找到真实文件路径');
      }
      let text: string;
      try {
        text = await readText(got.root, path);
      } catch (e) {
        if (isPathOutsideWorkspace(e)) {
          return recoverableResult(pathOutsideMessage(path, '读取'), 'content_mismatch', 'path_out_of_workspace', '请让用户在对话框下方「工作目录」切换到目标项目或文件夹，再用相对路径读取', { path });
        }
        if (isMissingTarget(e) || isFolderTarget(e)) {
          return recoverableResult(notFoundText('文件', path), 'resource_missing', 'file_not_found', '先调用 list_dir / glob 检查旧目录和实际文件名；确实没有时改用写入或编辑部创作路由', { path, length: 0 });
        }
        throw e;
      }
      if (text.trim() === '') {
        return recoverableResult(`文件「${path}」存在但内容为空。这不是读取故障：可以继续补写、从编辑部开始创作，或改读其他原文。`, 'resource_empty', 'file_empty', '先检查其他候选原文；没有可用原文时读取编辑部技能并起草内容', { path, length: text.length });
      }
      return readWindow(path, text, params.offset, params.maxChars);
    },
  };
}

/** A window of a file's code points, through the truncation, with the continuation note. */
export function readWindow(path: string, text: string, offset?: unknown, maxChars?: unknown) {
  const points = Array.from(text);
  const total = points.length;
  const start = Math.min(total, Math.max(0, typeof offset === 'number' && Number.isFinite(offset) ? Math.floor(offset) : 0));
  const size = Math.max(1, typeof maxChars === 'number' && Number.isFinite(maxChars) ? Math.floor(maxChars) : total);
  const end = Math.min(total, start + size);
  const slice = points.slice(start, end).join('');
  const shown = limitToolOutput(slice);
  // Count the file characters actually shown, not the notice the truncation adds.
  const kept = shown === slice ? slice.length : shown.lastIndexOf('\n…[内容过长');
  const shownChars = kept === slice.length ? end - start : Array.from(slice.slice(0, kept)).length;
  const nextOffset = start + shownChars;
  let out = shown;
  const details: Record<string, unknown> = { path, length: total, offset: start, truncated: false };
  if (nextOffset < total) {
    out += `\n\n【本次显示 ${start}–${nextOffset} 字符，共 ${total}；续读请传 offset=${nextOffset}】`;
    details.truncated = true;
    details.nextOffset = nextOffset;
  }
  return toolText(out, details);
}

export function writeFileTool(ctx: FileToolContext): AgentTool {
  return {
    name: 'write_file',
    label: '写文件',
    description: '把完整文本写入工作区内的文件（新建或整体覆盖）。用于保存纯文本产物；临时脚本请用 run_temp_script，不要用本工具写。',
    parameters: Type.Object({
      path: Type.String({ description: '相对工作区的文件路径' }),
      content: Type.String({ description: '文件的完整内容（会替换原文件）' }),
    }),
    async execute(_id, params) {
      requireDesktop();
      const path = cleanPath(params.path);
      const content = typeof params.content === 'string' ? params.content : '';
      if (!path) {
        return recoverableResult('还没有提供要写入的文件路径。这不是故障：先确定产物路径后再保存。', 'resource_missing', 'file_path_missing', '根据当前任务选择一个相对工作区的文件路径');
      }
      const merged = ctx.sourceRules?.mergedEpisodeText?.(path);
      if (merged) return recoverableResult(merged, 'validation_blocked', 'merged_episode_file', '按第N集拆成单独文件后重新保存', { path });
      const got = await rootFor(ctx, '保存', '选择工作目录后再保存；可先在对话中起草', path);
      if ('result' in got) return got.result;
      const { root } = got;
      let before = '';
      let isNew = false;
      try {
        before = await readText(root, path);
      } catch (e) {
        if (isFolderTarget(e)) {
          return recoverableResult(notFoundText('文件', path), 'resource_missing', 'target_is_directory', '目标路径是目录；请改用目录内的文件路径后重试', { path });
        }
        if (!isNotFound(e)) throw e;
        isNew = true;
      }
      if (!isNew) {
        const adapted = await ctx.sourceRules?.importedOriginal?.(path);
        if (adapted) {
          return recoverableResult(IMPORTED_TEXT(adapted), 'validation_blocked', 'imported_original_frozen', `save_output 写入 outputs/02_编辑部/00_原文/${adapted}`, { path });
        }
      }
      const written = ctx.sourceRules?.normalizeAdapted?.(path, content) ?? content;
      const note = await writeAndCheck(ctx, root, path, written);
      const diff = lineDiff(before, written);
      const { add, del } = diff.stat;
      const text = isNew ? `已新建 ${path}（${written.length} 字符，+${add} 行）` : `已写入 ${path}（${written.length} 字符，+${add} -${del} 行）`;
      return toolText(note ? `${text}\n${note}` : text, {
        ...(note ? { note } : {}),
        path,
        abs: `${root.replace(/\/+$/, '')}/${path}`,
        length: content.length,
        action: isNew ? 'create' : 'write',
        stat: diff.stat,
        diff: diff.compact,
        before,
        root,
      });
    },
  };
}

/**
 * Writes and checks the file, then runs the work's after-write hook. The file
 * is on disk once the check passed, so a failing hook never turns the write
 * into a failure: it answers a note saying the story plan was not updated.
 */
async function writeAndCheck(ctx: FileToolContext, root: string, path: string, text: string): Promise<string | undefined> {
  await writeText(root, path, text);
  if (!(await exists(root, path))) throw new Error(`写入未落盘：${path}。工具没有把文件写到磁盘，不能当作保存成功。`);
  const work = ctx.getProject();
  if (!ctx.sourceRules?.afterWrite || !work) return undefined;
  try {
    if (await ctx.sourceRules.afterWrite(path, text, work)) await ctx.persist();
  } catch (e) {
    return planNotUpdatedNote(humanizeError(e));
  }
  return undefined;
}

export function strReplaceTool(ctx: FileToolContext): AgentTool {
  return {
    name: 'str_replace',
    label: '局部替换',
    description: '在文件中把唯一出现的一段原文 old 精确替换为 new（new 为空表示删除）。old 必须从 read_file 的结果原样复制，空格、缩进和换行完全一致，且在文件中只出现一次。',
    parameters: Type.Object({
      path: Type.String({ description: '相对工作区的文件路径' }),
      old: Type.String({ description: '要替换的原文片段（必须唯一）' }),
      new: Type.String({ description: '替换后的文本，空文本表示删除' }),
    }),
    async execute(_id, params) {
      requireDesktop();
      const path = cleanPath(params.path);
      const old = typeof params.old === 'string' ? params.old : '';
      const next = typeof params.new === 'string' ? params.new : '';
      if (!path) {
        return recoverableResult('还没有提供要替换的文件路径。这不是故障：先列目录找到真实文件。', 'resource_missing', 'file_path_missing', '先调用 list_dir / glob 找到真实文件路径');
      }
      if (!old) {
        return recoverableResult('还没有提供要查找的原文片段。这不是故障：先 read_file 核对正文，再提交精确替换。', 'content_mismatch', 'old_text_missing', '先读取文件并把唯一原文片段放入 old 参数');
      }
      if (old === next) {
        return recoverableResult('old 与 new 完全相同，文件没有需要修改的内容。', 'content_mismatch', 'replacement_is_noop', '重新确认目标改动；无需修改时继续下一步', { path });
      }
      const got = await rootFor(ctx, '修改', '选择工作目录后重新读取并修改', path);
      if ('result' in got) return got.result;
      const { root } = got;
      let before: string;
      try {
        before = await readText(root, path);
      } catch (e) {
        if (isMissingTarget(e) || isFolderTarget(e)) {
          return recoverableResult(notFoundText('文件', path), 'resource_missing', 'file_not_found', '先检查旧路径或调用 write_file 创建文件；不要重复提交同一旧路径', { path });
        }
        throw new Error('读取失败：' + humanizeError(e));
      }
      const adapted = await ctx.sourceRules?.importedOriginal?.(path);
      if (adapted) {
        return recoverableResult(IMPORTED_TEXT(adapted), 'validation_blocked', 'imported_original_frozen', `save_output 写入 outputs/02_编辑部/00_原文/${adapted}`, { path });
      }
      const parts = before.split(old);
      const matches = parts.length - 1;
      if (matches === 0) {
        return recoverableResult('未找到 old 原文片段，文件未改动。这不是故障：空格、缩进和换行必须与真实文件完全一致。', 'content_mismatch', 'old_text_not_found', '先重新 read_file 读取最新内容，再补足 old 的前后文或改用 write_file', { path });
      }
      if (matches > 1) {
        return recoverableResult(`old 原文片段在文件中出现 ${matches} 次，文件未改动。这不是故障：需要补充上下文使目标唯一。`, 'content_ambiguous', 'old_text_not_unique', '在 old 中补充前后文后重试，或改用 write_file 完整写入', { path, matches });
      }
      const after = parts.join(next);
      const note = await writeAndCheck(ctx, root, path, after);
      const diff = lineDiff(before, after);
      const done = `已精确替换 ${path}（+${diff.stat.add} -${diff.stat.del} 行）`;
      return toolText(note ? `${done}\n${note}` : done, { path, action: 'replace', stat: diff.stat, diff: diff.compact, before, root, ...(note ? { note } : {}) });
    },
  };
}

export function deleteFileTool(ctx: FileToolContext): AgentTool {
  return {
    name: 'delete_file',
    label: '删文件',
    description: '删除工作区内的一个文件。只用于清理临时产物，不要删除用户的原稿或正式产物。',
    parameters: Type.Object({ path: Type.String({ description: '相对工作区的文件路径' }) }),
    async execute(_id, params) {
      requireDesktop();
      const path = cleanPath(params.path);
      if (!path) return recoverableResult('还没有提供要删除的文件路径。', 'resource_missing', 'file_path_missing', '提供文件路径后重试');
      const got = await rootFor(ctx, '删除', '选择工作目录后重试', path);
      if ('result' in got) return got.result;
      try {
        await deletePath(got.root, path);
      } catch (e) {
        // The host answers "目标不存在" for a missing path.
        if (isNotFound(e) || errorText(e).includes('目标不存在')) {
          return recoverableResult(`文件「${path}」不存在，无需删除。`, 'resource_missing', 'file_not_found', '文件已不存在', { path });
        }
        throw new Error('删除失败：' + humanizeError(e));
      }
      return toolText(`已删除 ${path}`, { path });
    },
  };
}
