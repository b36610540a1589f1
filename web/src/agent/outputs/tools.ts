// The work output tools: save_output, get_work_manifest, rename_work,
// init_workspace and commit_ecom_draft, over an explicit context.
import { Type } from 'typebox';
import { humanizeError } from '@/shell/humanizeError';
import { renderAssetsDoc } from '@/works/patch';
import { isComicRecord, productTypeOf, type Asset, type ProjectRecord } from '@/records/projectRecord';
import type { AgentTool } from '@/pipeline/toolContract';
import { isNotFound, isWorkspaceRequired, recoverableResult, requireDesktop, toolText } from '@/pipeline/failures';
import { exists, readText, writeText } from '@/works/files/workFiles';
import { afterSourceWrite, planNotUpdatedNote } from '@/works/source/rules';
import { normalizeAdaptedText } from '@/works/source/comic';
import { isAdaptedName, mergedEpisodeText } from '@/works/source/names';
import { type ManifestOutput, outputFileName, registerOutput, withWorkManifest } from '@/works/outputs/manifest';
import { ALL_STEP_FOLDERS, STEP_FOLDERS, resolveStepFolder } from '@/works/outputs/steps';
import { isStoryboardStep, importParsedIntoWork, repairStoryboardText } from '@/works/outputs/storyboardImport';
import { DRAFT_FOLDER, commitProductDraft, isEcomWork, parseProductDraft } from './ecomDraft';

export interface OutputToolContext {
  /** The conversation's working folder (the work's folder); throws a no-working-folder error when none is open. */
  getWsRoot(): Promise<string> | string;
  getWorkName(): string;
  getProject(): ProjectRecord | null | undefined;
  persist(): Promise<void> | void;
  askUser?(question: string, options?: string[]): Promise<string>;
  /** The running pipeline's mode ("off" or nothing when none runs). */
  getPipelineMode?(): string | null | undefined;
  skillOutputs?: readonly string[] | (() => readonly string[]);
  renameWork?(name: string): Promise<{ ok: boolean; name?: string; error?: string }>;
  onRenamed?(name: string): void;
  /** Reads a file of the work; defaults to the host's reader under the working folder. */
  readText?(path: string): Promise<string>;
  onAfterWrite?(work: ProjectRecord, change: { episodeIds: string[]; assets: Asset[] }): void;
  now?(): Date;
}

export const ASSET_LIST_REL = 'outputs/04_视觉部/01_共用资产/资产库.md';

/** Writes the work's asset list document (the derived document of its cards). */
export async function writeAssetList(root: string, work: ProjectRecord): Promise<string> {
  await writeText(root, ASSET_LIST_REL, renderAssetsDoc(work));
  return ASSET_LIST_REL;
}

const MERGED_NEXT = '按第N集拆成单独文件后重新保存';

function allowedFolders(ctx: Pick<OutputToolContext, 'getProject' | 'skillOutputs'>): readonly string[] {
  const work = ctx.getProject();
  if (work) {
    const line = productTypeOf(work);
    // The short-drama line keeps the palvo layout.
    return STEP_FOLDERS[line === 'drama' ? 'palvo' : line];
  }
  const skill = typeof ctx.skillOutputs === 'function' ? ctx.skillOutputs() : ctx.skillOutputs;
  return skill && skill.length ? skill : ALL_STEP_FOLDERS;
}

async function openRoot(ctx: OutputToolContext, action: string): Promise<{ root: string } | { result: ReturnType<typeof recoverableResult> }> {
  try {
    const root = await ctx.getWsRoot();
    if (!root) throw new Error('还没打开工作目录');
    return { root };
  } catch (e) {
    if (!isWorkspaceRequired(e) && !isNotFound(e)) throw e;
    return {
      result: recoverableResult(
        `暂时不能${action}：还没有打开作品工作目录。这不是故障；可以先在对话中分析、起草或读取内置技能，保存时再选择工作目录。`,
        'workspace_required',
        'workspace_not_selected',
        '先打开文件夹或项目，再继续当前落盘动作',
      ),
    };
  }
}

