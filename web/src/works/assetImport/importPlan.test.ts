// Planning in slices: the dialog's form gives the same plan as the plain one
// and stops when the plan is no longer wanted.
import { describe, expect, it } from 'vitest';
import { emptyAsset } from '@/records/projectRecord';
import { parseAssetText } from './assetTable';
import { planFolderImport, planFolderImportSliced, planTableImport, planTableImportSliced } from './importPlan';
import type { ScannedImage } from './importTypes';

// Enough images and rows to span many slices, with numbered groups, variants,
// repeated names, untyped paths and cards both single and doubled.
const folders = ['人物', '场景', '道具', '杂项'];
const images: ScannedImage[] = Array.from({ length: 900 }, (_, i) => {
  const base = i % 5 === 0 ? `名${i}（常服${i % 3}）` : i % 11 === 0 ? `名${i - 11}` : `名${i - (i % 2)}_${(i % 2) + 1}`;
  return { path: `${folders[i % 4]}/${base}.png`, ext: 'png', size: 10 + i, baseName: base };
});
const table = parseAssetText(
  ['名字,类型,描述,音色', ...Array.from({ length: 700 }, (_, i) => `${i % 97 === 0 ? '' : `名${i % 650}`},${['人物', '场景', '道具'][i % 3]},描述${i},${i % 4 ? '' : `声${i}`}`)].join('\n'),
);
const rows = table.ok ? table.rows : [];
const cards = [
  ...Array.from({ length: 200 }, (_, i) => ({ ...emptyAsset('character', `名${i * 3}`, '', i % 2 ? '旧描述' : ''), id: `c${i}` })),
  { ...emptyAsset('scene', '名10'), id: 'twin' },
];

describe('planning in slices', () => {
  it('gives the plain plan while pausing between slices', async () => {
    let pauses = 0;
    const slicing = { sliceMs: 0, pause: async () => void pauses++ };
    expect(rows.length).toBe(700);
    const tablePlan = await planTableImportSliced(rows, images, cards, slicing);
    expect(tablePlan).toEqual(planTableImport(rows, images, cards));
    expect(new Set(tablePlan!.map((p) => p.kind)).size).toBeGreaterThan(4);
    const folderPlan = await planFolderImportSliced(images, cards, '素材', slicing);
    expect(folderPlan).toEqual(planFolderImport(images, cards, '素材'));
    expect(new Set(folderPlan!.map((p) => p.kind)).size).toBeGreaterThan(3);
    expect(pauses).toBeGreaterThan(20);
  });

  it('stops at the next pause once cancelled and resolves null', async () => {
    for (const start of [
      (s: object) => planTableImportSliced(rows, images, cards, s),
      (s: object) => planFolderImportSliced(images, cards, '素材', s),
    ]) {
      let pauses = 0;
      const result = await start({ sliceMs: 0, pause: async () => void pauses++, cancelled: () => pauses >= 3 });
      expect(result).toBeNull();
      expect(pauses).toBe(3);
    }
  });
});
