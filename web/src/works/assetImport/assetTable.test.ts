import { utils, write } from '@e965/xlsx';
import { describe, expect, it } from 'vitest';
import { parseAssetTable } from './assetTable';
import { parseImageName } from './imageFolder';
import { planTableImport } from './importPlan';
import { reasonText } from './importTypes';

const utf8 = (s: string): Uint8Array => new TextEncoder().encode(s);

describe('reading asset tables', () => {
  it.each([
    ['名字,类型,描述\t音色\t重要程度\nA,人物,x', 'ambiguous_delimiter', '逗号与制表符数量相同'],
    ['名字,name\nA,B', 'duplicate_field_header', '表头字段重复'],
    ['类型,描述\n人物,x', 'missing_name_column', '表格里找不到名字列'],
    ['| 类型 | 描述 |\n|---|---|\n| 人物 | x |', 'missing_name_column', '表格里找不到名字列'],
  ])('refuses %j', async (text, reason, shown) => {
    expect(await parseAssetTable(text)).toEqual({ ok: false, reason });
    expect(reasonText(reason)).toBe(shown);
  });

  it('refuses bytes that are not UTF-8 and tables over the size or row limits', async () => {
    expect(await parseAssetTable(new Uint8Array([0xc3, 0x28, 0x41]))).toEqual({ ok: false, reason: 'invalid_text_encoding' });
    expect(await parseAssetTable(new Uint8Array(5_242_881))).toEqual({ ok: false, reason: 'table_limit_exceeded' });
    const rows = Array.from({ length: 10_001 }, (_, i) => `n${i}`).join('\n');
    expect(await parseAssetTable(`名字\n${rows}`)).toEqual({ ok: false, reason: 'table_limit_exceeded' });
  });

  it.each([
    [
      'CSV with quotes, a short row and an unknown type',
      utf8('\ufeff名字,类型,描述,重要程度\n"林,小",角色,"说""好""\n第二行",主角\nB,人物\nC,怪物,,路人\n'),
      'csv',
      [
        { name: '林,小', type: 'character', imagePrompt: '说"好"\n第二行', importance: 'lead' },
        { name: 'B', error: 'malformed_row' },
        { name: 'C', error: 'invalid_type', importanceUnrecognized: true },
      ],
    ],
    [
      'TSV without a type column',
      '角色名\t音色\nA\t清亮\n',
      'tsv',
      [{ name: 'A', type: 'character', voiceProfile: '清亮' }],
    ],
    [
      'the first Markdown table with a name column',
      '说明\n| 编号 | 备注 |\n|---|---|\n| 1 | x |\n\n| 名称 | 类型 | 提示词 |\n|:---|:---:|---|\n| 长街 | 场景 | 雨 \\| 夜 |\n| 剑 | prop |\n',
      'markdown',
      [
        { name: '长街', type: 'scene', imagePrompt: '雨 | 夜' },
        { name: '剑', error: 'malformed_row' },
      ],
    ],
    ['a plain list under its header', '名字\n林\n\n阿青\n', 'text', [{ name: '林', type: 'character' }, { error: 'empty_name' }, { name: '阿青' }]],
  ])('%s', async (_what, input, format, rows) => {
    const parsed = await parseAssetTable(input);
    expect(parsed.ok && parsed.format).toBe(format);
    expect(parsed.ok && parsed.rows.length).toBe(rows.length);
    rows.forEach((want, i) => expect(parsed.ok && parsed.rows[i]).toMatchObject(want));
  });

  it('marks every row of a repeated name, and plans them as conflicts', async () => {
    const parsed = await parseAssetTable('名字,类型\nA,人物\nB,道具\nA,场景');
    expect(parsed.ok && parsed.rows.map((r) => r.error)).toEqual(['table_name_conflict', undefined, 'table_name_conflict']);
    const plan = planTableImport(parsed.ok ? parsed.rows : [], [], []);
    expect(plan.map((p) => [p.name, p.kind, reasonText(p.reason)])).toEqual([
      ['A', 'conflict', '表格内重名'],
      ['B', 'create_without_image', ''],
      ['A', 'conflict', '表格内重名'],
    ]);
  });
});

describe('image names', () => {
  it.each([
    ['A_1', { name: 'A', seq: 1 }],
    ['角色_林（2）', { name: '林', seq: 2, prefixType: 'character' }],
    ['林 ( 3 ) (4)', { name: '林', seq: 4 }],
    ['林_2（5）', { name: '林', seq: 2 }],
    ['林(7)_0', { name: '林', seq: 7 }],
    ['姜虞（常服1）', { name: '姜虞（常服1）', seq: 0 }],
    ['道具_', { name: '', seq: 0, prefixType: 'prop' }],
  ])('%s', (base, want) => {
    expect(parseImageName(base)).toEqual(want);
  });
});

describe('workbooks', () => {
  const book = (sheets: Record<string, string[][]>): Uint8Array => {
    const wb = utils.book_new();
    for (const [name, rows] of Object.entries(sheets)) utils.book_append_sheet(wb, utils.aoa_to_sheet(rows), name);
    return new Uint8Array(write(wb, { type: 'array', bookType: 'xlsx' }) as ArrayBuffer);
  };

  it('reads every sheet with a name column, typed by the sheet name unless a type column says otherwise', async () => {
    const parsed = await parseAssetTable(
      book({
        说明: [['这是说明'], ['无名字列']],
        主要人物: [
          ['角色名', '外貌', '性格', '声线', '重要程度'],
          ['姜虞', '杏眼细眉', '无', '温软', '主角'],
          ['沈砚', '', '', '', '配角'],
        ],
        场景: [
          ['场景名', '场景描述', '类型'],
          ['旧渡口', '芦苇, "雾"', ''],
          ['铜香球', '', '道具'],
        ],
      }),
    );
    expect(parsed.ok && parsed.format).toBe('csv');
    expect(parsed.ok && parsed.rows).toEqual([
      { name: '姜虞', type: 'character', role: '', imagePrompt: '杏眼细眉', voiceProfile: '温软', importance: 'lead', importanceUnrecognized: false },
      { name: '沈砚', type: 'character', role: '', importance: 'major', importanceUnrecognized: false },
      { name: '旧渡口', type: 'scene', role: '', imagePrompt: '芦苇, "雾"', importanceUnrecognized: false },
      { name: '铜香球', type: 'prop', role: '', importanceUnrecognized: false },
    ]);
  });

  it.each([
    ['a repeated field in any sheet', { 甲: [['名字', 'name'], ['A', 'B']] }, 'duplicate_field_header'],
    ['no sheet with a name column', { 甲: [['备注'], ['x']] }, 'missing_name_column'],
  ])('refuses %s', async (_what, sheets, reason) => {
    expect(await parseAssetTable(book(sheets))).toEqual({ ok: false, reason });
  });

  it('refuses bytes that only look like a workbook', async () => {
    expect(await parseAssetTable(utf8('PK\u0003\u0004 not a zip at all'))).toEqual({ ok: false, reason: 'invalid_workbook' });
  });
});