async function importStoryboard(ctx: OutputToolContext, content: string): Promise<string> {
  const work = ctx.getProject();
  if (!work) return '';
  const mode = ctx.getPipelineMode?.();
  const running = Boolean(mode && mode !== 'off');
  let got = await repairStoryboardText(content, { allowLLM: false });
  let repaired = false;
  if (!got.ok) {
    if (!running) {
      let answer = '';
      try {
        answer = ctx.askUser ? await ctx.askUser('格式不规范，AI 整理后导入？（不改原文）', ['AI 整理', '跳过']) : '';
      } catch {
        answer = '';
      }
      if (!/整理|是|yes/i.test(answer)) return '';
    }
    got = await repairStoryboardText(content);
    if (!got.ok) return '\n（AI 未识别出分镜，已跳过，原文已保存）';
    repaired = true;
  }
  const parsed = got.result;
  if (isComicRecord(work)) {
    if (parsed.assets.length === 0) return '\n（漫画分页只认 write_shots / update_shot 结构化写入，文本分镜未自动同步）';
    await importParsedIntoWork(work, { ...parsed, shots: [], voiceProfiles: [] }, { persist: () => ctx.persist() });
    return `\n已同步资产 ${parsed.assets.length} 个到创作区（漫画分页只认 write_shots 结构化写入，文本分镜未自动同步）`;
  }
  const counts = await importParsedIntoWork(work, parsed, { episodeId: work.currentEpisodeId, persist: () => ctx.persist() });
  return (
    `\n已同步到创作区：分镜 ${counts.shotsAdded}、资产 ${counts.assetsAdded}、声音档案 ${counts.voiceProfilesAdded}` +
    (running ? '（流水线·自动同步）' : '（自动同步）') +
    (repaired ? '（AI 已整理，原文不变）' : '')
  );
}

export type SaveOutputResult =
  | { ok: false; refused: string }
  | { ok: true; rel: string; folder: string; mapped: boolean; text: string; note?: string };

/**
 * Saves one text product of the work at `root`: the step mapped onto the
 * line's folders, the file named by the folder's rules, written, registered
 * in the manifest, and the work updated when it is a source text. A merged
 * episode name is refused before anything is written; a failed plan update
 * after the write is a note, never a failed save.
 */
export async function saveWorkOutput(
  ctx: Pick<OutputToolContext, 'getProject' | 'getWorkName' | 'persist' | 'skillOutputs' | 'now'>,
  root: string,
  input: { step: unknown; filename: string; content: string },
): Promise<SaveOutputResult> {
  const now = ctx.now ?? (() => new Date());
  const merged = mergedEpisodeText(input.filename);
  if (merged) return { ok: false, refused: merged };
  const { folder, mapped } = resolveStepFolder(input.step, allowedFolders(ctx));
  const saved = await withWorkManifest(
    root,
    ctx.getWorkName(),
    async (manifest) => {
      const file = outputFileName(folder, input.filename, manifest);
      const again = mergedEpisodeText(file);
      if (again) return { refused: again };
      const dir = folder === 'outputs' ? 'outputs' : `outputs/${folder}`;
      const rel = `${dir}/${file}`;
      const inSource = folder.split('/').pop() === '00_原文';
      const text = inSource && isAdaptedName(file) ? normalizeAdaptedText(input.content) : input.content;
      await writeText(root, rel, text);
      if (!(await exists(root, rel))) throw new Error(`写入未落盘：${rel}。工具没有把文件写到磁盘，不能当作保存成功。`);
      registerOutput(manifest, { step: folder, file, rel, updatedAt: now().toISOString() });
      return { rel, text };
    },
    now,
  );
  if ('refused' in saved) return { ok: false, refused: saved.refused! };
  const result: SaveOutputResult = { ok: true, rel: saved.rel, folder, mapped, text: saved.text };
  const work = ctx.getProject();
  if (work) {
    try {
      if (await afterSourceWrite(work, saved.rel, saved.text)) await ctx.persist();
    } catch (e) {
      result.note = planNotUpdatedNote(humanizeError(e));
    }
  }
  return result;
}

