// Speed of the works views' list work, without the window (asserts nothing):
// ordering 1,000 reactive works for the works list and 500 reactive cards
// for the asset library, as their views compute them on opening.
//   npx vitest bench --run src/works/views/worksViews.bench.ts
import { bench, describe } from 'vitest';
import { reactive } from 'vue';
import type { Asset, ProjectIndexEntry } from '@/records/projectRecord';
import { filterWorkAssets } from '../assets/assetList';
import { visibleWorks } from './homeList';

const works = (): ProjectIndexEntry[] =>
  reactive(
    Array.from({ length: 1000 }, (_, i) => ({ id: `w${i}`, name: `作品 ${i}`, updatedAt: (i * 7919) % 1000, shots: i % 40, assets: i % 9, productType: 'palvo', pinned: i % 97 === 0 })),
  ) as ProjectIndexEntry[];

const cards = (): Asset[] =>
  reactive(
    Array.from({ length: 500 }, (_, i) => ({
      id: `a${i}`,
      type: ['character', 'scene', 'prop'][i % 3]!,
      name: i % 10 === 0 ? `资产${(i * 31) % 500}｜战损` : `资产${(i * 31) % 500}`,
      role: `定位${i}`,
      imagePrompt: '描述'.repeat(20),
      imageKey: '',
      status: 'idle',
      importance: i % 50 === 0 ? 'lead' : '',
      createdAt: 1,
    })),
  ) as unknown as Asset[];

describe('the works views', () => {
  bench('order 1,000 works for the works list', () => {
    visibleWorks(works(), 'palvo');
  });
  bench('order 500 cards for the asset library', () => {
    filterWorkAssets(cards(), 'all', '');
  });
});
