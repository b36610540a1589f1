import { describe, expect, it } from 'vitest';
import { ecomBriefPiece, ecomMultiProductPiece, ecomStoryboardPiece, ecomVideoPromptPiece } from './ecomBriefing';

describe('the e-commerce briefing pieces', () => {
  it('writes the e-commerce pieces for the form, tone, platform and products', () => {
    const one = { ecom: { creatorType: 'unboxing', tone: '精致大片', platform: 'kuaishou', productName: '保温杯' } };
    expect(ecomBriefPiece(one)).toMatch(/^【呈现形态锁】只 read_skill QV\/references\/6-广告部\/电商带货\/呈现形态\/开箱测评\.md。禁止读取呈现形态\/下其他文档。开箱测评：/);
    expect(ecomBriefPiece(one)).toContain('视频调性：精致广告。');
    expect(ecomStoryboardPiece(one)).toContain('【投放平台】快手 · 点黄车。CTA 只用「点黄车 / 商品购物车」');
    expect(ecomVideoPromptPiece({})).toContain('产品展示.md。禁止读取呈现形态/下其他文档。产品展示产品当主角。视频调性写进镜头逻辑：生活实拍。');
    expect(ecomVideoPromptPiece({ ecom: { platform: 'nowhere' } })).toContain('【投放平台】抖音 · 点小黄车。');
    expect(ecomMultiProductPiece(one)).toBe('');
    const two = ecomMultiProductPiece({ ecom: { products: [{ id: 'p1', name: '杯' }, { id: 'p2', name: '壶' }] } });
    expect(two).toMatch(/^【多产品并行】立项有 2 条广告（p1 杯、p2 壶）。用 spawn_agent 开 2 个只读子代理/);
    expect(two).toContain('{"productId":"p1","productName":"品名","assets":[{"type":"prop","name":"品名","role":"主推商品","imagePrompt":"外观"}],"shot":{"duration":"15秒"');
  });
});
