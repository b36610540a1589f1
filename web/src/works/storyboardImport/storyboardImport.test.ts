import { describe, expect, it } from 'vitest';
import { utils, write } from '@e965/xlsx';
import { emptyShot, newProject, type ProjectRecord } from '@/records/projectRecord';
import {
  countOverwrittenShots,
  importAndSave,
  MAX_SHOTS_PER_SECTION,
  normalizeDuration,
  parseStoryboardImport,
  type StoryboardParseResult,
} from './index';
import { FORMAT_GUIDE } from './formatGuide';

const shotsOf = (r: StoryboardParseResult) => r.sections[0]?.shots ?? [];
const rows = (n: number, head = '镜号,视频提示词') => [head, ...Array.from({ length: n }, (_, i) => `${i + 1},画面${i + 1}`)].join('\n');

function workbook(sheets: Record<string, string[][]>): Uint8Array {
  const book = utils.book_new();
  for (const [name, data] of Object.entries(sheets)) utils.book_append_sheet(book, utils.aoa_to_sheet(data), name);
  return new Uint8Array(write(book, { type: 'array', bookType: 'xlsx' }) as ArrayBuffer);
}

function work(): ProjectRecord {
  const w = newProject('试作');
  w.episodes = [{ id: 'e1', index: 1, title: '第1集', status: 'storyboard', updatedAt: 1 }];
  w.currentEpisodeId = 'e1';
  w.shots = [
    { ...emptyShot(1), id: 's1', episodeId: 'e1', epIndex: 1, content: '旧一', gridKey: 'k1.png' },
    { ...emptyShot(2), id: 's2', episodeId: 'e1', epIndex: 2, content: '旧二' },
  ];
  return w;
}

describe('durations', () => {
  it.each([
    ['5', '5秒'],
    ['1:05', '65秒'],
    ['2.25s', '2.3秒'],
    ['8 Seconds', '8秒'],
    ['0', '0'],
    ['约五秒', '约五秒'],
  ])('%s → %s', (text, want) => expect(normalizeDuration(text)).toBe(want));
});

describe('reading text layouts', () => {
  it.each<[string, string, string, { n: number; fields?: Record<string, string> }[], string[]?]>([
    [
      'headings with labelled durations',
      '分镜1：开场\n时长：5\n视频提示词：雨夜长街\n台词：别走\n\n分镜2\n时长：1:05\n分镜图提示词：渡口',
      '标题',
      [
        { n: 1, fields: { duration: '5秒', content: '雨夜长街\n台词：别走', description: '开场' } },
        { n: 2, fields: { duration: '65秒', gridPrompt: '渡口' } },
      ],
    ],
    [
      'separator blocks with an unknown label',
      '镜号：4\n画面：城门\n天气：阴\n---\n视频提示词：少年回头',
      '分隔线',
      [{ n: 2, fields: { content: '少年回头' } }, { n: 4, fields: { gridPrompt: '城门\n天气：阴' } }],
      ['未识别字段「天气」，内容已并入「分镜图提示词」'],
    ],
    [
      'one line per shot',
      '少年出门\n\n大雨落下',
      '逐行',
      [{ n: 1, fields: { content: '少年出门' } }, { n: 2, fields: { content: '大雨落下' } }],
      ['未识别到表格 / 分隔线 / 标题，按逐行解析：每行一镜；如果整段是一镜，请改用「分隔线」格式或加分镜标题'],
    ],
    [
      'a Markdown table',
      '| 镜号 | 视频提示词 | 时长 |\n|---|---|---|\n| 1 | 开门 | 5 |\n| 2 | 关门 | 1:05 |',
      '表格',
      [{ n: 1, fields: { content: '开门', duration: '5秒' } }, { n: 2, fields: { content: '关门', duration: '65秒' } }],
    ],
  ])('%s', async (_name, text, detected, want, warnings = []) => {
    const r = await parseStoryboardImport(text);
    expect(r.ok).toBe(true);
    expect(r.detected).toBe(detected);
    const shots = shotsOf(r);
    expect(shots.map((s) => s.epIndex)).toEqual(want.map((w) => w.n));
    want.forEach((w, i) => w.fields && expect(shots[i]!.fields).toMatchObject(w.fields));
    for (const w of warnings) expect(r.sections[0]!.warnings).toContain(w);
  });

  it('moves a repeated number to the smallest free one and says so', async () => {
    const r = await parseStoryboardImport('镜号,视频提示词\n3,甲\n3,乙\n2,丙');
    expect(shotsOf(r).map((s) => [s.epIndex, s.fields.content])).toEqual([[1, '乙'], [2, '丙'], [3, '甲']]);
    expect(r.sections[0]!.warnings).toContain('原镜号 3 重复，已改为 1');
  });

  it.each([
    ['header in row 3', ['片名', '作者', '镜号,视频提示词', '1,甲'], true],
    ['header in row 7', ['a', 'b', 'c', 'd', 'e', 'f', '镜号,视频提示词', '1,甲'], false],
  ])('finds the header row within the first six rows: %s', async (_n, lines, table) => {
    const bytes = workbook({ 表: lines.map((l) => l.split(',')) });
    const r = await parseStoryboardImport(bytes);
    expect(r.ok && shotsOf(r).length === 1 && shotsOf(r)[0]!.fields.content === '甲').toBe(table);
  });

  it('does not read a CSV text with unequal rows as a table', async () => {
    const r = await parseStoryboardImport('镜号,视频提示词\n1,甲,多余\n2,乙');
    expect(r.detected).not.toBe('表格');
  });

  it.each([
    ['empty', '  \n', '没有可导入的内容'],
    ['over 2 MiB', 'x'.repeat(2 * 1024 * 1024 + 1), '文本超过 2MB，请拆分后再导入'],
  ])('refuses %s text', async (_n, text, error) => {
    expect(await parseStoryboardImport(text)).toMatchObject({ ok: false, error });
  });

  it('keeps 500 shots of a section, and reads GBK bytes', async () => {
    expect(shotsOf(await parseStoryboardImport(rows(MAX_SHOTS_PER_SECTION + 20))).length).toBe(500);
    // "镜号,视频提示词\n1,开门" in GBK.
    const gbk = new Uint8Array([0xbe, 0xb5, 0xba, 0xc5, 0x2c, 0xca, 0xd3, 0xc6, 0xb5, 0xcc, 0xe1, 0xca, 0xbe, 0xb4, 0xca, 0x0a, 0x31, 0x2c, 0xbf, 0xaa, 0xc3, 0xc5]);
    expect(shotsOf(await parseStoryboardImport(gbk))[0]!.fields.content).toBe('开门');
  });
});

