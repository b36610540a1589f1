import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { emptyAsset, emptyShot, type Asset, type ProjectRecord, type Shot } from '@/records/projectRecord';
import {
  AUTO_DERIVED_MARK,
  OUTPUT_CONTRACT,
  assetGenerationDecision,
  compareAssets,
  isDerivedAsset,
  mergeOutputTexts,
  mergeParsedIntoProject,
  orderAssetsParentsFirst,
  parseStoryboardText,
  parseWithRecovery,
  setCompleteText,
} from '.';

const fixture = (name: string): string => readFileSync(join(process.cwd(), 'src/works/parse/fixtures', name), 'utf8');
const names = (list: { name: string }[]): string[] => list.map((a) => a.name);

describe('parseStoryboardText recognisers', () => {
  it('joins an image block and a video block of one shot', () => {
    const p = parseStoryboardText(`\uFEFF${fixture('image-and-video.md')}`);
    expect(p.shots).toHaveLength(1);
    const s = p.shots[0]!;
    expect(s).toMatchObject({
      index: 2,
      createdBy: 'import',
      duration: '8秒',
      gridPrompt: '旧书店门口，林晚推门而入，午后斜阳，九宫格\n实际出场人物：林晚、老周',
      tailFrameDescription: '林晚停在书架前',
      scriptContent: '林晚（轻声）：这里还是老样子。',
      sceneNumber: '3-1',
      location: '旧书店',
      shotType: '中景',
      cameraMovement: '缓推',
      characters: ['林晚', '老周'],
    });
    expect(s.content).toContain('中景缓推，林晚推门走进旧书店');
    expect(s.content).not.toContain('本镜尾帧');
  });

  it('reads simple shot headers up to a rule line', () => {
    const [one, two] = parseStoryboardText(fixture('simple-headers.md')).shots;
    expect(one).toMatchObject({
      duration: '6秒',
      shotType: '中景',
      cameraMovement: '缓推',
      sceneNumber: '3-2',
      characters: ['林晚', '老周'],
      coreLock: '林晚穿素色长裙',
      beatBlueprint: ['推门', '环顾', '停步'],
      visualTone: '暖黄',
    });
    expect(one!.content).toBe('强锁：林晚穿素色长裙\n场景 3-2\n出场：林晚、老周\n基调：暖黄');
    expect(two).toMatchObject({ shotType: '近景', cameraMovement: '固定', description: '交代钥匙' });
    expect(two!.content).not.toContain('不属于');
  });

  it('reads 镜头 blocks through the field reader', () => {
    const [s] = parseStoryboardText(fixture('lens-blocks.md')).shots;
    expect(s).toMatchObject({
      index: 1,
      duration: '5秒',
      sceneNumber: '2',
      location: '阁楼',
      characters: ['老周'],
      coreLock: '老周的灰色中山装',
      content: '老周爬上阁楼，灰尘在光柱里飘\n第二行提示词',
      firstFrame: '阁楼木门半开',
      gridPrompt: '阁楼木门半开',
      sceneProps: ['铜钥匙', '旧木箱'],
    });
  });

  it('reads JSON blocks, skipping broken ones and unknown asset types', () => {
    const p = parseStoryboardText(fixture('json-blocks.md'));
    expect(p.shots.map((s) => [s.index, s.content])).toEqual([
      [1, '林晚推门'],
      [2, '强锁：钥匙\n出场人物：老周\n分秒运镜：\n0-2秒 推近\n2-5秒 定格'],
    ]);
    expect(p.assets.map((a) => [a.type, a.name, a.role, a.imagePrompt])).toEqual([['scene', '旧书店', '据点', '木书架']]);
  });

  it.each([
    ['asset-sections.md', [['character', '林晚', '落魄千金', '黑长直发\n素色长裙', '清亮少女音'], ['character', '老周', '书店老板', '花白头发', ''], ['scene', '旧书店', '', '木质书架', ''], ['prop', '光柱', '', '金色光柱', '']]],
    ['asset-blocks.md', [['character', '林晚', '女主', '黑长直发，素色长裙\n纯色背景', '清亮少女音'], ['prop', '铜钥匙', '', '磨损的黄铜钥匙', '']]],
    ['asset-table.md', [['character', '林晚', '女主', '黑长直发', ''], ['prop', '铜钥匙', '', '黄铜钥匙', '']]],
    ['cards.md', [['character', '林晚', '女主，落魄千金', '', ''], ['character', '老周', '书店老板', '', ''], ['scene', '旧书店', '主线据点', '', '']]],
  ])('reads the assets of %s', (file, expected) => {
    const p = parseStoryboardText(fixture(file));
    expect(p.shots).toEqual([]);
    expect(p.assets.map((a) => [a.type, a.name, a.role, a.imagePrompt, a.voiceProfile])).toEqual(expected);
  });

  it('reads the voice table, skipping non-speakers and stopping at a script section', () => {
    expect(parseStoryboardText(fixture('voice-table.md')).voiceProfiles).toEqual([
      { characterName: '林晚', voiceType: '清亮少女音', ageFeel: '二十岁', texture: '微带气声 + 尾音上扬', firstDelivery: '惊讶', notes: '' },
    ]);
  });

  it('reads the panel format only when no other shot exists', () => {
    const [s] = parseStoryboardText(fixture('panels.md')).shots;
    expect(s).toMatchObject({ index: 1, duration: '6秒', content: '林晚回头看向门口', tailFrameDescription: '林晚回头', characters: ['林晚', '老周'] });
    expect(s!.gridPrompt).toContain('九宫格：林晚在书店');
  });

  it('gives cards only when there are no shots', () => {
    const cards = fixture('cards.md');
    expect(parseStoryboardText(cards).assets).toHaveLength(3);
    const withShot = parseStoryboardText(`${cards}\n【镜1·5秒】\n林晚站在门口`);
    expect(withShot.shots).toHaveLength(1);
    expect(withShot.assets).toEqual([]);
  });

  it('honours the parse modes', () => {
    const text = `${fixture('asset-blocks.md')}\n${fixture('image-and-video.md')}`;
    expect(parseStoryboardText(text, 'asset').shots).toEqual([]);
    expect(parseStoryboardText(text, 'shot').assets).toEqual([]);
    const video = parseStoryboardText(text, 'video').shots[0]!;
    expect(video.gridPrompt).not.toContain('九宫格');
  });

  it('skips an image block whose prompt is only rule lines', () => {
    expect(parseStoryboardText('【分镜-镜1】\n━━━━\n-----\n〔本组尾帧〕：门口').shots).toEqual([]);
  });

  it('parses the output contract\'s own examples', () => {
    const p = parseStoryboardText(OUTPUT_CONTRACT);
    expect(names(p.assets)).toEqual(['林晚', '旧书店', '铜钥匙']);
    expect(p.shots).toHaveLength(1);
    expect(p.shots[0]).toMatchObject({ index: 1, duration: '6秒', characters: ['林晚'], tailFrameDescription: '林晚停在书架前，侧脸被斜阳照亮' });
    expect(p.voiceProfiles.map((v) => v.characterName)).toEqual(['林晚']);
  });

  it.each([
    ['text without structure', '今天天气很好。\n我们去了公园。'],
    ['unclosed brackets', '【镜'.repeat(5000) + '【分镜-镜' + '〔'.repeat(5000)],
    ['a lone fence', '```json\n[{"index":'],
    ['not a string', 42 as unknown as string],
    // Crafted texts that a backtracking pattern would take minutes over.
    ['a line of unclosed video headers', '【镜1·'.repeat(40_000)],
    ['a line of unclosed 镜头 headers', '【镜头1·'.repeat(40_000)],
    ['a long digit run in a shot header', `【镜1】${'1'.repeat(200_000)}`],
    ['a long digit run after a grid mark', `宫格1（1${'1'.repeat(200_000)}`],
    ['many voice-table headings', '声音档案表\n'.repeat(40_000)],
    ['a long voice row without a colon', `声音档案表\n- ${' '.repeat(200_000)}x`],
    ['unclosed effect sections', '〔特效'.repeat(40_000)],
  ])('never throws on %s', (_, text) => {
    expect(() => parseStoryboardText(text)).not.toThrow();
  });
});

