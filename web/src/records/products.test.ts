import { describe, expect, it } from 'vitest';
import {
  assignProductImages,
  assignProductTexts,
  importProductImages,
  matchProductByFileName,
  mergeProductMaterials,
  productFileStem,
  productsOf,
  renderProductManifest,
  splitProductSections,
  type ProductRow,
} from './products';

describe('products', () => {
  it('reads product rows and the single product name', () => {
    expect(productsOf({ products: [{ id: ' ', name: ' 面霜 ', imageKeys: [' a.png ', ''] }, { name: '' }, { id: 'p1', name: '精华' }] })).toMatchObject([
      { id: 'p2', name: '面霜', imageKeys: ['a.png'] },
      { id: 'p1', name: '精华' },
    ]);
    expect(productsOf({ productName: '口红' })).toEqual([{ id: 'p1', name: '口红' }]);
    expect(productFileStem('p1', 'a<b>:c"/\\|?*\u0001  d')).toBe('p1-abc d');
    expect(productFileStem('p2', ' ')).toBe('p2-未命名');
  });

  it('renders the manifest and splits product sections', () => {
    expect(renderProductManifest([{ id: 'p1', name: '面霜', rel: '产品/p1-面霜.md' }])).toBe(
      '# 产品清单\n\n本文件由立项窗生成。每个产品一份资料。AI 按 id 读取对应文件，禁止把 A 产品事实写进 B 产品广告。\n\n| id | 产品名 | 资料路径 |\n|---|---|---|\n| p1 | 面霜 | 产品/p1-面霜.md |\n\n广告条数：1（每个产品一条广告；15/30 秒一镜时每个产品只出 1 镜）',
    );
    expect(splitProductSections('## 产品：A\n甲\n## 产品:B\n乙\n')).toEqual([{ name: 'A', materials: '甲' }, { name: 'B', materials: '乙' }]);
    expect(splitProductSections('## 产品：A\n甲')).toEqual([]);
  });

  it('refuses a seventh image and an image whose name matches two products', () => {
    const full: ProductRow = { id: 'p1', name: '面霜', images: Array.from({ length: 6 }, (_, i) => ({ key: `k${i}`, name: `图${i}` })) };
    const rows: ProductRow[] = [full, { id: 'p2', name: '面霜旅行装' }];
    expect(matchProductByFileName(rows, '面霜.png')).toBe(full);
    expect(matchProductByFileName([{ id: 'a', name: '面霜A' }, { id: 'b', name: '面霜B' }], '面霜.png')).toBeNull();
    const r = assignProductImages(rows, [{ key: 'k9', name: '面霜.png' }], 'p1');
    expect(r.rejected).toHaveLength(1);
    expect(full.images).toHaveLength(6);
  });

  it('imports image files with free key positions and counts refusals', async () => {
    const stored: string[] = [];
    const result = await importProductImages([{ id: 'p1', name: '面霜', imageKeys: ['p1_1.png'] }], [{ name: '面霜.png' }, { name: '口红.png' }, { name: 'x.png' }], {
      targetId: undefined,
      reservedKeys: ['p1_2.png'],
      keyFor: (id, _f, n) => `${id}_${n}.png`,
      persist: async (id, f, n) => {
        stored.push(`${id}_${n}.png`);
        return f.name === 'x.png' ? null : { key: `${id}_${n}.png`, name: f.name.replace('.png', '') };
      },
    });
    expect(stored).toEqual(['p1_3.png', 'p2_1.png', 'p3_1.png']);
    expect([result.accepted, result.rejected]).toEqual([2, 1]);
    expect(result.drafts.map((d) => d.name)).toEqual(['面霜', '口红', 'x']);
  });

  const lamp = (): ProductRow[] => [{ id: 'p1', name: '', materials: '' }, { id: 'p2', name: ' 净盾灯 ', materials: '甲' }];
  it.each([
    ['equals (names trimmed)', '净盾灯', '乙', [['p1', '', ''], ['p2', ' 净盾灯 ', '甲\n\n乙']]],
    ['is contained in the name', '净盾灯 Pro', '乙', [['p1', '', ''], ['p2', ' 净盾灯 ', '甲\n\n乙']]],
    ['contains the name', '盾灯', '乙', [['p1', '', ''], ['p2', ' 净盾灯 ', '甲\n\n乙']]],
    ['matches nothing: the empty row takes it', '暖手宝', '乙', [['p1', '暖手宝', '乙'], ['p2', ' 净盾灯 ', '甲']]],
    // Every name "contains" the blank one: it must not land on the first named row.
    ['is blank', ' ', '乙', [['p1', '', '乙'], ['p2', ' 净盾灯 ', '甲']]],
    ['matches but brings nothing', '净盾灯', '', [['p1', '', ''], ['p2', ' 净盾灯 ', '甲']]],
  ])('merges materials whose product name %s', (_case, name, materials, want) => {
    expect(mergeProductMaterials(lamp(), name, materials).map((r) => [r.id, r.name, r.materials])).toEqual(want);
  });

  it('assigns text files: sections by product, other texts by file name, a new row with the next id when no row is free', () => {
    const rows = assignProductTexts(lamp(), [
      { name: '新品.md', text: '## 产品：净盾灯\n乙\n## 产品：暖手宝\n丙' },
      { name: '暖手宝.txt', text: ' 丁 \n' },
      { name: '充电宝.markdown', text: '戊' },
      { name: '.md', text: '己' },
    ]);
    expect(rows.map((r) => [r.id, r.name, r.materials])).toEqual([
      ['p1', '暖手宝', '丙\n\n丁'],
      ['p2', ' 净盾灯 ', '甲\n\n乙'],
      ['p3', '充电宝', '戊'],
      ['p4', '产品4', '己'],
    ]);
  });
});