describe('nothing is dropped without a word', () => {
  it('keeps dialogue and shot-size columns of a CSV and names where every column went', async () => {
    const csv = '镜号,景别,画面描述,台词,天气,时长,\n1,远景,雨夜长街,林夏：别走,阴,5,\n2,近景,林夏回头,,,4,备注\n3,特写,伞落地,"阿川：我不走，""真的""",晴,3,';
    const r = await parseStoryboardImport(csv);
    expect(r.detected).toBe('表格');
    expect(shotsOf(r).map((s) => s.fields)).toEqual([
      { shotType: '远景', gridPrompt: '雨夜长街', voiceSuggestions: '林夏：别走', content: '台词：林夏：别走', duration: '5秒' },
      { shotType: '近景', gridPrompt: '林夏回头', duration: '4秒' },
      { shotType: '特写', gridPrompt: '伞落地', voiceSuggestions: '阿川：我不走，"真的"', content: '台词：阿川：我不走，"真的"', duration: '3秒' },
    ]);
    expect(shotsOf(r).map((s) => s.warnings)).toEqual([
      ['「天气」列没有对应字段，未导入', '台词已写入视频提示词末尾（台词：…），也存入声音建议'],
      ['第 7 列没有对应字段，未导入'],
      ['「天气」列没有对应字段，未导入', '台词已写入视频提示词末尾（台词：…），也存入声音建议'],
    ]);
    expect(r.sections[0]!.warnings).toEqual([
      '「天气」列没有对应字段，2 行的内容未导入',
      '第 7 列没有对应字段，1 行的内容未导入',
      '「台词」列存入声音建议，并以「台词：…」行写入视频提示词末尾',
      '这些列存入镜头资料，不写入提示词：「景别」→ 景别',
    ]);
    const w = work();
    await importAndSave(w, 'e1', r.sections, async () => true);
    expect(w.shots.find((s) => s.epIndex === 1)).toMatchObject({ shotType: '远景', voiceSuggestions: '林夏：别走', content: '台词：林夏：别走', gridPrompt: '雨夜长街' });
  });

  it('names the cells of a Markdown row that reach beyond its header', async () => {
    const r = await parseStoryboardImport('| 镜号 | 视频提示词 |\n|---|---|\n| 1 | 开门 | 多写的一格 |');
    expect(shotsOf(r)[0]!.warnings).toEqual(['第 3 列没有对应字段，未导入']);
    expect(r.sections[0]!.warnings).toEqual(['第 3 列没有对应字段，1 行的内容未导入']);
  });

  it.each([
    ['a 台词 label outside the video prompt', '分镜1\n分镜图提示词：渡口\n台词：船来了\n\n分镜2\n视频提示词：回头', '台词：船来了', '船来了'],
    ['a 旁白 label after an image prompt', '分镜1\n画面：渡口\n旁白：那年夏天\n\n分镜2\n视频提示词：回头', '旁白：那年夏天', '那年夏天'],
    ['a dialogue the video prompt already holds', '分镜1\n台词：别走\n视频提示词：他喊 别走\n\n分镜2\n视频提示词：回头', '他喊 别走', '别走'],
    ['a sound note, which is no dialogue', '分镜1\n视频提示词：雨夜\n音效：雷声\n\n分镜2\n视频提示词：回头', '雨夜\n音效：雷声', undefined],
  ])('text layouts: %s', async (_name, text, content, voice) => {
    const first = shotsOf(await parseStoryboardImport(text))[0]!;
    expect(first.fields.content).toBe(content);
    expect(first.fields.voiceSuggestions).toBe(voice);
  });

  it('never imports the format guide\'s own instructions into a prompt', async () => {
    const r = await parseStoryboardImport(FORMAT_GUIDE);
    const shots = shotsOf(r);
    expect(shots.map((s) => s.epIndex)).toEqual([1, 2]);
    expect(shots[0]!.fields.content).toBe('镜头从水面缓缓推向少女，她转身望向岸边，衣角被风掀起。\n台词：阿婆，船回来了。');
    expect(shots[1]!.fields.content).toBe('橘猫跃上台阶停住，回头看向镜头，尾巴轻摆。');
    expect(r.sections[0]!.warnings).toEqual(['已跳过 6 行格式表说明文字（不是分镜内容，不会写入提示词）']);
  });
});

