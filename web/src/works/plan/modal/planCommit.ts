// Committing a plan as one small transaction: every file is staged through
// the write journal and registered in the work's output manifest (whose
// previous state the journal keeps too), then the record changes and is
// saved; any failure puts the record back and rolls the journal back, so a
// failed commit leaves no trace on disk. A rollback that cannot restore
// every file says how many.
import { toRaw } from 'vue';
import { PLAN_KEY, planOf, setPlanOf } from '@/records/workPlan';
import { shortId } from '@/shell/util';
import { peekRuntimeConfig } from '@/shell/runtimeConfig';
import { MANIFEST_FILE, outputFileName, registerOutput, withWorkManifest, type WorkManifest } from '../../outputs/manifest';
import { buildSourceDocument, type SourceDocument } from '../../source/document';
import { writeChapterFiles } from '../../source/chapters';
import { setComicIssueFields, writeIssueSlices } from '../../source/comic';
import { sourceStem } from '../../source/names';
import { hostWorkFiles } from '../../source/files';
import { narrationAudioFileName } from '@/media/narration/audio';
import { narrationCueJson, narrationShotListMarkdown } from '@/media/narration/documents';
import { NARRATION_CUE_FILE, NARRATION_FOLDER, NARRATION_LIST_FILE, packNarrationShots, type NarrationUnit } from '@/media/narration/shots';
import { hasNarration, validateNarrationShots, type NarrationShot } from '@/pipeline/narrationTimeline';
import { disabledStyle, presetsForLine, styleFromPreset } from '@/records/stylePresets';
import { renderDecisionDocument } from '../decision';
import { PRODUCT_FOLDER, PRODUCT_MANIFEST_FILE, productFileStem, renderProductManifest, type ProductRow } from '@/records/products';
import { isNarrationPlan, type ProjectSpec } from '@/records/projectPlan';
import { narrationSpecOf, subtitleHash, type SubtitleCue, type SubtitleFormat } from '../subtitles';
import { episodeTitle, type ProjectRecord, type Shot } from '@/records/projectRecord';
import { alignNarration } from './planDraft';
import { WriteJournal, type JournalOps } from './writeJournal';
import { errorText } from '@/host';
import { sha256HexAsync } from '@/shell/text/sha256';

export const DECISION_STEP = '01_策划部/01_立项';
export const DECISION_FILE = '立项决策书.md';
export const RAW_STEP = '02_编辑部/00_原文';
export const RAW_FILE = '原文.md';

export interface SubtitleDraft {
  fileName: string;
  text: string;
  format: SubtitleFormat;
  cues: SubtitleCue[];
  timelineEndMs: number;
  hash: string;
}

export interface VoiceDraft {
  fileName: string;
  bytes: Uint8Array;
  durationMs: number;
  hash: string;
}

export interface CommitInput {
  work: ProjectRecord;
  workFolder: string;
  plan: ProjectSpec;
  sourceText: string;
  /** The source text already stored (unchanged text is not a new source). */
  storedSourceText: string;
  subtitle: SubtitleDraft | null;
  narrationText: string;
  voice: VoiceDraft | null;
  products: ProductRow[];
  employeeName: string;
  persist: (work: ProjectRecord) => Promise<boolean>;
  confirm: (message: string, title: string) => Promise<boolean>;
  now?: () => number;
  journalOps?: JournalOps;
}

export type CommitResult =
  | { ok: true; message: string; episodeId: string; hasDraft: boolean; decisionRel: string; rawRel: string }
  | { ok: false; error: string; rollbackFailed: number; cancelled?: boolean };

const SNAPSHOT_KEYS = [PLAN_KEY, 'generationStyle', 'sourceDocument', 'storyPlan', 'episodes', 'currentEpisodeId', 'shots', 'narrationCues', 'updatedAt'] as const;

function snapshot(work: ProjectRecord): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const k of SNAPSHOT_KEYS) out[k] = k in work ? jsonClone(work[k]) : undefined;
  return out;
}

function restore(work: ProjectRecord, snap: Record<string, unknown>): void {
  for (const k of SNAPSHOT_KEYS) {
    if (snap[k] === undefined) delete (work as Record<string, unknown>)[k];
    else (work as Record<string, unknown>)[k] = snap[k];
  }
}

