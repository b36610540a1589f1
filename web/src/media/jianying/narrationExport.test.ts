import { createHash } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { emptyShot, type Shot } from '@/records/projectRecord';
import type { ExportWork } from './draftBuilder';
import { depsFor, ffprobe, makeClip, makeStill, type MediaTable } from '@tests/support/fixtures/mediaFixture';
import { exportNarrationToJianying, type NarrationExportOptions } from './narrationExport';
import { planOf, withPlan } from '@/records/workPlan';

const fixture = useTestHost({ scope: 'file' });

const SRT_LF = '1\n00:00:00,000 --> 00:00:05,000\n你好\n\n2\n00:00:05,000 --> 00:00:07,000\n再见\n';
const AUDIO = new Uint8Array([73, 68, 51, 1, 2, 3, 4, 5]);
const sha = (b: string | Uint8Array) => createHash('sha256').update(b).digest('hex');

let clip3 = '';
let clip6 = '';
let still = '';
beforeAll(() => {
  const dir = path.join(fixture.host.root, 'media');
  clip3 = makeClip(dir, 'clip3.mp4', 3.0);
  clip6 = makeClip(dir, 'clip6.mp4', 6.0);
  still = makeStill(dir, 'board.png');
});

const narShot = (index: number, start: number, end: number, cueIds: string[]): Shot => ({
  ...emptyShot(index),
  id: `s${index}`,
  narration: { targetDurationMs: end - start, cueIds, timelineStartMs: start, timelineEndMs: end },
});

function narrationWork(audioDurationMs = 7000): ExportWork {
  const work = {
    id: 'w1',
    name: '解说作品',
    shots: [narShot(1, 0, 5000, ['c1']), narShot(2, 5000, 7000, ['c2'])],
    narrationCues: [
      { id: 'c1', startMs: 0, endMs: 5000, text: '你好' },
      { id: 'c2', startMs: 5000, endMs: 7000, text: '再见' },
    ],
  };
  return withPlan(work, {
    sourceKind: 'narration',
    narration: {
      timelineEndMs: 7000,
      cueCount: 2,
      sourceRel: 'narration/source.srt',
      sourceHash: sha(SRT_LF),
      audioFileName: '配音.mp3',
      audioRel: 'narration/voice.mp3',
      audioHash: sha(AUDIO),
      audioDurationMs,
      audioFormat: 'MP3',
    },
  });
}

// The archived copy has CR LF line endings and still matches the recorded hash.
const readers: Pick<NarrationExportOptions, 'readSourceText' | 'readAudioBytes'> = {
  readSourceText: async () => SRT_LF.replace(/\n/g, '\r\n'),
  readAudioBytes: async () => AUDIO,
};
const media = (): MediaTable => ({ s1: { file: clip3, still: false, onDisk: true }, s2: { file: still, still: true, onDisk: false } });
const draftOf = (dir: string) => JSON.parse(readFileSync(path.join(dir, 'draft_content.json'), 'utf8'));

