// Narration shots: packing, ids, the documents and the voice-over helpers
// (reading through the real host).
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { withPlan } from '@/records/workPlan';
import { useTestHost } from '@tests/support/host/testHostFixture';
import type { Shot } from '@/records/projectRecord';
import { validateNarrationShots } from '@/pipeline/narrationTimeline';
import {
  type NarrationCue,
  audioFormatOf,
  durationLabel,
  isNarrationAudioName,
  isNarrationWork,
  narrationReadiness,
  narrationReadyForPrompts,
  narrationShots,
  narrationAudioFileName,
  narrationAudioMismatch,
  narrationCueJson,
  narrationShotListMarkdown,
  nearestAllowedDuration,
  packNarrationShots,
  readAbsoluteAudio,
  shotIdListForAgent,
} from './index';

const cue = (id: string, startMs: number, endMs: number, text = id): NarrationCue => ({ id, startMs, endMs, text });
const windows = (shots: Array<{ narration: { timelineStartMs: number; timelineEndMs: number } }>) =>
  shots.map((s) => [s.narration.timelineStartMs, s.narration.timelineEndMs]);

describe('packing cues into slots', () => {
  it.each([
    ['a 1.5 s remainder joins the last slot', 31_500, [[0, 10_000], [10_000, 20_000], [20_000, 31_500]]],
    ['a 4 s remainder is a slot of its own', 34_000, [[0, 10_000], [10_000, 20_000], [20_000, 30_000], [30_000, 34_000]]],
    ['a timeline shorter than one slot is one slot', 7_000, [[0, 7_000]]],
  ])('%s', (_n, end, slots) => {
    const shots = packNarrationShots([cue('c1', 0, 2000), cue('c2', end - 1000, end)], { slotDurationSec: 10, sourceHash: 'ff' });
    expect(windows(shots)).toEqual(slots);
    expect(validateNarrationShots(shots, end)).toEqual([]);
  });

  it('sends each cue and unit to the slot it overlaps most, the earlier on ties, and fills the shot', () => {
    const shots = packNarrationShots([cue('b', 15_000, 25_000, '第二句'), cue('a', 1000, 4000, '第一句'), cue('c', 9000, 12_000, '跨界')], {
      slotDurationSec: 10,
      sourceHash: 'ab-12-CD34ef567890aa',
      units: [{ id: 'u1', timelineStartMs: 0, timelineEndMs: 8000, text: '段一' }, { id: 'bad', timelineStartMs: NaN, timelineEndMs: 1, text: '' }],
      now: 5,
    });
    expect(shots.map((s) => [s.id, s.index, s.duration, s.narration.cueIds, s.scriptContent])).toEqual([
      ['nar-ab12CD34ef56-0001', 1, '10秒', ['a'], '第一句'],
      ['nar-ab12CD34ef56-0002', 2, '10秒', ['c', 'b'], '跨界\n第二句'],
      ['nar-ab12CD34ef56-0003', 3, '5秒', [], ''],
    ]);
    expect(shots[0]).toMatchObject({ createdAt: 5, createdBy: 'ui', gridStatus: 'idle', status: 'idle', refIds: null, narration: { unitIds: ['u1'], unitText: '段一', targetDurationMs: 10_000 } });
    expect(packNarrationShots([cue('a', 0, 1000)], { slotDurationSec: 5, sourceHash: '--' })[0]!.id).toBe('nar-unknown-0001');
  });

  it.each([
    [[], 10, '解说装箱需要至少一条字幕'],
    [[cue('a', 0, 1)], 0, '解说装箱需要有效的单镜时长（秒），收到：0'],
    [[cue('a', 0, 1)], Number.NaN, '解说装箱需要有效的单镜时长（秒），收到：NaN'],
  ])('refuses bad input (%#)', (cues, sec, text) => {
    expect(() => packNarrationShots(cues, { slotDurationSec: sec, sourceHash: '' })).toThrow(text);
  });

  it.each([
    [10_049, '10秒'],
    [10_050, '10.1秒'],
    [-5, '0秒'],
  ])('durationLabel(%i) is %s', (ms, label) => expect(durationLabel(ms)).toBe(label));

  it('picks the nearest allowed duration, shorter on ties', () => {
    expect([nearestAllowedDuration(7500, [5, 10].map((s) => s * 1000)), nearestAllowedDuration(8, [10, 6, -1]), nearestAllowedDuration(3, [0])]).toEqual([
      5000, 6, undefined,
    ]);
  });
});