/** Same count, and in order the same ids, slot lengths and unit texts. */
const sameShots = (a: NarrationShot[], b: Shot[]): boolean =>
  a.length === b.length &&
  a.every((s, i) => {
    const o = b[i]!;
    return hasNarration(o) && s.id === o.id && s.narration.targetDurationMs === o.narration.targetDurationMs && (s.narration.unitText ?? '') === (o.narration.unitText ?? '');
  });

/** Narration units (one per aligned text line) on the timeline of their cues. */
function narrationUnits(aligned: { text: string; cues: SubtitleCue[] }[]): NarrationUnit[] {
  return aligned
    .filter((u) => u.cues.length > 0)
    .map((u, i) => ({ id: `unit-${i + 1}`, timelineStartMs: u.cues[0]!.startMs, timelineEndMs: u.cues[u.cues.length - 1]!.endMs, text: u.text }));
}

/** The work's style for a plan's choice: its preset's record, the disabled style when cleared, nothing when unknown. */
function styleOfChoice(plan: ProjectSpec, line: string, hadChoice: boolean) {
  const presets = presetsForLine(line, peekRuntimeConfig()?.userStylePresets ?? []);
  const preset = plan.styleId ? presets.find((p) => p.id === plan.styleId) : plan.artStyle ? presets.find((p) => p.label === plan.artStyle) : undefined;
  if (preset) return styleFromPreset(preset);
  return !plan.styleId && !plan.artStyle && hadChoice ? disabledStyle() : undefined;
}

