import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { defaultProjectSpec, type ProjectSpec } from '@/records/projectPlan';
import { guessSourceKind, parseSubtitles, renderDecisionDocument, subtitleHash } from '.';

describe('parseSubtitles', () => {
  const srt = (...blocks: string[]) => ({ fileName: 'a.srt', text: blocks.join('\n\n') });
  it.each([
    ['a one-digit fraction is tenths', srt('1\n00:00:01,5 --> 00:00:02,25\n你好'), { ok: true, cues: [{ startMs: 1500, endMs: 2250, text: '你好' }] }],
    ['61 minutes', srt('1\n00:61:00,000 --> 00:62:00,000\n错'), { ok: false, issues: [{ code: 'bad_timecode', message: '第 1 个字幕块的时间码无法解析：00:61:00,000 --> 00:62:00,000' }] }],
    [
      'a one-millisecond overlap',
      srt('1\n00:00:01,000 --> 00:00:02,001\n甲', '2\n00:00:02,000 --> 00:00:03,000\n乙'),
      {
        ok: false,
        issues: [
          {
            code: 'overlap',
            message: '字幕重叠：第 1 条（00:00:01,000 --> 00:00:02,001）与第 2 条（00:00:02,000 --> 00:00:03,000）时间范围重叠，请先修正字幕时间轴。',
          },
        ],
      },
    ],
    [
      'VTT with a note, a voice tag, settings and entities',
      { fileName: 'x.vtt', text: 'WEBVTT - 解说\n\nNOTE 这是备注\n--> 不是字幕\n\nc1\n00:01.000 --> 00:02.000 align:start\n<v 旁白>天&amp;地 <b>玄黄</b>\n\n00:03.000 --> 00:04.000\n<00:03.500>宇宙' },
      {
        ok: true,
        format: 'vtt',
        cues: [
          { index: 1, text: '天&地 玄黄', speaker: '旁白', settings: 'align:start', rawText: '<v 旁白>天&amp;地 <b>玄黄</b>' },
          { index: 2, text: '宇宙' },
        ],
      },
    ],
    ['a VTT file without its header', { fileName: 'x.vtt', text: '00:01.000 --> 00:02.000\n甲' }, { ok: false, issues: [{ code: 'bad_vtt_header', message: 'VTT 文件缺少 WEBVTT 头：第一行必须是 WEBVTT。请用正确的 .vtt 文件，或改成 .srt。' }] }],
    ['no recognisable format', { fileName: 'x.txt', text: '只是文字' }, { ok: false, issues: [{ code: 'bad_vtt_header' }] }],
    ['an empty file', { fileName: 'x.srt', text: '\uFEFF \r\n' }, { ok: false, issues: [{ code: 'empty_file' }] }],
    ['a block without a time line and one ending early', srt('1\n只有字', '2\n00:00:05,000 --> 00:00:04,000\n倒'), { ok: false, issues: [{ code: 'bad_timecode', message: '第 1 个字幕块没有时间码行（缺少 -->）。' }, { code: 'end_before_start', message: '第 2 条字幕结束时间不晚于开始时间（00:00:05,000 --> 00:00:04,000）。' }] }],
    ['an empty text', srt('1\n00:00:01,000 --> 00:00:02,000\n<i> </i>'), { ok: false, issues: [{ code: 'empty_text' }] }],
    ['a long digit run without a time line', { fileName: 'x.txt', text: '1'.repeat(200_000) }, { ok: false, issues: [{ code: 'bad_vtt_header' }] }],
  ])('%s', (_, input, expected) => {
    expect(parseSubtitles(input)).toMatchObject(expected);
  });

  it('numbers cue ids in start order and ends the timeline at the last cue', () => {
    const r = parseSubtitles(srt('7\r\n0:00:05,000 --> 0:00:06,000\r\n后', '3\r\n0:00:01,000 --> 0:00:02,000\r\n前'));
    expect(r).toMatchObject({ ok: true, timelineEndMs: 6000, cues: [{ id: 'cue-0001', index: 3 }, { id: 'cue-0002', index: 7 }] });
  });

  it('hashes the normalised text', async () => {
    expect(await subtitleHash('\uFEFFa\r\nb')).toBe(createHash('sha256').update('a\nb').digest('hex'));
  });
});