describe('parseWithRecovery', () => {
  it('answers a parse that finds something without asking a model', async () => {
    const call = vi.fn();
    setCompleteText(call);
    const r = await parseWithRecovery(fixture('cards.md'));
    expect(r).toMatchObject({ ok: true, recovered: false });
    expect(call).not.toHaveBeenCalled();
  });

  it('asks the model with the contract and the first 12,000 characters', async () => {
    const seen: string[] = [];
    setCompleteText(async ({ prompt }) => {
      seen.push(prompt);
      return '【镜1·5秒】\n林晚站在门口';
    });
    const progress: string[] = [];
    const r = await parseWithRecovery('散文'.repeat(10_000), { onProgress: (t) => progress.push(t) });
    expect(r).toMatchObject({ ok: true, recovered: true, raw: '【镜1·5秒】\n林晚站在门口' });
    expect(progress).toEqual(['原文未命中结构，调用模型按《输出契约》重格式化后重试…']);
    expect(seen[0]!.startsWith(`《输出格式契约》${OUTPUT_CONTRACT}【待格式化内容】`)).toBe(true);
    expect(seen[0]!.length).toBe(`《输出格式契约》${OUTPUT_CONTRACT}【待格式化内容】`.length + 12_000);
  });

  it('reports a model answer that still holds nothing, a time-out and no models', async () => {
    setCompleteText(async () => '还是散文');
    expect(await parseWithRecovery('散文')).toMatchObject({
      ok: false,
      recovered: true,
      error: '模型已重排文本，但仍未解析出分镜/资产（原文可能缺少关键信息）',
    });
    setCompleteText(({ signal }) => new Promise((_, reject) => signal.addEventListener('abort', () => reject(new Error('aborted')))));
    const slow = await parseWithRecovery('散文', { timeoutMs: 20 });
    expect(slow).toMatchObject({ ok: false, recovered: false });
    expect(slow.error).toContain('AI 修复超时（模型 0 秒内无响应');
    expect(await parseWithRecovery('散文', { allowLLM: false })).toMatchObject({ ok: false, recovered: false });
    expect(await parseWithRecovery('  ')).toMatchObject({ ok: false });
    setCompleteText(null);
  });
});

