import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '@/host';
import { MemoryHost } from '@tests/support/host/memoryHost';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { FACTORY_PROMPT_AFFIX_PRESETS } from './appConfig';
import { resetConfigFileForTest } from './configFile';
import { useConfigStore } from './configStore';
import { getRuntimeConfig, resetRuntimeConfigForTest } from './runtimeConfig';

const FACTORY = FACTORY_PROMPT_AFFIX_PRESETS[0]!;

/** What a fresh installation writes, spelled out. */
const FRESH = {
  netMode: 'direct',
  proxyUrl: 'http://127.0.0.1:7890',
  imagePromptPrefix: '',
  imagePromptSuffix: '',
  assetPromptPrefix: '',
  assetPromptSuffix: '',
  videoPromptPrefix: '',
  videoPromptSuffix: '',
  promptAffixPresets: [
    {
      id: 'factory-grid-continuous-storyboard-image-prefix',
      name: '宫格连续分镜·版式前缀',
      content:
        '结合图片提示词，按照镜头顺序从左至右、从上至下生成镜头片段（宫格排布）。\n' +
        'S1（第一格）用纯黑色画面表示，黑格上用白色文字书写"S1"并标注"0.01s"。\n' +
        '其余每格标注格号（S2、S3……）；除格号与 S1 的时间标注外，图片内禁止出现任何其他文字。\n' +
        '所有分镜的光线必须统一；人物必须保持明显的正面光源。\n' +
        '禁止出现远景、中景景别。',
      kind: 'image',
      position: 'prefix',
    },
  ],
  seededPromptAffixPresetIds: ['factory-grid-continuous-storyboard-image-prefix'],
  defaultAspectRatio: '9:16',
  autoShotDuration: false,
  videoTimelineToShotLabels: false,
  compactionEnabled: true,
  compactionThresholdPercent: 90,
  systemSkillsEnabled: false,
  enabledSystemSkills: [],
  archiveRoot: '',
  jianyingDraftRoot: '',
  userAssetImageTemplates: [],
  theme: 'auto',
  scheduledVideoBatches: [],
  apiSites: { sites: {}, siteOrder: [], activeModels: {}, generationScopes: {}, textModelSettings: {} },
};

function freshStore() {
  setActivePinia(createPinia());
  return useConfigStore();
}

beforeEach(() => {
  localStorage.clear();
  resetConfigFileForTest();
  resetRuntimeConfigForTest();
});

