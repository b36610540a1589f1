// The narration export: every shot fills exactly its subtitle window, clips
// are muted and lengthened by reverse fill or re-timed, the subtitles become a
// text track and the imported voice-over an audio track at its own speed.
// Every check runs before a draft folder exists.
import { errorText, invoke } from '@/host';
import { narrationAudioMismatch } from '@/media/narration/audio';
import { validateNarrationShots } from '@/pipeline/narrationTimeline';
import { mediaWorkFolder } from '@/works/media/mediaFolder';
import type { Shot } from '@/records/projectRecord';
import { DraftAssembler, STILL_MATERIAL_US } from './draftFiles';
import { planOf } from '@/records/workPlan';
import {
  DEFAULT_CANVAS,
  checkStop,
  defaultExportDeps,
  draftNameOf,
  gatherMedia,
  placeMedia,
  writeDraft,
  type ExportDeps,
  type ExportWork,
  type ProgressCallback,
  type ShotMedia,
} from './draftBuilder';
import { sha256HexAsync } from '@/shell/text/sha256';
import { subtitleHash } from '@/works/plan/subtitles';
import { zeroPad } from '@/shell/text/digits';

interface NarrationPlan {
  timelineEndMs?: number;
  cueCount?: number;
  sourceRel?: string;
  sourceHash?: string;
  audioFileName?: string;
  audioRel?: string;
  audioHash?: string;
  audioDurationMs?: number;
  audioFormat?: string;
}
interface Cue {
  id: string;
  startMs: number;
  endMs: number;
  text: string;
}
interface ShotNarration {
  targetDurationMs: number;
  cueIds?: string[];
  timelineStartMs?: number;
  timelineEndMs?: number;
}

export interface NarrationExportOptions {
  draftRoot: string;
  draftName?: string;
  audioTrack?: boolean;
  subtitleTrack?: boolean;
  reverseFill?: boolean;
  readSourceText?(rel: string): Promise<string | null | undefined>;
  readAudioBytes?(rel: string): Promise<Uint8Array | null | undefined>;
}

export type NarrationAudio =
  | { included: true; fileName: string; durationMs: number; deltaMs: number; warnings: string[] }
  | { included: false; warnings: string[]; durationMs?: undefined };

export interface NarrationExportResult {
  draftDir: string;
  usedShots: number;
  timelineUs: number;
  draftDurationUs: number;
  reverseFilled: number;
  subtitleCues: number;
  audio: NarrationAudio;
}

const BLOCK = '解说导出已阻断：';
const short = (h: string): string => h.slice(0, 12);

async function defaultSourceText(work: ExportWork, rel: string): Promise<string | null> {
  const root = await mediaWorkFolder(work.id, false).catch(() => null);
  if (!root) return null;
  return invoke('fs_read_text', { root, rel }).catch(() => null);
}

async function defaultAudioBytes(work: ExportWork, rel: string): Promise<Uint8Array | null> {
  const root = await mediaWorkFolder(work.id, false).catch(() => null);
  if (!root) return null;
  return invoke('fs_read_bytes_raw', { root, rel })
    .then((b) => new Uint8Array(b))
    .catch(() => null);
}

/** Splits a folder path at its last "/" into the parent and the name. */
function splitDir(dir: string): { root: string; rel: string } {
  const d = dir.replace(/\\/g, '/').replace(/\/+$/, '');
  const cut = d.lastIndexOf('/');
  if (cut <= 0 && !(cut === 0 && d.length > 1)) throw new Error('无法解析草稿目录路径');
  return { root: d.slice(0, cut) || '/', rel: d.slice(cut + 1) };
}

