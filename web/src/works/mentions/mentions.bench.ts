// @vitest-environment happy-dom
// Mention editor figures (asserts nothing; goals: the menu's ranking within
// 16 ms per keystroke with 2,000 cards, a 20,000-character prompt with 300
// pills redrawn and read back within 30 ms; the window's own figures, with
// layout, come from e2e/bench/mentions_bench.js).
//   npx vitest bench --run src/works/mentions/mentions.bench.ts
import { bench, describe } from 'vitest';
import { emptyAsset } from '@/records/projectRecord';
import { pillSpans, readMentionBox, renderMentionBox } from './mentionDom';
import { mentionQueryAt, rankMentionCandidates } from './mentionRank';

const types = ['character', 'scene', 'prop', 'voice'];
const cards = Array.from({ length: 2000 }, (_, i) => ({
  ...emptyAsset(types[i % 4]!, `角色${i}号${'林青长街'[i % 4]}`),
  aliases: i % 10 === 0 ? [`别名${i}`] : undefined,
}));
const names = cards.slice(0, 300).map((c) => c.name);
let prompt = '';
for (let i = 0; i < 300; i++) prompt += `雨夜长街上的行人匆匆走过，灯影摇晃，水面倒映霓虹，风声呼啸。@${names[i]} 回头望向远处，`;
while (prompt.length < 20_000) prompt += '细雨如丝，';
const typeOf = (name: string): string | undefined => (name.startsWith('角色') ? 'character' : undefined);
const box = document.createElement('div');
document.body.appendChild(box);

describe('mention menu', () => {
  bench('one keystroke: query at the caret and rank 2,000 cards', () => {
    const text = `${prompt}@角色12`;
    const q = mentionQueryAt(text, text.length);
    rankMentionCandidates(cards, q?.query ?? '');
  });
  bench('the grouped menu without a query (2,000 cards)', () => {
    rankMentionCandidates(cards, '');
  });
});

describe(`prompt box (${prompt.length} characters, 300 pills)`, () => {
  // A different text each time: every node is drawn anew.
  let flip = false;
  const other = prompt.replace(/雨夜/g, '清晨');
  bench('redraw the whole box', () => {
    flip = !flip;
    renderMentionBox(box, flip ? other : prompt, typeOf);
  });
  // One character more at the end: only the last node is drawn anew.
  let typed = prompt;
  bench('redraw after typing at the end', () => {
    typed = typed.length > prompt.length + 200 ? prompt : `${typed}，`;
    renderMentionBox(box, typed, typeOf);
  });
  bench('read back and find the pills', () => {
    readMentionBox(box);
    pillSpans(box);
  });
});
