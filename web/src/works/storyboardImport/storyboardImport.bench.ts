// Speed of the storyboard reader (asserts nothing): a 2 MiB pasted storyboard
// of about 4,000 headed shots to its proof, the same as a Markdown table, and
// a workbook of 4,000 rows through the reader the worker runs.
//   npx vitest bench --run src/works/storyboardImport/storyboardImport.bench.ts
import { bench, describe } from 'vitest';
import { utils, write } from '@e965/xlsx';
import { parseStoryboardText } from './parseStoryboardImport';
import { readWorkbookRows } from './workbookRows';
import { tableShots } from './parseText';

const SHOTS = 4000;
const prompt = (i: number) => `第${i}镜，雨夜长街，少年撑伞回头，远处渡口灯火摇晃，镜头缓缓推近，衣角被风掀起，水面倒映霓虹。`;

const headed = Array.from({ length: SHOTS }, (_, i) => `分镜${i + 1}\n时长：5\n分镜图提示词：${prompt(i)}\n视频提示词：${prompt(i)}\n${prompt(i + 1)}\n`).join('\n');
const table = ['| 镜号 | 分镜图提示词 | 视频提示词 | 时长 |', '|---|---|---|---|', ...Array.from({ length: SHOTS }, (_, i) => `| ${i + 1} | ${prompt(i)} | ${prompt(i)} | 1:05 |`)].join('\n');

const book = utils.book_new();
utils.book_append_sheet(book, utils.aoa_to_sheet([['镜号', '视频提示词', '时长'], ...Array.from({ length: SHOTS }, (_, i) => [String(i + 1), prompt(i), '5'])]), '第1集');
const bytes = new Uint8Array(write(book, { type: 'array', bookType: 'xlsx' }) as ArrayBuffer);

describe('the storyboard reader', () => {
  bench(`${(new TextEncoder().encode(headed).length / 1048576).toFixed(1)} MiB of headed shots to sections`, () => {
    // Under the 2 MiB limit, so this measures the parse, not the refusal.
    if (!parseStoryboardText(headed).ok) throw new Error('the bench text was refused');
  });
  bench('a Markdown table of 4,000 shots to sections', () => {
    parseStoryboardText(table);
  });
  bench('a workbook of 4,000 rows to table shots', () => {
    const r = readWorkbookRows(bytes);
    if (r.ok) tableShots(r.sheets[0]!.rows, '第1集');
  });
});
