// Speed of the distillation's text handling (asserts nothing); goal:
//   - splitting and packing 2 MB of feed text to the default budget: within 50 ms.
//   npx vitest bench --run src/skills/experience/distill.bench.ts
import { bench, describe } from 'vitest';
import { distillBudget, packToBudget } from './distill';

// 2 MB of feed text in 40 feeds: paragraphs of varied length, a few long lines.
const paragraph = (i: number): string => '第' + i + '段。' + '情节推进与人物动机。'.repeat(5 + (i % 17));
const feeds = Array.from({ length: 40 }, (_, f) => {
  let text = '';
  for (let i = 0; text.length < 50_000; i++) {
    text += (i % 23 === 0 ? 'x'.repeat(3000) : paragraph(i + f)) + (i % 3 ? '\n\n' : '\n');
  }
  return text;
});
const budget = distillBudget({});

describe('distillation chunks', () => {
  bench('split and pack 2 MB of feeds', () => {
    packToBudget(feeds, budget);
  });
});
