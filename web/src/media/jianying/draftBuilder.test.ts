import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { emptyShot, type Shot } from '@/records/projectRecord';
import { exportShotsToJianying, type ExportDeps, type ExportProgress, type ExportWork, type ShotMedia } from './draftBuilder';
import { depsFor, makeClip, makeStill } from '@tests/support/fixtures/mediaFixture';

const fixture = useTestHost({ scope: 'file' });

let clip42 = '';
let still = '';
beforeAll(() => {
  const dir = path.join(fixture.host.root, 'media');
  clip42 = makeClip(dir, 'clip 4.2.mp4', 4.2);
  still = makeStill(dir, 'board.png');
});

const shot = (index: number, extra: Partial<Shot> = {}): Shot => ({ ...emptyShot(index), id: `s${index}`, ...extra });
const work = (shots: Shot[]): ExportWork => ({ id: 'w1', name: '导出测试', shots });
const draftOf = (dir: string) => JSON.parse(readFileSync(path.join(dir, 'draft_content.json'), 'utf8'));

describe('shot export', () => {
  it('lays clips and stills end to end and skips shots without media', async () => {
    const events: ExportProgress[] = [];
    const shots = [shot(3), shot(1, { duration: '6秒' }), shot(2, { duration: '5秒' }), shot(4)];
    const res = await exportShotsToJianying(
      work(shots),
      { draftRoot: fixture.dir, draftName: 'a/b:c' },
      (p) => events.push(p),
      depsFor({ s1: { file: clip42, still: false, onDisk: true }, s2: { file: still, still: true, onDisk: false }, s4: { file: still, still: true, onDisk: false } }),
    );
    expect(res).toEqual({ draftDir: path.join(fixture.dir, 'a_b_c'), usedShots: 3 });
    const d = draftOf(res.draftDir);
    const [seg1, seg2, seg4] = d.tracks[0].segments;
    // The probed 4.2 s wins over the named 6 s; the still lasts its named 5 s, the unnamed one 3 s.
    expect(seg1.target_timerange).toEqual({ duration: 4_200_000, start: 0 });
    expect(seg2.target_timerange).toEqual({ duration: 5_000_000, start: 4_200_000 });
    expect(seg4.target_timerange).toEqual({ duration: 3_000_000, start: 9_200_000 });
    expect(d.duration).toBe(12_200_000);
    expect(d.canvas_config).toEqual({ height: 240, ratio: 'original', width: 320 });
    expect(d.materials.speeds).toEqual([]);
    const [v1, v2] = d.materials.videos;
    expect(v1).toMatchObject({ path: clip42, material_name: 'clip 4.2.mp4', type: 'video', has_audio: true });
    expect(v2).toMatchObject({ path: `${res.draftDir}/ksp_draft/mat_002.png`, type: 'photo', duration: 10_800_000_000, width: 200, has_audio: false });
    expect(existsSync(path.join(res.draftDir, 'ksp_draft/mat_004.png'))).toBe(true);
    expect(events.at(0)).toEqual({ phase: 'processing', done: 1, total: 4, current: '镜 1' });
    expect(events.slice(-2).map((e) => e.phase)).toEqual(['writing', 'done']);
  });

  it('names the tenth shot mat_010 even when earlier shots had no media', async () => {
    const shots = Array.from({ length: 10 }, (_, i) => shot(i + 1));
    const res = await exportShotsToJianying(work(shots), { draftRoot: fixture.dir, imageDurSec: 5 }, undefined, depsFor({ s10: { file: clip42, still: false, onDisk: false } }));
    expect(path.basename(res.draftDir)).toBe('漫剧');
    expect(draftOf(res.draftDir).materials.videos[0].path).toBe(`${res.draftDir}/ksp_draft/mat_010.mp4`);
    expect(readFileSync(path.join(res.draftDir, 'ksp_draft/mat_010.mp4')).equals(readFileSync(clip42))).toBe(true);
  });

  it("counts shots without an episode as the first episode's", async () => {
    const w = { ...work([shot(1), shot(2, { episodeId: 'e1' }), shot(3, { episodeId: 'e2' })]), episodes: [{ id: 'e2', index: 2 }, { id: 'e1', index: 1 }] };
    const still1 = { file: still, still: true, onDisk: false };
    const deps = depsFor({ s1: still1, s2: still1, s3: still1 });
    const first = await exportShotsToJianying(w, { draftRoot: fixture.dir, draftName: 'ep1', episodeId: 'e1' }, undefined, deps);
    const second = await exportShotsToJianying(w, { draftRoot: fixture.dir, draftName: 'ep2', episodeId: 'e2' }, undefined, deps);
    expect([first.usedShots, second.usedShots]).toEqual([2, 1]);
  });

  it('gives a video whose length cannot be read its named length, and refuses one without a named length', async () => {
    const video = { file: clip42, still: false, onDisk: true };
    // The probe of the web view answers zeros for a file it cannot read (an HEVC clip without a decoder).
    const blind = (m: ShotMedia, d: ExportDeps) => (m.still ? d.probe(m) : Promise.resolve({ duration: 0, width: 0, height: 0 }));
    const base = depsFor({ s1: video, s2: { file: still, still: true, onDisk: false }, s3: video });
    const deps = { ...base, probe: (m: ShotMedia) => blind(m, base) };
    const shots = [shot(1, { duration: '6秒' }), shot(2, { duration: '2秒' }), shot(3, { duration: '4.5s' })];
    const res = await exportShotsToJianying(work(shots), { draftRoot: fixture.dir, draftName: 'blind' }, undefined, deps);
    const d = draftOf(res.draftDir);
    expect(d.tracks[0].segments.map((s: { target_timerange: unknown }) => s.target_timerange)).toEqual([
      { duration: 6_000_000, start: 0 },
      { duration: 2_000_000, start: 6_000_000 },
      { duration: 4_500_000, start: 8_000_000 },
    ]);
    expect(d.materials.videos.map((v: { duration: number }) => v.duration)).toEqual([6_000_000, 10_800_000_000, 4_500_000]);

    const unnamed = [shot(1, { duration: '6秒' }), shot(2, { epIndex: 2 }), shot(3, { epIndex: 7 })];
    const files = depsFor({ s1: video, s2: video, s3: video });
    await expect(
      exportShotsToJianying(work(unnamed), { draftRoot: fixture.dir, draftName: 'refused' }, undefined, { ...files, probe: (m) => blind(m, files) }),
    ).rejects.toThrow('镜 2、镜 7 的视频读不出时长，分镜里也没写时长，导出已停止（未写入草稿文件）。请在分镜里填写时长（如“5秒”），或重新生成该镜视频后再导出。');
    expect(existsSync(path.join(fixture.dir, 'refused', 'draft_content.json'))).toBe(false);
  });

  it.each([
    ['no shots', [] as Shot[], fixture, '没有分镜可导出'],
    ['no draft root', [shot(1)], null, '请先指定剪映草稿目录'],
    ['no media at all', [shot(1), shot(2)], fixture, '所有分镜都没有可用的视频/图片产物'],
  ])('fails with %s', async (_case, shots, root, text) => {
    await expect(exportShotsToJianying(work(shots), { draftRoot: root ? fixture.dir : '' }, undefined, depsFor({}))).rejects.toThrow(text);
  });

  it('stops when the production stop flag is set', async () => {
    const deps = depsFor({ s1: { file: clip42, still: false, onDisk: true } }, () => true);
    await expect(exportShotsToJianying(work([shot(1)]), { draftRoot: fixture.dir }, undefined, deps)).rejects.toThrow('已停止');
  });
});