describe('narration export', () => {
  it('reverse-fills a short clip with the real ffmpeg and lays subtitles and voice-over', async () => {
    const r = await exportNarrationToJianying(narrationWork(), { draftRoot: fixture.dir, draftName: '解说A', ...readers }, undefined, depsFor(media()));
    expect(r).toMatchObject({ usedShots: 2, timelineUs: 7_000_000, draftDurationUs: 7_000_000, reverseFilled: 1, subtitleCues: 2 });
    expect(r.audio).toEqual({ included: true, fileName: '配音.mp3', durationMs: 7000, deltaMs: 0, warnings: [] });
    const rev = path.join(r.draftDir, 'ksp_draft/nar_rev_0001.mp4');
    expect(ffprobe(rev).duration).toBeGreaterThan(4.8);
    const d = draftOf(r.draftDir);
    expect(d.materials.speeds).toEqual([]);
    expect(d.materials.videos[0]).toMatchObject({ path: rev, has_audio: false, duration: 5_000_000 });
    expect(d.materials.videos[1]).toMatchObject({ path: `${r.draftDir}/ksp_draft/nar_0002.png`, type: 'photo' });
    expect(d.tracks.map((t: { type: string }) => t.type)).toEqual(['video', 'audio', 'text']);
    expect(d.tracks[0].segments.map((s: { volume: number }) => s.volume)).toEqual([0, 0]);
    expect(readFileSync(path.join(r.draftDir, 'ksp_draft/narration_audio.mp3'))).toEqual(Buffer.from(AUDIO));
  });

  it.each([
    ['a 3 s clip without reverse fill slows to 0.6', () => clip3, 5000, false, 0.6, 3_000_000],
    ['a 6 s clip in a 4 s window speeds up to 1.5', () => clip6, 4000, true, 1.5, 6_000_000],
  ])('%s', async (_c, file, windowMs, reverseFill, speed, sourceUs) => {
    const work = narrationWork(windowMs);
    work.shots = [narShot(1, 0, windowMs, ['c1'])];
    work.narrationCues = [{ id: 'c1', startMs: 0, endMs: windowMs, text: '你好' }];
    Object.assign((planOf(work) as { narration: object }).narration, { timelineEndMs: windowMs, cueCount: 1 });
    const r = await exportNarrationToJianying(work, { draftRoot: fixture.dir, reverseFill, ...readers, readSourceText: async () => SRT_LF }, undefined, depsFor({ s1: { file: file(), still: false, onDisk: true } }));
    const d = draftOf(r.draftDir);
    expect(d.materials.speeds).toHaveLength(1);
    expect(d.materials.speeds[0].speed).toBeCloseTo(speed, 2);
    expect(d.tracks[0].segments[0].source_timerange.duration).toBeCloseTo(sourceUs, -5);
    expect(d.tracks[0].segments[0].extra_material_refs[0]).toBe(d.materials.speeds[0].id);
  });

  it('warns about a voice-over over a second off and still includes it', async () => {
    const work = narrationWork(8001);
    const r = await exportNarrationToJianying(work, { draftRoot: fixture.dir, draftName: 'warn', ...readers }, undefined, depsFor(media()));
    expect(r.audio.warnings).toEqual(['配音音频 8.00s 与字幕总长 7.00s 相差 1.00s（音频更长）：导出时音频保持原速，结尾可能与画面不同步']);
    expect(r.draftDurationUs).toBe(8_001_000);
  });

  it.each([
    ['not a narration work', (w: ExportWork) => ((planOf(w) as { sourceKind: string }).sourceKind = 'drama'), '解说导出仅适用于解说项目（sourceKind=narration）'],
    ['a cue count that differs', (w: ExportWork) => ((planOf(w) as { narration: { cueCount: number } }).narration.cueCount = 3), '解说导出已阻断：字幕 cue 数 2 与立项记录 3 不一致（请重新接入字幕获得确认）'],
    ['an unknown cue id', (w: ExportWork) => ((w.shots[1]!.narration as { cueIds: string[] }).cueIds = ['zz']), '解说导出已阻断：镜 2 引用了不存在的字幕 cue（zz），请重新接入字幕'],
    ['a replaced subtitle file', (w: ExportWork) => ((planOf(w) as { narration: { sourceHash: string } }).narration.sourceHash = 'ab'.repeat(32)), '解说导出已阻断：字幕源与立项记录不一致'],
    ['a shot without media', (w: ExportWork) => (w.shots[1]!.id = 'none'), '解说导出已阻断：1 个镜头缺可用媒体，不允许静默跳过（会导致旁白整体前移）——镜 2（没有视频 / 分镜图产物）。请先补齐媒体后重试（未创建草稿目录）。'],
  ])('blocks %s before any folder exists', async (_c, spoil, text) => {
    const work = narrationWork();
    spoil(work);
    await expect(exportNarrationToJianying(work, { draftRoot: fixture.dir, draftName: 'blocked', ...readers }, undefined, depsFor(media()))).rejects.toThrow(text);
    expect(existsSync(path.join(fixture.dir, 'blocked'))).toBe(false);
  });

  it('deletes a folder it created after a failure but keeps an earlier draft of the same name', async () => {
    const failing = depsFor(media(), () => false, { writeMedia: async () => Promise.reject(new Error('磁盘已满')) });
    await expect(exportNarrationToJianying(narrationWork(), { draftRoot: fixture.dir, draftName: 'fresh', ...readers }, undefined, failing)).rejects.toThrow(
      '解说导出失败：磁盘已满。已清理写了一半的草稿目录。',
    );
    expect(existsSync(path.join(fixture.dir, 'fresh'))).toBe(false);

    const first = await exportNarrationToJianying(narrationWork(), { draftRoot: fixture.dir, draftName: 'kept', ...readers }, undefined, depsFor(media()));
    mkdirSync(path.join(first.draftDir, 'user'), { recursive: true });
    writeFileSync(path.join(first.draftDir, 'user/edit.txt'), 'mine');
    await expect(exportNarrationToJianying(narrationWork(), { draftRoot: fixture.dir, draftName: 'kept', ...readers }, undefined, failing)).rejects.toThrow(
      `解说导出失败：磁盘已满。已存在的同名草稿目录未做清理：${first.draftDir}`,
    );
    expect(readFileSync(path.join(first.draftDir, 'user/edit.txt'), 'utf8')).toBe('mine');
    expect(existsSync(path.join(first.draftDir, 'draft_content.json'))).toBe(true);
  });
});