describe('workbooks', () => {
  it('gives one section per sheet and skips sheets without shots', async () => {
    const bytes = workbook({ 第1集: [['镜号', '视频提示词'], ['1', '甲']], 空表: [], 第3集: [['镜号', '分镜图'], ['2', '乙']] });
    const r = await parseStoryboardImport(bytes);
    expect(r.sections.map((s) => s.name)).toEqual(['第1集', '第3集']);
    expect(r.sections.length).toBe(2);
  });

  it.each([
    ['over 20 MiB', (() => { const b = new Uint8Array(20 * 1024 * 1024 + 1); b.set([0x50, 0x4b, 3, 4]); return b; })(), '表格文件超过 20MB，请拆分后再导入'],
    ['unreadable', new Uint8Array([0x50, 0x4b, 0x03, 0x04, 9, 9, 9, 9, 9, 9, 9, 9]), '这个表格打不开，请另存为 .xlsx 或 CSV 后再试'],
  ])('refuses a workbook %s', async (_n, bytes, error) => {
    expect(await parseStoryboardImport(bytes)).toMatchObject({ ok: false, error });
  });

  it('reads only the first 30 sheets', async () => {
    const sheets: Record<string, string[][]> = {};
    for (let i = 1; i <= 32; i++) sheets[`第${i}集`] = [['镜号', '视频提示词'], ['1', `镜${i}`]];
    expect((await parseStoryboardImport(workbook(sheets))).sections.length).toBe(30);
  });
});

describe('writing into a work', () => {
  it('writes sheets 第1集 and 第3集 into episodes 1 and 3, creating 3', async () => {
    const w = work();
    const r = await parseStoryboardImport(workbook({ 第1集: [['镜号', '视频提示词', '角色'], ['2', '新二', '甲，乙'], ['5', '新五', '']], 第3集: [['镜号', '视频提示词'], ['1', '三集一']] }));
    expect(countOverwrittenShots(w, 'e1', r.sections)).toBe(1);
    const out = await importAndSave(w, 'e1', r.sections, async () => true);
    expect(out).toMatchObject({ ok: true, counts: { total: 3, added: 2, updated: 1, firstEpisodeId: 'e1' } });
    const ep3 = w.episodes!.find((e) => e.index === 3)!;
    expect(ep3).toMatchObject({ title: '第3集', status: 'empty' });
    expect(w.shots.find((s) => s.episodeId === ep3.id)).toMatchObject({ content: '三集一', createdBy: 'import' });
    const updated = w.shots.find((s) => s.id === 's2')!;
    expect(updated).toMatchObject({ content: '新二', characters: ['甲', '乙'] });
    expect(w.shots.find((s) => s.id === 's1')!.gridKey).toBe('k1.png');
  });

  it('puts shots and episodes back exactly when the save fails or throws', async () => {
    for (const save of [async () => false, async () => { throw new Error('盘满'); }]) {
      const w = work();
      const before = structuredClone({ shots: w.shots, episodes: w.episodes, current: w.currentEpisodeId });
      const r = await parseStoryboardImport(workbook({ 第1集: [['镜号', '视频提示词'], ['1', '改']], 第4集: [['镜号', '视频提示词'], ['1', '新']] }));
      const out = await importAndSave(w, 'e1', r.sections, save);
      expect(out.ok).toBe(false);
      expect((out as { error: string }).error).toMatch(/^(保存失败：项目没有写入磁盘，本次导入已撤回|导入失败：盘满)$/);
      expect({ shots: w.shots, episodes: w.episodes, current: w.currentEpisodeId }).toEqual(before);
    }
  });
});