export async function commitPlan(input: CommitInput): Promise<CommitResult> {
  const { work, plan } = input;
  const now = input.now ?? Date.now;
  const line = plan.productType ?? 'palvo';
  const narration = isNarrationPlan(plan);
  const newText = input.sourceText.trim() !== '' && input.sourceText !== input.storedSourceText;
  const fail = (error: string, rollbackFailed = 0): CommitResult => ({ ok: false, error, rollbackFailed });

  // Narration: cues, units and the packed shots, decided before anything is written.
  let cues: SubtitleCue[] = [];
  let packed: NarrationShot[] | null = null;
  let keepShots = false;
  if (narration) {
    if (!(Number(plan.shotDurationSec) > 0)) return fail('请先填写有效的单镜时长');
    if (!input.narrationText.trim()) return fail('解说模式需要粘贴或上传原文（定镜界）');
    const stored = Array.isArray(work.narrationCues) ? (work.narrationCues as SubtitleCue[]) : [];
    if (input.subtitle) cues = input.subtitle.cues;
    else if (stored.length && plan.narration?.sourceHash) cues = stored;
    else return fail('已存解说字幕不完整，请重新接入字幕文件');
    let aligned: { text: string; cues: SubtitleCue[] }[];
    try {
      aligned = alignNarration(input.narrationText, cues);
    } catch (e) {
      return fail(errorText(e));
    }
    const sourceHash = input.subtitle?.hash ?? String(plan.narration?.sourceHash ?? '');
    try {
      packed = packNarrationShots(cues, { slotDurationSec: Number(plan.shotDurationSec), sourceHash, units: narrationUnits(aligned), now: now() });
    } catch (e) {
      return fail(`解说分镜失败：${errorText(e)}`);
    }
    const totalMs = cues.reduce((m, c) => Math.max(m, c.endMs), 0);
    const problem = validateNarrationShots(packed, totalMs)[0];
    if (problem) return fail(`解说时间轴校验失败：${problem}`);
    keepShots = sameShots(packed, work.shots);
    if (!keepShots && work.shots.length) {
      const lead = input.subtitle ? '按新字幕 / 原文重建后，' : '按原文 / 单镜时长重建后，';
      const media = work.shots.some((s) => s.gridKey || s.videoKey || s.videoUrl);
      const tail = media
        ? '镜头时间窗会变化：现有镜头上的出图 / 出片进度将失去对应关系（媒体文件保留在磁盘，但不再挂到镜头上）。确认重建？'
        : '镜头列表与时间窗将被替换。确认继续？';
      if (!(await input.confirm(lead + tail, '重建解说分镜？'))) return { ok: false, error: '', rollbackFailed: 0, cancelled: true };
    }
  }

  // The completed plan.
  const done: ProjectSpec = jsonClone(plan);
  done.lockedAt = now();
  done.productType = line;
  if (line === 'ecom') {
    const named = input.products.filter((p) => p.name.trim());
    done.ecom = { ...(done.ecom ?? {}), products: named.map((p) => ({ id: p.id, name: p.name.trim(), ...(p.imageKeys?.length ? { imageKeys: p.imageKeys } : {}) })), productName: named[0]?.name.trim() ?? '' };
  }
  if (narration) {
    const base = input.subtitle
      ? narrationSpecOf(input.subtitle.fileName, input.subtitle.format, input.subtitle.hash, input.subtitle.cues.length, input.subtitle.timelineEndMs)
      : (plan.narration ?? {});
    done.narration = { ...(plan.narration ?? {}), ...base, originalText: input.narrationText, originalSourceMode: 'txt', storyboardMode: 'line', generationDurationSec: Number(plan.shotDurationSec) };
    done.narration.originalHash = await sha256HexAsync(input.narrationText);
  } else delete done.narration;

  // A pending episode when the work has none to land on.
  let pending: { id: string; index: number; title: string; status: string; updatedAt: number } | null = null;
  if (!narration && !work.currentEpisodeId && (!input.sourceText.trim() || line === 'ecom')) {
    const index = (work.episodes ?? []).reduce((m, e) => Math.max(m, Number(e.index) || 0), 0) + 1;
    pending = { id: shortId(), index, title: episodeTitle(index, line === 'comic'), status: 'empty', updatedAt: now() };
  }

  const snap = snapshot(work);
  const journal = new WriteJournal(input.workFolder, input.journalOps);
  let decisionRel = '';
  let rawRel = '';
  let suffix = '';
  let issues = null as { stem: string; total: number } | null;
  let sourceDocument = null as SourceDocument | null;
  const stamp = () => new Date(now());
  // A work output: named by the manifest's rules (or exactly, for documents
  // later stages read by their fixed name), written through the journal, registered.
  const output = async (manifest: WorkManifest, step: string, fileName: string, text: string, exact = false): Promise<string> => {
    const file = exact ? fileName : outputFileName(step, fileName, manifest);
    const rel = `outputs/${step}/${file}`;
    await journal.writeText(rel, text);
    registerOutput(manifest, { step, file, rel, updatedAt: stamp().toISOString() });
    return rel;
  };
  // Files the agent's source functions write, staged and registered the same way.
  const sourceFiles = (manifest: WorkManifest) => ({
    writeText: async (rel: string, text: string) => {
      await journal.writeText(rel, text);
      const cut = rel.lastIndexOf('/');
      registerOutput(manifest, { step: rel.slice('outputs/'.length, cut), file: rel.slice(cut + 1), rel, updatedAt: stamp().toISOString() });
    },
    list: (folder: string) => hostWorkFiles(input.workFolder).list(folder),
  });
  try {
    await withWorkManifest(input.workFolder, work.name, async (manifest) => {
      // The manifest is saved after this task; the journal keeps its previous state for a rollback.
      await journal.track(MANIFEST_FILE);
      decisionRel = await output(manifest, DECISION_STEP, DECISION_FILE, renderDecisionDocument(work.name, done, { videoPromptEmployeeName: input.employeeName, now: now() }));
      if (line === 'ecom') {
        const rows = input.products.filter((p) => p.name.trim());
        const listed: { id: string; name: string; rel: string }[] = [];
        for (const p of rows) {
          const file = `${productFileStem(p.id, p.name.trim())}.md`;
          const text = p.materials?.trim() || `（${p.name.trim()} 未附资料，只按产品名起 Brief）`;
          listed.push({ id: p.id, name: p.name.trim(), rel: await output(manifest, PRODUCT_FOLDER, file, text) });
        }
        rawRel = await output(manifest, RAW_STEP, PRODUCT_MANIFEST_FILE, renderProductManifest(listed));
        return;
      }
      if (input.voice && narration) {
        const rel = `outputs/${RAW_STEP}/${narrationAudioFileName(input.voice.fileName)}`;
        await journal.writeBytes(rel, input.voice.bytes);
        done.narration = { ...done.narration, audioRel: rel, audioDurationMs: input.voice.durationMs, audioHash: input.voice.hash };
      }
      if (narration) {
        if (!input.subtitle) {
          // Stored subtitles: the archived file must still be there, non-empty and the same.
          const rel = typeof plan.narration?.sourceRel === 'string' ? plan.narration.sourceRel : '';
          if (!rel) throw new Error('已存解说字幕缺少归档路径，请回「配音字幕文件」重新接入字幕后再提交');
          const text = await journal.readText(rel).catch(() => '');
          if (!text.trim()) throw new Error('已归档字幕文件缺失或为空，请回「配音字幕文件」重新接入字幕后再提交');
          if ((await subtitleHash(text)) !== plan.narration?.sourceHash) throw new Error('已归档字幕与立项记录不一致，请回「配音字幕文件」重新接入字幕后再提交');
        }
        if (input.subtitle) {
          if (!input.subtitle.text.trim()) throw new Error('字幕正文为空，已取消提交：请回「配音字幕文件」重新接入字幕');
          const rel = await output(manifest, RAW_STEP, input.subtitle.fileName, input.subtitle.text);
          done.narration = { ...done.narration, sourceRel: rel };
        }
        await output(manifest, NARRATION_FOLDER, NARRATION_LIST_FILE, narrationShotListMarkdown(work.name, done.narration ?? {}, packed!), true);
        await output(manifest, NARRATION_FOLDER, NARRATION_CUE_FILE, narrationCueJson(cues), true);
        if (packed!.length > 1) suffix = `，已按字幕时间轴装箱 ${packed!.length} 镜`;
        return;
      }
      if (newText) {
        rawRel = await output(manifest, RAW_STEP, RAW_FILE, input.sourceText);
        sourceDocument = await buildSourceDocument(input.sourceText, { sourceId: `project-${work.id}` });
        if (line === 'comic') {
          const slices = await writeIssueSlices(sourceFiles(manifest), input.sourceText, sourceStem(RAW_FILE));
          issues = { stem: slices.stem, total: slices.total };
          if (slices.total > 1) suffix = `，已按字数切为 ${slices.total} 话`;
        } else {
          const mark = journal.checkpoint();
          const registered = manifest.outputs.length;
          try {
            const split = await writeChapterFiles(sourceFiles(manifest), input.sourceText, stamp);
            if (split && split.count > 0) suffix = `，已解析 ${split.count} 章`;
          } catch {
            // A failed chapter split alone is tolerated: its files go, the commit goes on.
            await journal.rollback(mark);
            manifest.outputs.splice(registered);
          }
        }
      }
    }, stamp);

    // The record: the plan, and the work's style on a first plan or a changed style choice.
    const before = planOf(work) as ProjectSpec | undefined;
    if (!before || before.styleId !== done.styleId || before.artStyle !== done.artStyle) {
      const style = styleOfChoice(done, line, !!(before?.styleId || before?.artStyle));
      if (style) work.generationStyle = style;
    }
    setPlanOf(work, done as Record<string, unknown>);
    if (narration) {
      work.narrationCues = cues;
      if (!keepShots) work.shots = packed!;
      work.episodes = [];
      delete work.currentEpisodeId;
      delete work.storyPlan;
      delete work.sourceDocument;
    } else {
      if (Array.isArray(work.narrationCues) && work.narrationCues.length) {
        work.narrationCues = [];
        work.shots = work.shots.filter((s) => !hasNarration(s));
      }
      if (newText && line !== 'ecom') {
        if (sourceDocument) work.sourceDocument = sourceDocument;
        delete work.storyPlan;
      }
      if (issues && issues.total > 1) {
        setComicIssueFields(work, issues.stem, issues.total);
      } else if (pending) {
        work.episodes = [...(work.episodes ?? []), pending];
        work.currentEpisodeId = pending.id;
      }
    }
    if (!(await input.persist(work))) throw new Error('项目保存失败');
  } catch (e) {
    restore(work, snap);
    const failed = await journal.rollback();
    return fail(`立项失败：${errorText(e)}`, failed);
  }

  let message = '立项规格已保存';
  const namedRows = input.products.some((p) => p.name.trim());
  if (line === 'ecom' && namedRows) message = '立项规格已保存，产品资料已按产品分开写入';
  else if (narration) message = `立项规格已保存${suffix}，交给 AiMirel 抽资产与写提示词`;
  else if (newText) message = `立项规格已保存${suffix}，交给 AiMirel 处理原文`;
  const hasDraft = line === 'ecom' ? namedRows : narration ? cues.length > 0 : input.sourceText.trim() !== '';
  return { ok: true, message, episodeId: work.currentEpisodeId ?? pending?.id ?? '', hasDraft, decisionRel, rawRel };
}

/** A deep copy of a JSON record (reactive proxies included). */
export const jsonClone = <T>(value: T): T => (value === undefined ? value : (JSON.parse(JSON.stringify(toRaw(value))) as T));

