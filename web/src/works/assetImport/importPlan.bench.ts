// Import planning figures (asserts nothing); goals: the largest plan within
// 2 s, the page never held longer than 50 ms:
//   - 5,000 images in typed folders with a 10,000-row table against 2,000 cards;
//   - the same images without a table (folder plan);
//   - both again in slices as the import dialog runs them, the longest time the
//     thread was held printed once per plan as "longest hold";
//   - reading the 10,000-row table itself.
//   npx vitest bench --run src/works/assetImport/importPlan.bench.ts
import { afterAll, bench, describe } from 'vitest';
import { emptyAsset } from '@/records/projectRecord';
import { parseAssetText } from './assetTable';
import { planFolderImport, planFolderImportSliced, planTableImport, planTableImportSliced } from './importPlan';
import type { ScannedImage } from './importTypes';
import { longestHold } from '@tests/support/longestHold';

const folders = ['人物', '场景', '道具'];
const images: ScannedImage[] = Array.from({ length: 5000 }, (_, i) => {
  const base = i % 5 === 0 ? `名${i}（常服${i % 3}）` : `名${i - (i % 2)}_${(i % 2) + 1}`;
  return { path: `${folders[i % 3]}/子目录${i % 40}/${base}.png`, ext: 'png', size: 1000 + i, baseName: base };
});
const table = ['名字,类型,描述,重要程度,音色', ...Array.from({ length: 10_000 }, (_, i) => `名${i},${['人物', '场景', '道具'][i % 3]},描述${i},${i % 7 === 0 ? '主角' : ''},声${i}`)].join('\n');
const parsed = parseAssetText(table);
const rows = parsed.ok ? parsed.rows : [];
const cards = Array.from({ length: 2000 }, (_, i) => ({ ...emptyAsset('character', `名${i * 3}`, '', i % 2 ? '旧描述' : '') }));

// The longest hold over every run of each sliced plan, printed once at the end.
const holds = { table: 0, folder: 0 };
afterAll(() => {
  console.log(`longest hold: table plan ${holds.table.toFixed(1)} ms, folder plan ${holds.folder.toFixed(1)} ms (goal 50)`);
});

describe('asset import planning', () => {
  bench('table plan: 10,000 rows × 5,000 images, 2,000 cards', () => {
    planTableImport(rows, images, cards);
  });
  bench('folder plan: 5,000 images, 2,000 cards', () => {
    planFolderImport(images, cards, '素材');
  });
  bench(
    'table plan in slices (as the dialog runs it)',
    async () => {
      holds.table = Math.max(holds.table, await longestHold(() => planTableImportSliced(rows, images, cards)));
    },
    { iterations: 5, warmupIterations: 1 },
  );
  bench(
    'folder plan in slices (as the dialog runs it)',
    async () => {
      holds.folder = Math.max(holds.folder, await longestHold(() => planFolderImportSliced(images, cards, '素材')));
    },
    { iterations: 5, warmupIterations: 1 },
  );
  bench('reading a 10,000-row CSV', () => {
    parseAssetText(table);
  });
});