function work(shots: Partial<Shot>[] = [], extra: Partial<ProjectRecord> = {}): ProjectRecord {
  return {
    id: 'w1',
    name: '作品',
    assets: [],
    shots: shots.map((s, i) => ({ ...emptyShot(i + 1), ...s })),
    voiceProfiles: [],
    updatedAt: 0,
    episodes: [
      { id: 'e1', index: 1, title: '第1集', status: '', updatedAt: 0 },
      { id: 'e2', index: 2, title: '第2集', status: '', updatedAt: 0 },
    ],
    currentEpisodeId: 'e1',
    ...extra,
  };
}

describe('mergeParsedIntoProject', () => {
  it('fills a matching shot and appends new ones; assets only fill empty fields', () => {
    const record = work([{ episodeId: 'e1', epIndex: 2, index: 1, content: '旧', gridPrompt: '保留' }]);
    record.assets.push({ ...emptyAsset('character', '林晚'), role: '已有' });
    record.voiceProfiles!.push({ characterName: '老周', voiceType: '旧', ageFeel: '', texture: '', firstDelivery: '', notes: '' });
    const parsed = parseStoryboardText(`${fixture('asset-sections.md')}\n【镜2·8秒】\n新内容\n\n【镜5·3秒】\n第五镜`);
    parsed.voiceProfiles.push({ characterName: '老周', voiceType: '低沉', ageFeel: '五十岁', texture: '', firstDelivery: '咳嗽', notes: '' });
    mergeParsedIntoProject(record, parsed);
    expect(record.shots.map((s) => [s.episodeId, s.epIndex, s.index, s.content])).toEqual([
      ['e1', 2, 1, '新内容'],
      ['e1', 5, 2, '第五镜'],
    ]);
    expect(record.shots[0]!.gridPrompt).toBe('新内容');
    const lin = record.assets.find((a) => a.name === '林晚')!;
    expect([lin.role, lin.imagePrompt]).toEqual(['已有', '黑长直发\n素色长裙']);
    expect(record.assets.find((a) => a.name === '老周')!.voiceProfile).toBe('低沉 + 五十岁 + 首次发声咳嗽');
    expect(record.voiceProfiles!.find((v) => v.characterName === '老周')!.voiceType).toBe('低沉');
  });

  it('replaces all shots without merge, numbering them in order', () => {
    const record = work([{ content: '旧' }, { content: '旧2' }]);
    mergeParsedIntoProject(record, parseStoryboardText('【镜3·5秒】\n三\n\n【镜4·5秒】\n四'), false);
    expect(record.shots.map((s) => [s.episodeId, s.epIndex, s.index, s.content])).toEqual([
      ['e1', 3, 1, '三'],
      ['e1', 4, 2, '四'],
    ]);
  });
});