describe('narration works', () => {
  it('tells narration works, their shots and their readiness', () => {
    const plan = { sourceKind: 'narration', narration: { sourceHash: 'abc' } };
    const shots = packNarrationShots([cue('a', 0, 12_000)], { slotDurationSec: 5, sourceHash: 'abc' });
    const work = withPlan({ shots: [{ id: 'plain', index: 0 } as Shot, ...[...shots].reverse()] }, plan);
    expect([isNarrationWork(work), isNarrationWork(withPlan({}, { sourceKind: 'novel' })), isNarrationWork({})]).toEqual([true, false, false]);
    expect(narrationShots(work).map((s) => s.index)).toEqual([1, 2]);
    const ready = narrationReadiness(plan, 9);
    expect(ready).toEqual({ sourceReady: true, assetsReady: false, promptBundleReady: false, sourceHash: 'abc', updatedAt: 9 });
    expect([narrationReadyForPrompts(ready), narrationReadyForPrompts({ ...ready, assetsReady: true })]).toEqual([false, true]);
    expect(narrationReadiness({ sourceKind: 'narration' }, 1).sourceReady).toBe(false);
  });
});

describe('documents', () => {
  const shots = packNarrationShots([cue('1', 0, 3000, '他说|不\n\n走'), cue('2', 3000, 12_345, '好')], { slotDurationSec: 10, sourceHash: '0123456789abcdef0123' });

  it('writes the shot list and the cue list', () => {
    const text = narrationShotListMarkdown('夜行', { sourceFileName: '旁白.srt', sourceFormat: 'srt', cueCount: 2, timelineEndMs: 3_723_004, parserVersion: 'narration-parser/1', sourceHash: '0123456789abcdef0123' }, [shots[1]!, shots[0]!, { id: 'plain', index: 9 } as Shot]);
    const lines = text.split('\n');
    expect(lines.slice(0, 6)).toEqual([
      '# 夜行 · 旁白分镜清单',
      '',
      '- 字幕文件：`旁白.srt`（SRT，2 条字幕）',
      '- 整片目标时长：01:02:03,004',
      '- 镜头数：1',
      '- 解析器版本：narration-parser/1 · 字幕哈希：`0123456789abcdef`',
    ]);
    expect(lines.slice(-3)).toEqual(['| --- | --- | --- | --- | --- |', '| 1 | nar-0123456789ab-0001 | 00:00:00,000 → 00:00:12,345 | 12.3秒 | 他说｜不 走 好 |', '']);
    expect(narrationCueJson({ a: [1] })).toBe('{\n  "a": [\n    1\n  ]\n}\n');
  });

  it('lists shot ids for the agent, cut after the maximum', () => {
    const many = Array.from({ length: 5 }, (_, i) => ({ id: `nar-x-000${i + 1}`, index: i + 1 }));
    const text = shotIdListForAgent([...many].reverse(), { maxEntries: 2 }).split('\n');
    expect(text[0]).toMatch(/^【镜头 shotId 清单 · 只读真源】共 5 镜。/);
    expect(text.slice(1)).toEqual(['1 → nar-x-0001', '2 → nar-x-0002', '…（其余 3 镜按同一编号规则连续递增，末镜 nar-x-0005；完整清单用 get_project_status 查）']);
    expect(shotIdListForAgent([])).toBe('【镜头 shotId 清单】项目暂无镜头（请先回立项书接入字幕）。');
  });
});

describe('voice-over helpers', () => {
  const fx = useTestHost({ scope: 'file' });

  it.each([
    ['配音.MP3', true, 'mp3', '配音.mp3'],
    ['C:\\声音\\a<b>:c?.Opus', true, 'opus', 'abc.opus'],
    ['  \u0001  .wav', true, 'wav', '配音音频.wav'],
    ['voice.wma', false, '', 'voice.wma'],
    ['无扩展名', false, '', '无扩展名.mp3'],
    [`${'长'.repeat(80)}  名.flac`, true, 'flac', `${'长'.repeat(70)}.flac`],
  ])('%s', (name, audio, format, archived) => {
    expect([isNarrationAudioName(name), audioFormatOf(name), narrationAudioFileName(name)]).toEqual([audio, format, archived]);
  });

  it('warns only beyond a second of difference', () => {
    expect(narrationAudioMismatch(61_000, 60_000)).toBeUndefined();
    expect(narrationAudioMismatch(58_994, 60_000)).toBe('配音音频 58.99s 与字幕总长 60.00s 相差 1.01s（音频更短）：导出时音频保持原速，结尾可能与画面不同步');
    expect(narrationAudioMismatch(62_500, 60_000)).toMatch(/相差 2.50s（音频更长）/);
  });

  it('reads a voice-over by absolute path and nothing else', async () => {
    const file = path.join(fx.dir, '配音.mp3');
    writeFileSync(file, Buffer.from('ID3abc'));
    writeFileSync(path.join(fx.dir, 'notes.txt'), 'x');
    expect(Buffer.from((await readAbsoluteAudio(file))!)).toEqual(Buffer.from('ID3abc'));
    expect(await readAbsoluteAudio(path.join(fx.dir, 'notes.txt'))).toBeUndefined();
    expect(await readAbsoluteAudio(path.join(fx.dir, 'missing.mp3'))).toBeUndefined();
    expect(await readAbsoluteAudio('relative/配音.mp3')).toBeUndefined();
  });
});
