// Product image keys and the clean-up after a plan commit.
import { describe, expect, it } from 'vitest';
import { withPlan } from '@/records/workPlan';
import { emptyAsset } from '@/records/projectRecord';
import { productImageCleanupPlan, productImageKey } from './productImages';

describe('product images', () => {
  it.each([
    ['p1', '正面 图.JPEG', 1, '产品图/p1/正面_图_1.jpg'],
    ['p2', 'C:\\图\\a:b*c?.webp', 3, '产品图/p2/a_b_c__3.webp'],
    ['p3', '说明.gif', 2, '产品图/p3/说明_2.png'],
    ['p4', '', 1, '产品图/p4/产品图_1.png'],
    ['p5', `${'长'.repeat(30)}.png`, 1, `产品图/p5/${'长'.repeat(24)}_1.png`],
  ])('%s %s → %s', (id, name, n, key) => {
    expect(productImageKey(id, name, n)).toBe(key);
  });

  it('deletes unused temporary and detached keys and commits the used temporary ones', () => {
    const card = { ...emptyAsset('prop', '杯子'), imageKey: '产品图/p1/杯_2.png' };
    const plan = productImageCleanupPlan({
      project: withPlan({ assets: [card], shots: [] }, { ecom: { products: [{ images: [{ key: '产品图/p1/旧_1.png' }] }] } }),
      drafts: [{ images: [{ key: '产品图/p1/杯_1.png' }] }],
      temporaryKeys: ['产品图/p1/杯_1.png', '产品图/p1/杯_2.png', '产品图/p1/弃_3.png'],
      detachedKeys: ['产品图/p1/旧_1.png', '产品图/p9/删_1.png', '产品图/p1/弃_3.png'],
    });
    expect(plan).toEqual({
      deleteKeys: ['产品图/p1/弃_3.png', '产品图/p9/删_1.png'],
      committedTemporaryKeys: ['产品图/p1/杯_1.png', '产品图/p1/杯_2.png'],
    });
  });
});