describe('configuration store in the host', () => {
  const fx = useTestHost();
  const configDir = () => path.join(fx.host.exeDir, 'UserData', 'config');
  const configFile = () => path.join(configDir(), 'app-config.json');
  const writeStored = (text: string) => {
    mkdirSync(configDir(), { recursive: true });
    writeFileSync(configFile(), text);
  };
  const readStored = () => readFileSync(configFile(), 'utf8');

  it('gives a fresh data folder a file with the defaults and the factory preset', async () => {
    await freshStore().init();
    expect(readStored()).toBe(JSON.stringify(FRESH, null, 2));
    expect(JSON.parse(localStorage.getItem('palvo_cfg')!)).toEqual(FRESH);
    expect(localStorage.getItem('palvo_cfg')).toBe(JSON.stringify(FRESH));
  });

  it('normalises a stored file and writes it back normalised', async () => {
    writeStored(JSON.stringify({ compactionThresholdPercent: '95.6', theme: 'pink', compactionMode: 'early', secretKey: 'x' }));
    const store = freshStore();
    await store.init();
    expect(store.cfg.compactionThresholdPercent).toBe(96);
    expect(store.cfg.theme).toBe('auto');
    const written = JSON.parse(readStored());
    expect(written.compactionThresholdPercent).toBe(96);
    expect(written).not.toHaveProperty('compactionMode');
    expect(written).not.toHaveProperty('secretKey');
  });

  it('derives the percent from the old mode when the file has none', async () => {
    writeStored(JSON.stringify({ compactionMode: 'early' }));
    const store = freshStore();
    await store.init();
    expect(store.cfg.compactionThresholdPercent).toBe(80);
    expect(readStored()).not.toContain('compactionMode');
  });

  it('lets the file win over the mirror key by key', async () => {
    localStorage.setItem('palvo_cfg', JSON.stringify({ theme: 'cream', defaultAspectRatio: '16:9' }));
    writeStored(JSON.stringify({ theme: 'manga' }));
    const store = freshStore();
    await store.init();
    expect([store.cfg.theme, store.cfg.defaultAspectRatio]).toEqual(['manga', '16:9']);
  });

  it.each([
    ['an empty JSON list', '[]'],
    ['text that is not JSON', '{"theme": "blue",'],
  ])('replaces %s from the mirror and keeps the original aside', async (_name, original) => {
    writeStored(original);
    localStorage.setItem('palvo_cfg', JSON.stringify({ theme: 'cream' }));
    await freshStore().init();
    expect(JSON.parse(readStored()).theme).toBe('cream');
    const kept = readdirSync(configDir()).filter((n) => n.startsWith('app-config.json.bad-'));
    expect(kept).toHaveLength(1);
    expect(kept[0]).toMatch(/^app-config\.json\.bad-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z$/);
    expect(readFileSync(path.join(configDir(), kept[0]!), 'utf8')).toBe(original);
  });

  it('never seeds a preset again once its id is marked, and a same-named user preset blocks it', async () => {
    writeStored(JSON.stringify({ promptAffixPresets: [], seededPromptAffixPresetIds: [FACTORY.id] }));
    const deleted = freshStore();
    await deleted.init();
    expect(deleted.cfg.promptAffixPresets).toEqual([]);

    resetConfigFileForTest();
    const mine = { id: 'mine', name: FACTORY.name, content: '我的前缀', kind: 'image', position: 'prefix' };
    writeStored(JSON.stringify({ promptAffixPresets: [mine] }));
    const blocked = freshStore();
    await blocked.init();
    expect(blocked.cfg.promptAffixPresets).toEqual([mine]);
    expect(JSON.parse(readStored()).seededPromptAffixPresetIds).toEqual([FACTORY.id]);
  });

  it('writes two quick saves in order, the file ending with the later record', async () => {
    const store = freshStore();
    await store.init();
    store.apply({ theme: 'dark' });
    const first = store.save();
    store.apply({ theme: 'blue', defaultAspectRatio: '1:1' });
    const second = store.save();
    await Promise.all([first, second]);
    expect(JSON.parse(readStored())).toMatchObject({ theme: 'blue', defaultAspectRatio: '1:1' });
  });

  it('goes on with later writes after a failed one', async () => {
    const mem = new MemoryHost(fx.host).handle('fs_write_text_atomic', () => {
      mem.unhandle('fs_write_text_atomic');
      throw 'No space left on device (os error 28)';
    });
    setTransport(mem);
    const store = freshStore();
    store.apply({ theme: 'dark' });
    const first = store.saveDesktop();
    store.apply({ theme: 'blue' });
    const second = store.saveDesktop();
    await expect(first).rejects.toBe('No space left on device (os error 28)');
    await second;
    expect(JSON.parse(readStored()).theme).toBe('blue');
  });

  it('rejects a save with the host error and asks for the folder again once it can be made', async () => {
    // A file where the configuration folder must go makes config_dir fail.
    mkdirSync(path.join(fx.host.exeDir, 'UserData'));
    writeFileSync(path.join(fx.host.exeDir, 'UserData', 'config'), 'in the way');
    const store = freshStore();
    await store.init();
    store.apply({ theme: 'studio' });
    const failure = await store.save().then(() => null, (e: unknown) => e);
    expect(typeof failure).toBe('string');
    expect(failure as string).toMatch(/os error \d+/);
    expect(JSON.parse(localStorage.getItem('palvo_cfg')!).theme).toBe('studio');

    rmSync(path.join(fx.host.exeDir, 'UserData', 'config'));
    await store.save();
    expect(JSON.parse(readStored()).theme).toBe('studio');
  });

  it('apply merges at the top level and lets an old mode patch decide the percent', async () => {
    const store = freshStore();
    store.apply({ compactionThresholdPercent: 70, apiSites: { siteOrder: ['a'] } as never });
    expect(store.cfg.apiSites.siteOrder).toEqual(['a']);
    store.apply({ compactionMode: 'late' });
    expect(store.cfg.compactionThresholdPercent).toBe(95);
    expect(store.cfg).not.toHaveProperty('compactionMode');
  });

  it('keeps the runtime configuration the same object as the record', () => {
    expect(() => getRuntimeConfig()).toThrow('Runtime config 未初始化（应在 app 启动时调用 setRuntimeConfig）');
    const store = freshStore();
    store.cfg.theme = 'dark';
    expect(getRuntimeConfig().theme).toBe('dark');
    store.apply({ theme: 'blue' });
    expect(getRuntimeConfig()).toBe(store.cfg);
  });
});

describe('configuration store in a plain browser', () => {
  beforeEach(() => setTransport(null));
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('loads from the relay in proxy mode and posts the normalised record back', async () => {
    localStorage.setItem('palvo_cfg', JSON.stringify({ netMode: 'proxy', proxyUrl: 'http://127.0.0.1:5174//' }));
    const fetch = vi.fn(async (url: string, init?: RequestInit) => {
      if (!init?.method) return new Response(JSON.stringify({ cfg: { theme: 'manga', netMode: 'proxy', proxyUrl: 'http://127.0.0.1:5174' } }));
      return new Response('{}');
    });
    vi.stubGlobal('fetch', fetch);
    const store = freshStore();
    await store.init();
    expect(fetch.mock.calls[0]).toEqual(['http://127.0.0.1:5174/config', { cache: 'no-store' }]);
    expect(store.cfg.theme).toBe('manga');
    const post = fetch.mock.calls.find(([, init]) => init?.method === 'POST')!;
    expect(JSON.parse(String(post[1]!.body)).cfg).toMatchObject({ theme: 'manga', seededPromptAffixPresetIds: [FACTORY.id] });
  });

  it('stays on the mirror when no relay answers', async () => {
    localStorage.setItem('palvo_cfg', JSON.stringify({ theme: 'cream' }));
    vi.stubGlobal('fetch', vi.fn(async () => { throw new TypeError('Failed to fetch'); }));
    const store = freshStore();
    await store.init();
    expect(store.cfg.theme).toBe('cream');
  });
});