export async function exportNarrationToJianying(
  work: ExportWork,
  options: NarrationExportOptions,
  onProgress?: ProgressCallback,
  deps: ExportDeps = defaultExportDeps,
): Promise<NarrationExportResult> {
  const plan = (planOf(work) ?? {}) as { sourceKind?: unknown; narration?: NarrationPlan };
  const nar = plan.narration;
  if (plan.sourceKind !== 'narration' || !nar) throw new Error('解说导出仅适用于解说项目（sourceKind=narration）');
  const shots = [...(work.shots ?? [])].sort((a, b) => (Number(a.index) || 0) - (Number(b.index) || 0));
  if (shots.length === 0) throw new Error('解说项目没有分镜可导出');
  if (!options.draftRoot) throw new Error('请先指定剪映草稿目录');
  const timelineEndMs = Number(nar.timelineEndMs) || 0;
  const problems = validateNarrationShots(shots, timelineEndMs);
  if (problems.length > 0) {
    throw new Error(`${BLOCK}时间轴校验未通过——${problems.slice(0, 4).join('；')}${problems.length > 4 ? '…' : ''}（未创建草稿目录）`);
  }
  const seen = new Set<number>();
  for (const s of shots) {
    if (seen.has(s.index)) throw new Error(`${BLOCK}镜号 ${s.index} 重复（未创建草稿目录）`);
    seen.add(s.index);
  }
  const cues = (Array.isArray(work.narrationCues) ? work.narrationCues : []) as Cue[];
  if (cues.length === 0) throw new Error(`${BLOCK}项目缺少字幕 cue 清单（请回立项书重新接入字幕）`);
  if (nar.cueCount !== undefined && nar.cueCount !== cues.length) {
    throw new Error(`${BLOCK}字幕 cue 数 ${cues.length} 与立项记录 ${nar.cueCount} 不一致（请重新接入字幕获得确认）`);
  }
  const lastEnd = cues[cues.length - 1]!.endMs;
  if (lastEnd !== timelineEndMs) throw new Error(`${BLOCK}字幕总长 ${lastEnd}ms 与立项记录 ${timelineEndMs}ms 不一致（请重新接入字幕）`);
  const cueIds = new Set(cues.map((c) => c.id));
  for (const s of shots) {
    const unknown = ((s.narration as ShotNarration | undefined)?.cueIds ?? []).filter((id) => !cueIds.has(id));
    if (unknown.length > 0) {
      throw new Error(`${BLOCK}镜 ${s.index} 引用了不存在的字幕 cue（${unknown.slice(0, 3).join('、')}），请重新接入字幕`);
    }
  }

  const sourceRel = (nar.sourceRel ?? '').trim();
  if (!sourceRel) {
    throw new Error(`${BLOCK}立项记录缺少字幕归档路径（sourceRel），无法校验字幕源一致性。请回立项书重新接入字幕后重试。`);
  }
  let sourceText: string | null | undefined;
  if (options.readSourceText) {
    try {
      sourceText = await options.readSourceText(sourceRel);
    } catch (e) {
      throw new Error(`${BLOCK}归档字幕读取失败（${sourceRel}）：${errorText(e)}`);
    }
  } else sourceText = await defaultSourceText(work, sourceRel);
  if (!sourceText || !sourceText.trim()) {
    throw new Error(`${BLOCK}归档字幕不存在或为空（${sourceRel}），无法确认字幕源未被替换。请回立项书重新接入字幕后重试。`);
  }
  const hash = await subtitleHash(sourceText);
  if (hash !== (nar.sourceHash ?? '')) {
    throw new Error(
      `${BLOCK}字幕源与立项记录不一致（归档 ${short(hash)}… ≠ 立项 ${short(nar.sourceHash ?? '')}…）。字幕文件可能被替换 / 改动过，请回立项书重新接入字幕后重试。`,
    );
  }

  const warnings: string[] = [];
  let audio: { bytes: Uint8Array; format: string; fileName: string; durationMs: number } | null = null;
  if (options.audioTrack !== false && (nar.audioFileName || nar.audioRel)) {
    const audioRel = (nar.audioRel ?? '').trim();
    if (!audioRel) throw new Error(`${BLOCK}立项记录了配音音频但缺少归档路径（audioRel）。请回立项书重新导入音频后重试。`);
    let bytes: Uint8Array | null | undefined;
    if (options.readAudioBytes) {
      try {
        bytes = await options.readAudioBytes(audioRel);
      } catch (e) {
        throw new Error(`${BLOCK}归档配音音频读取失败（${audioRel}）：${errorText(e)}`);
      }
    } else bytes = await defaultAudioBytes(work, audioRel);
    if (!bytes || bytes.length === 0) {
      throw new Error(`${BLOCK}归档配音音频不存在或为空（${audioRel}），无法在草稿里铺音频轨。请回立项书重新导入音频后重试。`);
    }
    if (nar.audioHash) {
      const h = await sha256HexAsync(bytes);
      if (h !== nar.audioHash) {
        throw new Error(
          `${BLOCK}配音音频与立项记录不一致（归档 ${short(h)}… ≠ 立项 ${short(nar.audioHash)}…）。音频文件可能被替换 / 改动过，请回立项书重新导入音频后重试。`,
        );
      }
    }
    const durationMs = Math.round(Number(nar.audioDurationMs) || 0);
    if (!durationMs) {
      throw new Error(`${BLOCK}立项记录缺少配音音频时长（audioDurationMs），无法确定原速音频轨长度。请回立项书重新导入音频后重试。`);
    }
    const warning = narrationAudioMismatch(Number(nar.audioDurationMs), timelineEndMs);
    if (warning) warnings.push(warning);
    const format =
      (nar.audioFormat ?? '').toLowerCase().replace(/[^a-z0-9]/g, '') ||
      /\.([A-Za-z0-9]{1,6})$/.exec(audioRel)?.[1]?.toLowerCase() ||
      'mp3';
    const fileName = nar.audioFileName || audioRel.replace(/\\/g, '/').split('/').pop() || '配音音频';
    audio = { bytes, format, fileName, durationMs };
  }

  onProgress?.({ phase: 'processing', done: 0, total: shots.length, current: '校验媒体' });
  const gathered = await gatherMedia(shots, (s) => deps.readMedia(work, s), deps);
  const failures: string[] = [];
  gathered.forEach((g, i) => {
    const index = shots[i]!.index;
    if (!g) failures.push(`镜 ${index}（没有视频 / 分镜图产物）`);
    else if (!g.media.still && !(g.probe.duration > 0)) failures.push(`镜 ${index}（视频文件无法读取真实时长（可能损坏））`);
  });
  if (failures.length > 0) {
    throw new Error(
      `${BLOCK}${failures.length} 个镜头缺可用媒体，不允许静默跳过（会导致旁白整体前移）——${failures.slice(0, 8).join('；')}${failures.length > 8 ? '…' : ''}。请先补齐媒体后重试（未创建草稿目录）。`,
    );
  }

  // A folder of the same name may hold an earlier draft with the user's
  // edits: only a folder this export created is removed after a failure.
  const draftName = draftNameOf(options.draftName, '解说');
  const existed = await invoke('fs_exists', { root: options.draftRoot, rel: draftName }).catch(() => false);
  const draftDir = await invoke('jy_prepare_draft', { draftRoot: options.draftRoot, draftName });
  try {
    return await build(work, shots, gathered.map((g) => g!), cues, audio, warnings, timelineEndMs, draftDir, draftName, options, onProgress, deps);
  } catch (e) {
    const message = errorText(e);
    if (existed) throw new Error(`解说导出失败：${message}。已存在的同名草稿目录未做清理：${draftDir}`);
    try {
      const { root, rel } = splitDir(draftDir);
      await invoke('fs_delete', { root, rel });
    } catch (cleanup) {
      throw new Error(`解说导出失败：${message}。半成品草稿目录清理失败，请手动删除：${draftDir}（${errorText(cleanup)}）`);
    }
    throw new Error(`解说导出失败：${message}。已清理写了一半的草稿目录。`);
  }
}

