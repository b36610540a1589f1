// Speed of the pipeline rules (asserts nothing); goals:
//   - validateComicPages of 60 issues × 40 pages × 6 bubbles: within 25 ms;
//   - classifyToolFailure over 10,000 varied error texts: within 60 ms;
//   - stepsForWork plus checkStepTable for any line: within 0.2 ms.
//   npx vitest bench --run src/pipeline/pipeline.bench.ts
import { bench, describe } from 'vitest';
import { checkStepTable, classifyToolFailure, stepsForWork, validateComicPages } from '.';
import { comicWork } from '@tests/support/fixtures/comicFixture';

const work = comicWork(60, 40, 6);

const tools = ['read_file', 'write_file', 'str_replace', 'read_skill', 'gen_shot_grid', 'write_assets', 'read_source_chunks', 'save_output'];
const texts = [
  'No such file or directory (os error 2)',
  'Is a directory (os error 21)',
  'Permission denied (os error 13)',
  'old 文本在文件中出现 3 次',
  '技能文件不存在：QV/references/x.md',
  '资产写入被阻止：imagePrompt 不能为空',
  'HTTP 503 Service Unavailable',
  '原文块读取超过预算',
  '非法路径（越出根目录）: ../x',
  '当前项目没有分镜',
];
const calls = Array.from({ length: 10_000 }, (_, i) => ({
  tool: tools[i % tools.length]!,
  text: `${texts[i % texts.length]} #${i}`,
}));

const lines: [string, Record<string, unknown>, string][] = [
  ['palvo', { sourceKind: 'novel' }, 'user_owned'],
  ['palvo', { sourceKind: 'narration' }, ''],
  ['palvo', { sourceKind: 'script' }, ''],
  ['comic', {}, 'user_owned'],
  ['ecom', {}, ''],
];

describe('pipeline rules', () => {
  bench('validateComicPages, 60 issues × 40 pages × 6 bubbles', () => {
    validateComicPages(work);
  });
  bench('classifyToolFailure × 10,000 texts', () => {
    for (const c of calls) classifyToolFailure(c.tool, c.text);
  });
  bench('stepsForWork + checkStepTable, five lines', () => {
    for (const [line, plan, source] of lines) checkStepTable(stepsForWork(line, plan, source), line);
  });
});