describe('guessSourceKind', () => {
  it.each([
    ['【镜1】开门\n【镜2】回头', 'novel'],
    ['【镜1】开门\n[镜2] 回头\n第三行', 'storyboard'],
    ['第1场 书店 日\n林晚：这里还是老样子。\n老周（抬头）：你回来了。\n△ 林晚放下箱子', 'script'],
    ['1-2 书店 夜\n她走进书店，灯光昏黄。\n他没有抬头，只是翻着书。\n窗外下着雨。', 'novel'],
    ['出场人物：\n林晚：女主\n老周：店主', 'novel'],
  ])('%j is %s', (text, kind) => {
    expect(guessSourceKind(text)).toBe(kind);
  });
});

const GOLDEN = join(process.cwd(), 'src/works/plan/golden');
function golden(name: string, actual: string): void {
  const file = join(GOLDEN, name);
  if (process.env.UPDATE_GOLDEN) writeFileSync(file, actual);
  expect(actual).toBe(readFileSync(file, 'utf8'));
}

describe('renderDecisionDocument', () => {
  process.env.TZ = 'Asia/Shanghai';
  const lockedAt = Date.UTC(2026, 0, 2, 3, 4, 5);
  const ref = { videoPromptEmployeeRef: { skillPackageId: 'qv', employeeId: 'director' } };
  const cases: [string, string, ProjectSpec, string?][] = [
    ['palvo.md', '雨夜书店', { ...defaultProjectSpec(), ...ref, lockedAt, artStyle: '真人电影', genre: '悬疑', notes: '结尾留钩子', narrativePlan: { mode: 'fixed', targetCount: 12 }, videoPromptEmployeeOptions: { platformId: 'qwen' }, gridType: '九宫格' }, '导演'],
    [
      'palvo-narration.md',
      '山海解说',
      { ...defaultProjectSpec(), ...ref, lockedAt, sourceKind: 'narration', localization: { castingPolicy: 'global-ensemble', targetMarkets: ['日本', '韩国'], storyRegion: '东亚' }, narration: { sourceFileName: '解说.srt', sourceFormat: 'srt', cueCount: 120, timelineEndMs: 3_723_456, audioFileName: '旁白.mp3', audioDurationMs: 3_723_400 } },
    ],
    ['comic.md', '星港', { ...defaultProjectSpec({ productType: 'comic' }), lockedAt, comic: { renameCharacters: true, rewriteKeepPercent: 80 } }],
    ['ecom-one.md', '面霜', { ...defaultProjectSpec({ productType: 'ecom' }), ...ref, lockedAt, ecom: { productName: '保湿面霜', sellingPoints: ['保湿', ' ', '不油腻'], creatorType: 'faceless', tone: '精致大片', platform: 'nowhere' } }, '带货员工'],
    [
      'ecom-several.md',
      '彩妆',
      { ...defaultProjectSpec({ productType: 'ecom', shotDurationSec: 15 }), lockedAt, ecom: { products: [{ id: 'p1', name: '口红' }, { id: 'p2', name: '粉底' }], videoLenSec: 60, platform: 'xiaohongshu', audience: '通勤女性', pricePoint: '第二件半价', callToAction: '戳购物车', creatorType: 'lifestyle' } },
    ],
    ['drama.md', '短剧样例', { ...defaultProjectSpec({ productType: 'drama' }), lockedAt }],
  ];
  it.each(cases)('%s matches its golden copy', (file, title, plan, name) => {
    golden(file, renderDecisionDocument(title, plan, { videoPromptEmployeeName: name }));
  });
});