async function build(
  work: ExportWork,
  shots: Shot[],
  gathered: Array<{ media: ShotMedia; probe: { duration: number; width: number; height: number } }>,
  cues: Cue[],
  audio: { bytes: Uint8Array; format: string; fileName: string; durationMs: number } | null,
  warnings: string[],
  timelineEndMs: number,
  draftDir: string,
  draftName: string,
  options: NarrationExportOptions,
  onProgress: ProgressCallback | undefined,
  deps: ExportDeps,
): Promise<NarrationExportResult> {
  const draft = new DraftAssembler(deps.context);
  const segments = [];
  let cursor = 0;
  let reverseFilled = 0;
  let count = 0;
  for (const [i, shot] of shots.entries()) {
    const narration = shot.narration as ShotNarration | undefined;
    if (!narration) continue;
    checkStop(deps);
    const { media, probe } = gathered[i]!;
    const W = Math.max(1, Math.round(narration.targetDurationMs * 1000));
    onProgress?.({ phase: 'processing', done: count, total: shots.length, current: '镜 ' + shot.index });
    count += 1;
    const ext = media.still ? '.png' : '.mp4';
    const placed = await placeMedia(draftDir, media, `ksp_draft/nar_${zeroPad(shot.index, 4)}${ext}`, `nar_${shot.index}${ext}`, deps);
    let path = placed.path;
    let name = placed.name;
    let S = media.still ? STILL_MATERIAL_US : Math.max(1, Math.round(probe.duration * 1_000_000));
    let hasAudio = !media.still;
    if (!media.still && options.reverseFill !== false && probe.duration * 1000 + 1 < narration.targetDurationMs) {
      checkStop(deps);
      const outputPath = `${draftDir.replace(/\\/g, '/').replace(/\/+$/, '')}/ksp_draft/nar_rev_${zeroPad(shot.index, 4)}.mp4`;
      try {
        const answered = await invoke('ffmpeg_reverse_fill', {
          videoPath: path,
          outputPath,
          sourceMs: Math.round(probe.duration * 1000),
          targetMs: Math.round(narration.targetDurationMs),
        });
        path = (answered || outputPath).replace(/\\/g, '/');
        name = path.split('/').pop() || name;
        S = W;
        hasAudio = false;
        reverseFilled += 1;
      } catch (e) {
        console.warn(`[解说导出] 镜 ${shot.index} 倒放填充不可用，已回退变速：`, e);
      }
    }
    const speed = media.still ? 1 : S / W;
    const changed = !media.still && Math.abs(speed - 1) > 0.000001;
    segments.push(
      draft.addVideoClip({
        media: { path, name, width: probe.width || 1080, height: probe.height || 1920, durationUs: S, still: media.still, hasAudio },
        sourceUs: media.still ? W : S,
        startUs: cursor,
        durationUs: W,
        speed: changed ? speed : 1,
        volume: 0,
      }),
    );
    cursor += W;
  }
  if (segments.length > 0) draft.addTrack('video', segments);
  let audioUs = 0;
  let audioResult: NarrationAudio = { included: false, warnings };
  if (audio) {
    const rel = `ksp_draft/narration_audio.${audio.format}`;
    await deps.writeMedia(draftDir, rel, new Blob([audio.bytes as BlobPart]));
    const path = `${draftDir.replace(/\\/g, '/').replace(/\/+$/, '')}/${rel}`;
    audioUs = Math.max(1, Math.round(audio.durationMs * 1000));
    draft.addTrack('audio', [draft.addAudio(path, audio.fileName || path.split('/').pop() || `配音音频.${audio.format}`, audioUs)]);
    audioResult = {
      included: true,
      fileName: audio.fileName,
      durationMs: audio.durationMs,
      deltaMs: Math.round(audio.durationMs - timelineEndMs),
      warnings,
    };
  }
  let subtitleCues = 0;
  if (options.subtitleTrack !== false) {
    subtitleCues = draft.addSubtitles(cues);
    if (subtitleCues === 0) throw new Error('字幕轨为空（cue 时间窗非法）');
  }
  const target = Math.round(timelineEndMs * 1000);
  if (cursor < target) throw new Error(`时间轴游标 ${cursor}μs 小于旁白总长 ${target}μs`);
  const draftDurationUs = Math.max(cursor, audioUs);
  const sized = gathered.find((g) => g.probe.width > 0 && g.probe.height > 0);
  const canvas = sized ? { width: sized.probe.width, height: sized.probe.height } : DEFAULT_CANVAS;
  const files = draft.files({ draftDir, draftRoot: options.draftRoot, draftName }, canvas, draftDurationUs);
  await writeDraft(draftDir, files, shots.length, onProgress);
  void work;
  return { draftDir, usedShots: segments.length, timelineUs: cursor, draftDurationUs, reverseFilled, subtitleCues, audio: audioResult };
}
