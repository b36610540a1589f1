// Speed of rendering a long answer (asserts nothing); goal: a 2,000-line
// answer renders within the time of the hand-written renderer it replaced,
// measured side by side on the same text: once from cold, and as the view
// renders it while it streams in (each new line renders the whole text).
//   npx vitest bench --run src/chat/panels/markdown.bench.ts
import { bench, describe } from 'vitest';
import { clearRenderedParts, renderMarkdown } from './markdown';
import { renderMarkdownBaseline } from '@tests/support/markdownBaseline';

/** One screenful of a storyboard answer: 20 lines of the forms models write. */
function block(n: number): string[] {
  return [
    `## 第 ${n} 场 · 雨夜书店`,
    `林小和推门进来，**雨水**顺着伞尖滴落；参考 \`outputs/分镜/第${n}场.md\` 与 [设定](https://example.com/s/${n})。`,
    '她停在柜台前，*犹豫*了一下，才开口。',
    '',
    '| 镜号 | 景别 | 画面 | 时长 |',
    '|:--:|:--|:--|--:|',
    `| ${n}-1 | 远景 | 街角的霓虹在积水里晃动 | 3s |`,
    `| ${n}-2 | 近景 | 伞面上的雨点，~~慢镜~~ | 2s |`,
    '',
    '1. 推门：门铃响，镜头跟随',
    '2. 收伞：雨水甩在地板上',
    '   - 特写：鞋尖的水渍',
    '   - [ ] 补拍：门外的车灯',
    '',
    '> 旁白：那天之后，她再没见过那家店。',
    '',
    '```json',
    `{ "shot": "${n}-1", "duration": 3 }`,
    '```',
    '',
  ];
}

const LONG = Array.from({ length: 100 }, (_, i) => block(i + 1))
  .flat()
  .join('\n');
const LINES = LONG.split('\n');
// The answer's last 50 steps while it streams in, one line more each time.
const GROWING = Array.from({ length: 50 }, (_, i) => LINES.slice(0, LINES.length - 49 + i).join('\n'));

describe(`a ${LINES.length}-line answer, rendered once from cold`, () => {
  bench('markdown-it with our rules', () => {
    clearRenderedParts();
    renderMarkdown(LONG);
  });
  bench('the hand-written renderer it replaced', () => {
    renderMarkdownBaseline(LONG);
  });
});

describe(`the same answer streaming in: its last ${GROWING.length} renders`, () => {
  bench('markdown-it with our rules', () => {
    for (const text of GROWING) renderMarkdown(text);
  });
  bench('the hand-written renderer it replaced', () => {
    for (const text of GROWING) renderMarkdownBaseline(text);
  });
});