export function saveOutputTool(ctx: OutputToolContext): AgentTool {
  return {
    name: 'save_output',
    label: '保存产物',
    description:
      '把文本产物保存到作品目录的固定结构里（outputs/部门/环节/），并登记到作品清单。step 填产物类别或环节目录（如 01_策划立项、02_分镜、03_资产图）；filename 会自动加作品名前缀。剧本一集一份、章节一章一份，不要合并多集。',
    parameters: Type.Object({
      step: Type.String({ description: '产物类别或环节目录' }),
      filename: Type.String({ description: '文件名（自动加作品名前缀）' }),
      content: Type.String({ description: '完整内容' }),
    }),
    executionMode: 'sequential',
    async execute(_id, params) {
      requireDesktop();
      const filename = typeof params.filename === 'string' ? params.filename : '';
      const content = typeof params.content === 'string' ? params.content : '';
      if (mergedEpisodeText(filename)) {
        return recoverableResult(mergedEpisodeText(filename)!, 'validation_blocked', 'merged_episode_file', MERGED_NEXT, { filename });
      }
      const got = await openRoot(ctx, '保存产物');
      if ('result' in got) return got.result;
      const saved = await saveWorkOutput(ctx, got.root, { step: params.step, filename, content });
      if (!saved.ok) return recoverableResult(saved.refused, 'validation_blocked', 'merged_episode_file', MERGED_NEXT, { filename });
      let out = `已保存产物：${saved.rel}` + (saved.mapped ? `（已归类到「${saved.folder}」）` : '');
      const details: Record<string, unknown> = { rel: saved.rel, step: saved.folder };
      if (saved.note) {
        out += `\n${saved.note}`;
        details.note = saved.note;
      }
      if (isStoryboardStep(String(params.step ?? '')) || isStoryboardStep(saved.folder)) out += await importStoryboard(ctx, content);
      return toolText(out, details);
    },
  };
}

export function getWorkManifestTool(ctx: OutputToolContext): AgentTool {
  return {
    name: 'get_work_manifest',
    label: '作品清单',
    description: '读取作品清单：作品名与已登记的产物（只列仍在磁盘上的文件）。',
    parameters: Type.Object({}),
    async execute() {
      requireDesktop();
      const got = await openRoot(ctx, '读取作品清单');
      if ('result' in got) return got.result;
      const { root } = got;
      const manifest = await withWorkManifest(root, ctx.getWorkName(), (m) => structuredClone(m), ctx.now);
      const present: ManifestOutput[] = [];
      for (const o of manifest.outputs) if (await exists(root, o.rel).catch(() => false)) present.push(o);
      const shown = { ...manifest, outputs: present };
      const lines = present.length ? present.map((o) => `- ${o.step}｜${o.file}｜${o.rel}`).join('\n') : '（暂无产物）';
      return toolText(`作品：${manifest.name}\n产物数：${present.length}\n${lines}`, shown);
    },
  };
}

export function renameWorkTool(ctx: OutputToolContext): AgentTool {
  return {
    name: 'rename_work',
    label: '重命名作品',
    description: '重命名当前作品（同时更新作品清单里的作品名）。',
    parameters: Type.Object({ name: Type.String({ description: '新的作品名' }) }),
    executionMode: 'sequential',
    async execute(_id, params) {
      requireDesktop();
      const wanted = typeof params.name === 'string' ? params.name.trim() : '';
      if (!wanted) throw new Error('新作品名不能为空');
      if (ctx.renameWork) {
        const r = await ctx.renameWork(wanted);
        if (!r.ok) throw new Error(r.error || '重命名失败');
        const name = r.name || wanted;
        const got = await openRoot(ctx, '重命名作品');
        if ('result' in got) return got.result;
        await withWorkManifest(got.root, name, (m) => void (m.name = name), ctx.now);
        ctx.onRenamed?.(name);
        return toolText(`作品已重命名为：${name}`, { name });
      }
      const got = await openRoot(ctx, '重命名作品');
      if ('result' in got) return got.result;
      const now = ctx.now ?? (() => new Date());
      await withWorkManifest(
        got.root,
        wanted,
        async (m) => {
          m.name = wanted;
          const rel = 'outputs/00_系统/rename-log.md';
          await writeText(got.root, rel, `作品已重命名为：${wanted}`);
          registerOutput(m, { step: '00_系统', file: 'rename-log.md', rel, updatedAt: now().toISOString() });
        },
        now,
      );
      ctx.onRenamed?.(wanted);
      return toolText(`作品名已更新为：${wanted}`, { name: wanted });
    },
  };
}

