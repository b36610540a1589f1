import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { useTestKeyring } from '@tests/support/host/testKeyring';
import { setPluginFetch } from '@/net/apiFetch';
import { setCloudRoute } from '@/comfyui/cloudRoute';
import { useComfyUIStore } from '@/comfyui/comfyuiStore';
import { startFakeComfyUI, type FakeComfyUI } from '@tests/support/fakes/fakeComfyUIProcess';
import { runComfyUI } from '@/comfyui/runComfyUI';
import { setAutoDlHosts } from './autodlCatalogue';
import { useAutoDlStore } from './autodlStore';
import { cloudPoolRoute } from './cloudPool';
import { nodeFetch, startFakeCloudGpu, type FakeCloudGpu } from '@tests/support/fakes/fakeCloudGpuProcess';

const GRAPH = {
  4: { class_type: 'CheckpointLoaderSimple', inputs: { ckpt_name: 'a.safetensors' } },
  6: { class_type: 'CLIPTextEncode', inputs: { text: 'x', clip: ['4', 1] } },
  3: { class_type: 'KSampler', inputs: { seed: 1, model: ['4', 0], positive: ['6', 0] } },
  9: { class_type: 'SaveImage', inputs: { images: ['3', 0] } },
};

describe('a generation job on a rented machine', () => {
  const env = useTestKeyring();
  useTestHost({ scope: 'file', env });
  let comfy: FakeComfyUI;
  let cloud: FakeCloudGpu;
  beforeAll(async () => {
    comfy = await startFakeComfyUI(['--models', 'checkpoints=a.safetensors']);
    cloud = await startFakeCloudGpu(['--comfy', comfy.url, '--panel']);
    setAutoDlHosts({ api: cloud.url, market: cloud.url });
    setPluginFetch(nodeFetch);
  });
  afterAll(async () => {
    setPluginFetch(null);
    setAutoDlHosts(null);
    setCloudRoute(null);
    await Promise.all([comfy.stop(), cloud.stop()]);
  });
  beforeEach(async () => {
    await Promise.all([comfy.reset(), cloud.reset()]);
    localStorage.clear();
    setActivePinia(createPinia());
    setCloudRoute(cloudPoolRoute());
    vi.spyOn(console, 'info').mockImplementation(() => {});
  });

  it('goes to ComfyUI directly when the panel has no workflow for it, and releases every count', async () => {
    await useAutoDlStore().bind(cloud.token);
    const store = useComfyUIStore();
    await store.ensureLoaded();
    const { id } = await store.importWorkflow(JSON.stringify(GRAPH), '文生图', 'image');
    const phases: string[] = [];
    const out = await runComfyUI({ workflowId: id, values: { positivePrompt: '一只猫' }, onProgress: (p) => phases.push(p.message) });
    expect(out[0]?.startsWith('data:image/png;base64,')).toBe(true);
    expect(phases[0]).toBe('正在连接云卡');
    // The job ran on the machine's ComfyUI, not through its panel.
    const sent = (await comfy.log()).find((e) => e.path === '/prompt');
    expect(JSON.parse(sent!.body).prompt['6'].inputs.text).toBe('一只猫');
    const panel = (await cloud.log()).filter((e) => e.port === 'panel').map((e) => e.path);
    expect(panel).toContain('/api/comfy/start');
    expect(panel).toContain('/api/gpu/profile');
    expect(panel).not.toContain('/api/comfy/proxy/prompt');
    // Freed before the job (nothing else ran there) and once more when it ended.
    await vi.waitFor(async () => {
      const frees = (await cloud.log()).filter((e) => e.path === '/api/comfy/proxy/free');
      expect(frees).toHaveLength(2);
    });
    expect(store.preparing).toEqual({});
    expect(store.submitted).toEqual({});
  });

  it('falls back to a local server when no machine can serve, without waiting', async () => {
    const pool = useAutoDlStore();
    await pool.bind(cloud.token);
    await pool.stop('fake-m-running');
    pool.saveHosting({ autoStartEnabled: false });
    const store = useComfyUIStore();
    await store.ensureLoaded();
    await store.upsert({ name: '本机', address: comfy.url, authType: 'none', authUsername: '', authCredential: '', timeoutMs: 120_000, maxConcurrency: 1 });
    const { id } = await store.importWorkflow(JSON.stringify(GRAPH), '文生图', 'image');
    const out = await runComfyUI({ workflowId: id, values: { positivePrompt: '本机' } });
    expect(out).toHaveLength(1);
    expect((await cloud.log()).some((e) => e.path.endsWith('/power_on'))).toBe(false);
  });
});