describe('mergeOutputTexts', () => {
  const storyboard = '【镜1·5秒】\n第一镜\n\n【镜2·8秒】\n第二镜';

  it('routes files by the episode their path names and skips derived documents', () => {
    const record = work();
    const files = [
      { rel: 'outputs/EP 02/分镜.md', mtime: 2, text: '【镜1·6秒】\n二集一镜' },
      { rel: 'outputs/第001集/分镜.md', mtime: 1, text: storyboard },
      { rel: 'outputs/第9集/分镜.md', mtime: 1, text: '【镜1·6秒】\n不存在的集' },
      { rel: 'outputs/第1集/派生.md', mtime: 3, text: `${AUTO_DERIVED_MARK}\n【镜3·5秒】\n派生` },
      { rel: 'outputs/资产.md', mtime: 0, text: fixture('asset-blocks.md') },
    ];
    expect(mergeOutputTexts(record, files, false)).toBe(4);
    expect(record.shots.map((s) => [s.episodeId, s.epIndex, s.duration, s.content])).toEqual([
      ['e1', 1, '5秒', '第一镜'],
      ['e1', 2, '8秒', '第二镜'],
      ['e2', 1, '6秒', '二集一镜'],
    ]);
    expect(names(record.assets)).toEqual(['林晚', '铜钥匙']);
  });

  it('lets a later file overwrite fields and keeps shots with media in place', () => {
    const record = work([{ episodeId: 'e1', epIndex: 1, gridKey: '第1集/分镜图/镜001_1.png', content: '旧' }]);
    mergeOutputTexts(
      record,
      [
        { rel: 'outputs/第1集/b.md', mtime: 5, text: '【镜1·9秒】\n新版' },
        { rel: 'outputs/第1集/a.md', mtime: 1, text: '场景：3-1｜码头（夜）\n' + storyboard },
      ],
      false,
    );
    expect(record.shots.map((s) => [s.epIndex, s.duration, s.content, s.gridKey, s.location])).toEqual([
      [1, '9秒', '新版', '第1集/分镜图/镜001_1.png', '码头'],
      [2, '8秒', '第二镜', '', '码头'],
    ]);
  });

  it('with replaceAll drops shots of silent episodes unless they have media', () => {
    const record = work([
      { episodeId: 'e2', epIndex: 1, content: '无媒体' },
      { episodeId: 'e2', epIndex: 2, content: '有视频', videoKey: 'v.mp4' },
    ]);
    mergeOutputTexts(record, [{ rel: 'outputs/第1集/分镜.md', mtime: 1, text: storyboard }], true);
    expect(record.shots.map((s) => [s.episodeId, s.content])).toEqual([
      ['e1', '第一镜'],
      ['e1', '第二镜'],
      ['e2', '有视频'],
    ]);
    const keep = work([{ episodeId: 'e2', epIndex: 1, content: '无媒体' }]);
    mergeOutputTexts(keep, [], true);
    expect(keep.shots).toHaveLength(1);
  });

  it('merges only assets into comic works', () => {
    const record = work([], { productType: 'comic' });
    mergeOutputTexts(record, [{ rel: 'outputs/第1话/分镜.md', mtime: 1, text: `${storyboard}\n${fixture('asset-blocks.md')}` }], false);
    expect(record.shots).toEqual([]);
    expect(record.assets).toHaveLength(2);
  });
});

describe('variant assets', () => {
  const a = (type: string, name: string, extra: Partial<Asset> = {}): Asset => ({ ...emptyAsset(type, name), ...extra });

  it('sorts a "base｜state" asset right after its base', () => {
    const list = [a('prop', '钥匙'), a('character', '林晚｜战损'), a('scene', '书店'), a('character', '老周'), a('character', '林晚')];
    expect(list.sort(compareAssets).map((x) => x.name)).toEqual(['老周', '林晚', '林晚｜战损', '书店', '钥匙']);
    expect(list.map(isDerivedAsset)).toEqual([false, false, true, false, false]);
  });

  it.each([
    ['not derived', {}, {}, [], 'run'],
    ['parent pending in the batch', { baseAssetName: '林晚' }, { status: 'pending' }, ['p'], 'wait'],
    ['parent has an image', { baseAssetName: '林晚' }, { status: 'pending', imageKey: 'x.png' }, ['p'], 'run'],
    ['parent not in the batch', { baseAssetName: '林晚' }, { status: 'pending' }, [], 'skip'],
    ['parent failed', { parentAssetId: 'p' }, { status: 'error' }, ['p'], 'skip'],
    ['named parent missing', { baseAssetName: '无此人' }, {}, [], 'skip'],
  ] as const)('assetGenerationDecision: %s', (_, own, parent, running, expected) => {
    const base = a('character', '林晚', { id: 'p', ...parent });
    const child = a('character', '林晚·夜', { variantLabel: '夜', ...own });
    expect(assetGenerationDecision(child, [base, child], running)).toBe(expected);
  });

  it('puts an unlisted parent that still needs an image before its child', () => {
    const base = a('character', '林晚', { imagePrompt: '黑发' });
    const child = a('character', '林晚｜夜');
    expect(orderAssetsParentsFirst([child], [base, child])).toEqual([base, child]);
  });
});
