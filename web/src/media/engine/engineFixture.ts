// Vitest fixture for the engine: the real host with a works archive, the
// provider fake behind the test sites "fakeimg" and "fakevid", the engine's
// site state pointed at them, a fake clock for retries, and one fresh work.
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { fetch as nodeFetch } from 'undici';
import { afterAll, afterEach, beforeAll, beforeEach } from 'vitest';
import { type ProviderSite, startProviderSite } from '../../../../scripts/fakes/provider-site.mjs';
import { liveRuns, flushRunLog, resetRunLogDiskForTest, setSiteSecretSource } from '@/media/runlog';
import { normalizeApiSitesConfig, type ApiSitesConfig } from '@/shell/appConfig';
import { setStopFlag } from '@/shell/runFlags';
import { getRuntimeConfig } from '@/shell/runtimeConfig';
import { type SiteRegistry, loadSiteRegistry } from '@/sites/siteRegistry';
import { useProjectsStore } from '@/works/projectsStore';
import { type ProjectRecord, emptyAsset, emptyShot } from '@/records/projectRecord';
import { useWorksHost } from '@/works/worksFixture';
import type { ProductType } from '@/shell/productLines';
import { setEngineEnv } from './env';

const FIXTURES = path.resolve(__dirname, '../../../../e2e/fixtures/sites');
export const SITE_KEY = 'sk-test-7f3a9c1e5b2d4f6a8c0e';
/** A user asset-image template, so asset prompts do not need the built-in pack. */
export const TEMPLATE = {
  id: 'tpl-test',
  name: '测试模版',
  description: '自定义模版',
  assetTypes: ['character', 'scene', 'prop'],
  outputTarget: 'asset_image_prompt',
  builtin: false,
  promptTemplate: '{style_prompt}\n【资产】{asset_name}\n【出图描述】{asset_prompt}\n{world_background}',
};

function record(id: string) {
  const source = readFileSync(path.join(FIXTURES, `${id}.ts`), 'utf8');
  return { id, sourceKind: 'user' as const, source, sourceHash: createHash('sha256').update(source).digest('hex') };
}

export function useEngineHost() {
  const works = useWorksHost();
  const state = {
    fake: null as ProviderSite | null,
    registry: null as SiteRegistry | null,
    config: null as ApiSitesConfig | null,
    sleeps: [] as number[],
    clock: 0,
  };
  beforeAll(async () => {
    state.fake = await startProviderSite();
  });
  afterAll(async () => {
    await state.fake?.stop();
  });
  beforeEach(async () => {
    const fake = state.fake!;
    fake.requests.length = 0;
    fake.setScenario({ fail: false, taskHeader: false, imageAs: 'b64', imageBytes: 0, rateLimit: 0, videoAs: '', queryKey: false, hang: false });
    state.sleeps = [];
    state.clock = 1_000_000;
    liveRuns.splice(0);
    resetRunLogDiskForTest();
    setStopFlag(false);
    state.config = normalizeApiSitesConfig({
      sites: {
        fakeimg: { enabled: true, publicInputValues: { baseUrl: fake.url } },
        fakevid: { enabled: true, publicInputValues: { baseUrl: fake.url } },
      },
      activeModels: { image: { siteId: 'fakeimg', modelName: 'img' }, video: { siteId: 'fakevid', modelName: 'clip' } },
      generationScopes: { asset: { assetImageTemplates: { character: TEMPLATE.id, scene: TEMPLATE.id, prop: TEMPLATE.id } } },
    });
    state.registry = await loadSiteRegistry([record('fakeimg'), record('fakevid')], state.config);
    const vid = state.registry.sites.find((s) => s.id === 'fakevid')!;
    vid.secretValues = { apiKey: SITE_KEY };
    vid.secretStatus = { apiKey: true };
    setSiteSecretSource((id): Record<string, string> => (id === 'fakevid' ? { apiKey: SITE_KEY } : {}));
    setEngineEnv({
      resolveState: () => ({ registry: state.registry!, config: state.config! }),
      // Node's own fetch: the page environment's fetch cannot read a cloned answer.
      hostDeps: { apiFetch: nodeFetch as unknown as typeof fetch, logSink: () => {} },
      appConfig: () => ({ ...getRuntimeConfig(), userAssetImageTemplates: [TEMPLATE] }),
      now: () => state.clock,
      sleep: async (ms) => {
        state.sleeps.push(ms);
        state.clock += ms;
      },
    });
  });
  afterEach(async () => {
    await flushRunLog();
    setEngineEnv(null);
    setSiteSecretSource(null);
    setStopFlag(false);
  });

  return {
    works,
    get fake(): ProviderSite {
      return state.fake!;
    },
    get config(): ApiSitesConfig {
      return state.config!;
    },
    get sleeps(): number[] {
      return state.sleeps;
    },
    /** A new saved work with one shot and the given assets (their images written when asked). */
    async work(name = '生成测试', productType: ProductType = 'palvo'): Promise<ProjectRecord> {
      const store = useProjectsStore();
      await store.create(name, false, productType);
      const project = store.current!;
      const shot = emptyShot(1, 'user');
      shot.gridPrompt = '门口的全景';
      shot.content = '0-2秒：推近。2-4秒：拉远';
      project.shots.push(shot);
      return project;
    },
    asset: emptyAsset,
    /** Files under the work's assets folder, relative and sorted. */
    assetFiles(project: ProjectRecord): string[] {
      const root = path.join(works.workDir(project.name, project.productType ?? 'palvo'), 'assets');
      const out: string[] = [];
      const walk = (dir: string, rel: string): void => {
        let names: string[];
        try {
          names = readdirSync(dir);
        } catch {
          return;
        }
        for (const n of names) {
          const full = path.join(dir, n);
          if (statSync(full).isDirectory()) walk(full, rel ? `${rel}/${n}` : n);
          else out.push(rel ? `${rel}/${n}` : n);
        }
      };
      walk(root, '');
      return out.sort();
    },
    assetPath(project: ProjectRecord, key: string): string {
      return path.join(works.workDir(project.name, project.productType ?? 'palvo'), 'assets', key);
    },
  };
}
