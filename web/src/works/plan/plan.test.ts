import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  assignProductImages,
  checkProjectPlan,
  defaultProjectPlan,
  guessSourceKind,
  importProductImages,
  matchProductByFileName,
  normalizeProjectPlan,
  parseSubtitles,
  productFileStem,
  productsOf,
  renderDecisionDocument,
  renderProductManifest,
  rewriteKeepInstruction,
  splitProductSections,
  subtitleHash,
  type ProductRow,
  type ProjectPlan,
} from '.';

describe('plan defaults and check', () => {
  it.each([
    [{ productType: 'comic', aspectRatio: '9:16' }, '9:16'],
    [{ productType: 'comic', aspectRatio: '1:1' }, '3:4'],
    [{ productType: 'palvo', aspectRatio: '3:4' }, '9:16'],
    [{ productType: 'ecom', aspectRatio: '16:9' }, '16:9'],
  ] as const)('defaultProjectPlan(%o) has aspect ratio %s', (given, ratio) => {
    expect(defaultProjectPlan(given).aspectRatio).toBe(ratio);
  });

  it('gives each line its own defaults and keeps keys added later when read back', () => {
    expect(defaultProjectPlan({ productType: 'comic' }).comic).toEqual({ bubbleLang: 'zh', skillPackId: 'manhh', renameCharacters: false, rewriteKeepPercent: 70 });
    expect(defaultProjectPlan({ productType: 'ecom', shotDurationSec: -1 })).toMatchObject({ shotDurationSec: 10, ecom: { platform: 'douyin', videoLenSec: 30 } });
    const stored = {
      ...defaultProjectPlan({ productType: 'comic' }),
      comic: { issueStem: '第1话', issueCurrent: 2 },
      videoPromptEmployeeRef: { skillPackageId: 'qv', employeeId: 'e1', displayName: '编剧' },
      assetSource: 'user_owned',
      shotDurationSec: 'ten',
    };
    const back = normalizeProjectPlan(JSON.parse(JSON.stringify(stored)));
    expect(back).toMatchObject({ comic: { issueStem: '第1话', issueCurrent: 2 }, videoPromptEmployeeRef: { displayName: '编剧' }, assetSource: 'user_owned' });
    expect(back.shotDurationSec).toBeUndefined();
  });

  const employee = { videoPromptEmployeeRef: { skillPackageId: 'qv', employeeId: 'e1' } };
  it.each([
    ['palvo narration without subtitles', { sourceKind: 'narration', aspectRatio: '9:16', shotDurationSec: 10, ...employee }, ['配音字幕文件']],
    ['palvo without anything', { productType: 'palvo' }, ['画面比例', '单镜时长', '全套技能包', '数量模式']],
    ['comic fixed without count', { productType: 'comic', aspectRatio: '3:4', narrativePlan: { mode: 'fixed' } }, ['计划总话数']],
    ['palvo fixed with 0', { aspectRatio: '9:16', shotDurationSec: 5, ...employee, narrativePlan: { mode: 'fixed', targetCount: 0 } }, ['计划总集数']],
    [
      'ecom with "p1-" duplicates',
      { productType: 'ecom', aspectRatio: '9:16', shotDurationSec: 10, ...employee, ecom: { products: [{ id: 'p1', name: 'P1-面霜' }, { id: 'p2', name: '面 霜' }] } },
      ['产品名不能重复'],
    ],
    ['ecom with duplicate ids and no employee', { productType: 'ecom', aspectRatio: '9:16', ecom: { products: [{ id: 'p1', name: 'A' }, { id: 'p1', name: 'B' }] } }, ['产品编号不能重复', '每镜时长', '视频提示词技能包']],
    ['ecom without products', { productType: 'ecom', aspectRatio: '9:16', shotDurationSec: 10, ...employee }, ['产品名']],
  ] as const)('checkProjectPlan: %s', (_, plan, missing) => {
    expect(checkProjectPlan(plan as ProjectPlan)).toEqual({ ok: (missing as readonly string[]).length === 0, missing });
  });
});

