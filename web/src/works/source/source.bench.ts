// Building the source document of a long novel (asserts nothing); goals:
//   - a 2,000,000-character novel in under 1.5 s, handing the page its thread
//     back at least every 100 ms (the build yields between chunks);
//   - the longest hold is printed once as "longest hold".
//   npx vitest bench --run src/works/source/source.bench.ts
// @vitest-environment node
import { bench, describe } from 'vitest';
import { buildSourceDocument } from './document';
import { longestHold } from '@tests/support/longestHold';

const paragraph = '他推开门，看见满地的落叶和一封没有署名的信，心里一沉。雨下了一整夜，城里的灯一盏一盏熄灭。\n\n';
const parts: string[] = [];
let size = 0;
for (let ch = 1; size < 2_000_000; ch++) {
  const head = `第${ch}章 风起\n`;
  const body = paragraph.repeat(60);
  parts.push(head, body);
  size += head.length + body.length;
}
const novel = parts.join('').slice(0, 2_000_000);

let printed = false;
describe('source document', () => {
  bench(
    'build the document of a 2,000,000-character novel',
    async () => {
      const longest = await longestHold(() => buildSourceDocument(novel));
      if (!printed) {
        printed = true;
        console.log(`longest hold ${longest.toFixed(1)} ms`);
      }
    },
    { iterations: 5, warmupIterations: 1 },
  );
});
