// The pure rules of the asset library and the editors.
import { describe, expect, it } from 'vitest';
import { withPlan } from '@/records/workPlan';
import { type Asset, emptyAsset } from '@/records/projectRecord';
import { deriveVariantKind, fieldsOf, parentChoices, writeFields } from './assetEdit';
import { batchCandidates, filterWorkAssets, tabsOf, textsInWork, uniqueCardName, unusedKeys } from './assetList';
import { isSafeGlobalKey } from './globalAssets';

const card = (type: string, name: string, extra: Partial<Asset> = {}): Asset => ({ ...emptyAsset(type, name), ...extra });

describe('the asset library rules', () => {
  it('offers the voice tab on comic-drama and e-commerce works only', () => {
    expect(tabsOf({ productType: 'comic' })).not.toContain('voice');
    expect(tabsOf(withPlan({}, { productType: 'comic' }))).not.toContain('voice');
    expect(tabsOf({})).toContain('voice');
    expect(tabsOf({ productType: 'ecom' })).toContain('voice');
  });

  it('finds a card by a word of its role, leads first', () => {
    const cards = [card('character', '乙', { role: '配角' }), card('character', '甲', { role: '剑客', importance: 'lead' }), card('scene', '山门')];
    expect(filterWorkAssets(cards, 'all', '剑客').map((a) => a.name)).toEqual(['甲']);
    expect(filterWorkAssets(cards, 'character', '').map((a) => a.name)).toEqual(['甲', '乙']);
  });

  it('drops selected cards without a prompt from a batch and counts them', () => {
    const a = card('character', 'a', { imagePrompt: '少女' });
    const b = card('character', 'b', { promptProfile: { face: ['圆脸'] } });
    const c = card('prop', 'c');
    expect(batchCandidates([a, b, c], [a, b, c])).toEqual({ cards: [a, b], skipped: 1 });
    const done = card('scene', 'd', { imagePrompt: '夜', imageKey: 'x.png' });
    expect(batchCandidates([a, done, c], []).cards).toEqual([a]);
  });

  it('makes card names unique with a blank and a number', () => {
    const cards = [card('voice', 'A'), card('voice', 'A 2')];
    expect(uniqueCardName(cards, ' A ')).toBe('A 3');
    expect(uniqueCardName(cards, '')).toBe('未命名资产');
  });

  it('keeps media keys that anything else in the work still names', () => {
    const work = withPlan({ assets: [card('character', 'x', { imageKey: 'shared.png' })], shots: [{ videoRefKeys: ['ref.png'] }] }, { styleRef: 'style.png' });
    expect(textsInWork(work).has('ref.png')).toBe(true);
    expect(unusedKeys(['shared.png', 'ref.png', 'style.png', 'mine.png'], work)).toEqual(['mine.png']);
  });

  it.each([
    ['.global/assets/media/g_1/image.png', true],
    ['../../x.png', false],
    ['.global/assets/media/../../../etc/passwd', false],
    ['/etc/passwd', false],
    ['.global/assets/media/g_1\\..\\x.png', false],
    ['.global/assets/global-assets.json', false],
    ['', false],
  ])('judges the global key %s', (key, safe) => {
    expect(isSafeGlobalKey(key)).toBe(safe);
  });
});

describe('the asset editor rules', () => {
  it.each([
    ['character', '战损版', 'injury'],
    ['character', '换上礼服', 'costume'],
    ['scene', '雨夜', 'weather'],
    ['prop', '剑身断裂', 'damage'],
    ['prop', '随便什么', 'other'],
    ['scene', '  ', 'kept'],
  ])('derives the variant kind of %s "%s"', (type, text, kind) => {
    expect(deriveVariantKind(type, text, 'kept')).toBe(kind);
  });

  it('never offers a card its own descendants as parent', () => {
    const root = card('character', '林夏');
    const child = card('character', '林夏｜战损', { parentAssetId: root.id });
    const grandchild = card('character', '林夏｜重伤', { parentAssetId: child.id });
    const other = card('character', '沈舟');
    const all = [root, child, grandchild, other, card('scene', '山门')];
    expect(parentChoices(root, 'character', all).map((o) => o.t)).toEqual(['不设父资产', '沈舟']);
    expect(parentChoices(grandchild, 'character', all).map((o) => o.t)).toEqual(['不设父资产', '林夏', '林夏｜战损', '沈舟']);
  });

  it('stores a scene marked lead as major, and minor as no importance', () => {
    const scene = card('scene', '山门', { importance: 'lead' });
    const f = fieldsOf(scene, 'scene');
    expect(f.importance).toBe('major');
    writeFields(scene, { ...f, importance: 'lead' }, [scene], true);
    expect(scene.importance).toBe('major');
    writeFields(scene, { ...f, importance: 'minor' }, [scene], true);
    expect(scene).not.toHaveProperty('importance');
  });

  it('writes variant facts from a parent of the same type, and removes them when nothing is given', () => {
    const parent = card('character', '林夏');
    const v = card('character', '临时名');
    writeFields(v, { ...fieldsOf(v, 'character'), parentId: parent.id, variantLabel: ' 雨中受伤 ' }, [parent, v], true);
    expect(v).toMatchObject({ parentAssetId: parent.id, baseAssetName: '林夏', variantLabel: '雨中受伤', variantKind: 'injury', variantScope: 'shared' });
    writeFields(v, { ...fieldsOf(v, 'character'), parentId: '', baseName: '', variantLabel: '' }, [parent, v], true);
    expect(Object.keys(v).filter((k) => k.startsWith('variant') || k === 'parentAssetId' || k === 'baseAssetName')).toEqual([]);
  });
});