describe('parseSubtitles', () => {
  const srt = (...blocks: string[]) => ({ fileName: 'a.srt', text: blocks.join('\n\n') });
  it.each([
    ['a one-digit fraction is tenths', srt('1\n00:00:01,5 --> 00:00:02,25\n你好'), { ok: true, cues: [{ startMs: 1500, endMs: 2250, text: '你好' }] }],
    ['61 minutes', srt('1\n00:61:00,000 --> 00:62:00,000\n错'), { ok: false, issues: [{ code: 'bad_timecode', message: '第 1 个字幕块的时间码无法解析：00:61:00,000 --> 00:62:00,000' }] }],
    [
      'a one-millisecond overlap',
      srt('1\n00:00:01,000 --> 00:00:02,001\n甲', '2\n00:00:02,000 --> 00:00:03,000\n乙'),
      {
        ok: false,
        issues: [
          {
            code: 'overlap',
            message: '字幕重叠：第 1 条（00:00:01,000 --> 00:00:02,001）与第 2 条（00:00:02,000 --> 00:00:03,000）时间范围重叠，请先修正字幕时间轴。',
          },
        ],
      },
    ],
    [
      'VTT with a note, a voice tag, settings and entities',
      { fileName: 'x.vtt', text: 'WEBVTT - 解说\n\nNOTE 这是备注\n--> 不是字幕\n\nc1\n00:01.000 --> 00:02.000 align:start\n<v 旁白>天&amp;地 <b>玄黄</b>\n\n00:03.000 --> 00:04.000\n<00:03.500>宇宙' },
      {
        ok: true,
        format: 'vtt',
        cues: [
          { index: 1, text: '天&地 玄黄', speaker: '旁白', settings: 'align:start', rawText: '<v 旁白>天&amp;地 <b>玄黄</b>' },
          { index: 2, text: '宇宙' },
        ],
      },
    ],
    ['a VTT file without its header', { fileName: 'x.vtt', text: '00:01.000 --> 00:02.000\n甲' }, { ok: false, issues: [{ code: 'bad_vtt_header', message: 'VTT 文件缺少 WEBVTT 头：第一行必须是 WEBVTT。请用正确的 .vtt 文件，或改成 .srt。' }] }],
    ['no recognisable format', { fileName: 'x.txt', text: '只是文字' }, { ok: false, issues: [{ code: 'bad_vtt_header' }] }],
    ['an empty file', { fileName: 'x.srt', text: '\uFEFF \r\n' }, { ok: false, issues: [{ code: 'empty_file' }] }],
    ['a block without a time line and one ending early', srt('1\n只有字', '2\n00:00:05,000 --> 00:00:04,000\n倒'), { ok: false, issues: [{ code: 'bad_timecode', message: '第 1 个字幕块没有时间码行（缺少 -->）。' }, { code: 'end_before_start', message: '第 2 条字幕结束时间不晚于开始时间（00:00:05,000 --> 00:00:04,000）。' }] }],
    ['an empty text', srt('1\n00:00:01,000 --> 00:00:02,000\n<i> </i>'), { ok: false, issues: [{ code: 'empty_text' }] }],
    ['a long digit run without a time line', { fileName: 'x.txt', text: '1'.repeat(200_000) }, { ok: false, issues: [{ code: 'bad_vtt_header' }] }],
  ])('%s', (_, input, expected) => {
    expect(parseSubtitles(input)).toMatchObject(expected);
  });

  it('numbers cue ids in start order and ends the timeline at the last cue', () => {
    const r = parseSubtitles(srt('7\r\n0:00:05,000 --> 0:00:06,000\r\n后', '3\r\n0:00:01,000 --> 0:00:02,000\r\n前'));
    expect(r).toMatchObject({ ok: true, timelineEndMs: 6000, cues: [{ id: 'cue-0001', index: 3 }, { id: 'cue-0002', index: 7 }] });
  });

  it('hashes the normalised text', async () => {
    expect(await subtitleHash('\uFEFFa\r\nb')).toBe(createHash('sha256').update('a\nb').digest('hex'));
  });
});