export function initWorkspaceTool(ctx: OutputToolContext): AgentTool {
  return {
    name: 'init_workspace',
    label: '初始化工作区',
    description: '初始化作品工作区：建立 outputs/、assets/ 与作品清单 .作品.json。',
    parameters: Type.Object({}),
    executionMode: 'sequential',
    async execute() {
      requireDesktop();
      const got = await openRoot(ctx, '初始化工作区');
      if ('result' in got) return got.result;
      const name = await withWorkManifest(got.root, ctx.getWorkName(), (m) => m.name, ctx.now);
      return toolText(`工作区已初始化：outputs/ + assets/ + .作品.json（作品：${name}）`, { root: got.root });
    },
  };
}

export function commitEcomDraftTool(ctx: OutputToolContext): AgentTool {
  return {
    name: 'commit_ecom_draft',
    label: '提交电商草稿到生成区',
    description: `把子代理交付的产品草稿（outputs/${DRAFT_FOLDER}/ 下的 JSON）解析写入生成区：商品卡、资产与该产品的分镜。`,
    parameters: Type.Object({ path: Type.String({ description: `草稿相对路径（位于 outputs/${DRAFT_FOLDER}/ 内）` }) }),
    executionMode: 'sequential',
    async execute(_id, params) {
      const work = ctx.getProject();
      if (!work) throw new Error('当前没有打开的项目，无法把草稿写入生成区');
      if (!isEcomWork(work)) throw new Error('commit_ecom_draft 只用于电商带货产线');
      let path = typeof params.path === 'string' ? params.path.trim().replace(/\\/g, '/') : '';
      if (!path) throw new Error('commit_ecom_draft 需要草稿路径');
      if (path.split('/').includes('..')) throw new Error('草稿路径不能包含 ..');
      if (!path.includes(DRAFT_FOLDER)) throw new Error(`只能提交 ${DRAFT_FOLDER} 下的草稿，生成区未修改`);
      path = path.replace(/^\/+/, '');
      const read = ctx.readText ?? (async (p: string) => readText(await ctx.getWsRoot(), p));
      const draft = parseProductDraft(await read(path));
      const result = commitProductDraft(work, draft);
      await ctx.persist();
      const episodeIds = [result.episodeId || work.episodes?.[0]?.id || ''].filter(Boolean);
      ctx.onAfterWrite?.(work, { episodeIds, assets: work.assets });
      return toolText(
        `已写入生成区：产品 ${result.productId}（镜 ${result.epIndex}），资产 +${result.assets.added}/更新 ${result.assets.updated}，分镜 +${result.shots.added}/更新 ${result.shots.updated}。立刻再 wait_agent 审下一份草稿，不要自己重写 content。`,
        { productId: result.productId, epIndex: result.epIndex, added: result.shots.added + result.assets.added, updated: result.shots.updated + result.assets.updated, episodeIds },
      );
    },
  };
}

/** The output tools of one conversation. */
export function createOutputTools(ctx: OutputToolContext): AgentTool[] {
  return [saveOutputTool(ctx), getWorkManifestTool(ctx), renameWorkTool(ctx), initWorkspaceTool(ctx), commitEcomDraftTool(ctx)];
}