describe('guessSourceKind', () => {
  it.each([
    ['【镜1】开门\n【镜2】回头', 'novel'],
    ['【镜1】开门\n[镜2] 回头\n第三行', 'storyboard'],
    ['第1场 书店 日\n林晚：这里还是老样子。\n老周（抬头）：你回来了。\n△ 林晚放下箱子', 'script'],
    ['1-2 书店 夜\n她走进书店，灯光昏黄。\n他没有抬头，只是翻着书。\n窗外下着雨。', 'novel'],
    ['出场人物：\n林晚：女主\n老周：店主', 'novel'],
  ])('%j is %s', (text, kind) => {
    expect(guessSourceKind(text)).toBe(kind);
  });
});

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

  it('writes the comic rewrite instruction with its band', () => {
    expect(rewriteKeepInstruction('120')).toMatch(/^【核心指令·最高优先级】改文总字数必须保留当前切片的 100%（允许 95%–105%，按汉字\+标点计数）。/);
    expect(rewriteKeepInstruction(undefined)).toContain('保留当前切片的 70%（允许 65%–75%');
  });
});

const GOLDEN = join(process.cwd(), 'src/works/plan/golden');
function golden(name: string, actual: string): void {
  const file = join(GOLDEN, name);
  if (process.env.UPDATE_GOLDEN) writeFileSync(file, actual);
  expect(actual).toBe(readFileSync(file, 'utf8'));
}

describe('renderDecisionDocument', () => {
  process.env.TZ = 'Asia/Shanghai';
  const lockedAt = Date.UTC(2026, 0, 2, 3, 4, 5);
  const ref = { videoPromptEmployeeRef: { skillPackageId: 'qv', employeeId: 'director' } };
  const cases: [string, string, ProjectPlan, string?][] = [
    ['palvo.md', '雨夜书店', { ...defaultProjectPlan(), ...ref, lockedAt, artStyle: '真人电影', genre: '悬疑', notes: '结尾留钩子', narrativePlan: { mode: 'fixed', targetCount: 12 }, videoPromptEmployeeOptions: { platformId: 'qwen' }, gridType: '九宫格' }, '导演'],
    [
      'palvo-narration.md',
      '山海解说',
      { ...defaultProjectPlan(), ...ref, lockedAt, sourceKind: 'narration', localization: { castingPolicy: 'global-ensemble', targetMarkets: ['日本', '韩国'], storyRegion: '东亚' }, narration: { sourceFileName: '解说.srt', sourceFormat: 'srt', cueCount: 120, timelineEndMs: 3_723_456, audioFileName: '旁白.mp3', audioDurationMs: 3_723_400 } },
    ],
    ['comic.md', '星港', { ...defaultProjectPlan({ productType: 'comic' }), lockedAt, comic: { renameCharacters: true, rewriteKeepPercent: 80 } }],
    ['ecom-one.md', '面霜', { ...defaultProjectPlan({ productType: 'ecom' }), ...ref, lockedAt, ecom: { productName: '保湿面霜', sellingPoints: ['保湿', ' ', '不油腻'], creatorType: 'faceless', tone: '精致大片', platform: 'nowhere' } }, '带货员工'],
    [
      'ecom-several.md',
      '彩妆',
      { ...defaultProjectPlan({ productType: 'ecom', shotDurationSec: 15 }), lockedAt, ecom: { products: [{ id: 'p1', name: '口红' }, { id: 'p2', name: '粉底' }], videoLenSec: 60, platform: 'xiaohongshu', audience: '通勤女性', pricePoint: '第二件半价', callToAction: '戳购物车', creatorType: 'lifestyle' } },
    ],
    ['drama.md', '短剧样例', { ...defaultProjectPlan({ productType: 'drama' }), lockedAt }],
  ];
  it.each(cases)('%s matches its golden copy', (file, title, plan, name) => {
    golden(file, renderDecisionDocument(title, plan, { videoPromptEmployeeName: name }));
  });
});
