import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { readFileSync, writeFileSync, mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { invoke, setTransport } from '@/host/invoke';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { useTestKeyring } from '@tests/support/host/testKeyring';
import { resetConfigFileForTest } from '@/shell/configFile';
import { resetToastsForTest, toastList } from '@/shell/toasts';
import ComfyUISettingsWorkflows from './ComfyUISettingsWorkflows.vue';
import { credentialOwner, INSTANCES_FILE, loadInstances, readCredential, WORKFLOWS_FILE } from './comfyuiStorage';
import { emptyDraft, useComfyUIStore } from './comfyuiStore';
import { startFakeComfyUI, type FakeComfyUI } from '@tests/support/fakes/fakeComfyUIProcess';

const env = useTestKeyring();
const fx = useTestHost({ env });
let fake: FakeComfyUI;
let configDir = '';

beforeAll(async () => {
  fake = await startFakeComfyUI(['--auth', 'basic:ann:pw', '--models', 'checkpoints=a.safetensors,b.safetensors;vae=v.safetensors']);
});
afterAll(() => fake.stop());
beforeEach(async () => {
  setTransport(fx.host);
  resetConfigFileForTest();
  setActivePinia(createPinia());
  configDir = await invoke('config_dir');
  mkdirSync(configDir, { recursive: true });
});

const readJson = (name: string): any => JSON.parse(readFileSync(path.join(configDir, name), 'utf8'));

describe('instances', () => {
  it('normalises stored entries and drops cloud ones, rewriting the file', async () => {
    writeFileSync(
      path.join(configDir, INSTANCES_FILE),
      JSON.stringify({
        schemaVersion: 1,
        instances: [
          { id: ' a ', address: 'http://h:1///', timeoutMs: 0, maxConcurrency: 2.7, authType: 'weird' },
          { id: 'no-address' },
          { address: 'http://no-id' },
          { id: 'c', address: 'http://c:1', autodlUuid: 'u-1', autodlServicePort: 6008 },
          { id: 'd', address: 'http://d:1', enabled: 0, probed: { nodeCount: 3, lastProbedAt: 1, models: { vae: ['x', 2], bad: 'y' } } },
        ],
      }),
    );
    const loaded = await loadInstances();
    expect(loaded.map((i) => i.id)).toEqual(['a', 'c', 'd']);
    expect(loaded[0]).toEqual({ id: 'a', name: 'http://h:1', address: 'http://h:1', enabled: true, authType: 'none', timeoutMs: 120_000, maxConcurrency: 2 });
    expect(loaded[2]?.probed).toEqual({ nodeCount: 3, lastProbedAt: 1, models: { vae: ['x'] } });
    const store = useComfyUIStore();
    await store.ensureLoaded();
    expect(store.instances.map((i) => i.id)).toEqual(['a', 'd']);
    expect(readJson(INSTANCES_FILE).instances.map((i: { id: string }) => i.id)).toEqual(['a', 'd']);
  });

  it('refuses a duplicate address, stores the password under a valid owner and tests the connection', async () => {
    const store = useComfyUIStore();
    await store.ensureLoaded();
    const id = await store.upsert({ ...emptyDraft(), name: ' 本机 ', address: `${fake.url}/`, authType: 'basic', authUsername: 'ann', authCredential: 'pw' });
    await expect(store.upsert({ ...emptyDraft(), name: 'again', address: `${fake.url}//` })).rejects.toThrow('该地址已存在（本机）');
    expect(store.validateDraft({ ...emptyDraft(), name: 'x', address: 'ftp://h' })).toBe('只支持 http:// 或 https:// 地址');
    expect(await readCredential(id)).toBe('pw');
    expect(credentialOwner(id)).toBe(`comfyui-${id}`);
    expect(credentialOwner('autodl:ABC')).toMatch(/^comfyui-h[0-9a-f]{16}$/);
    expect(JSON.stringify(readJson(INSTANCES_FILE))).not.toContain('"pw"');

    expect(await store.testConnection(id)).toBe(true);
    expect(store.statusMessage[id]).toBe('已连接 · 5 个节点 · 3 个模型文件');

    // A name-only edit keeps the probe; an address change drops it.
    await store.upsert({ ...emptyDraft(), id, name: '改名', address: fake.url, authType: 'basic', authUsername: 'ann' });
    expect(store.instances[0]?.probed?.nodeCount).toBe(5);
    expect(store.status[id]).toBe('ok');
    await store.upsert({ ...emptyDraft(), id, name: '改名', address: fake.url.replace('127.0.0.1', 'localhost'), authType: 'basic', authUsername: 'ann' });
    expect(store.instances[0]?.probed).toBeUndefined();
    expect(store.status[id]).toBe('unknown');
    expect(await readCredential(id)).toBe('pw');

    await store.upsert({ ...emptyDraft(), id, name: '改名', address: fake.url, authType: 'basic', authUsername: 'ann', authCredential: 'bad' });
    expect(await store.testConnection(id)).toBe(false);
    expect(store.status[id]).toBe('error');
    expect(store.statusMessage[id]).toContain('口令被拒（HTTP 401）');
  });

  it('counts jobs per instance and picks the first of equal loads', async () => {
    const store = useComfyUIStore();
    await store.ensureLoaded();
    const a = await store.upsert({ ...emptyDraft(), name: 'a', address: 'http://127.0.0.1:9' });
    const b = await store.upsert({ ...emptyDraft(), name: 'b', address: 'http://127.0.0.1:10' });
    expect((await store.pickInstance())?.id).toBe(a);
    store.markDispatched(a);
    expect((await store.pickInstance())?.id).toBe(b);
    store.markDispatched(a);
    store.acceptPrompt(a);
    expect(store.slotState(a)).toEqual({ preparing: 1, submitted: 1 });
    store.markFinished(a, 'submitted');
    expect(store.slotState(a)).toEqual({ preparing: 1, submitted: 0 });
    store.acceptPrompt(a);
    store.markFinished(a);
    expect(store.slotState(a)).toEqual({ preparing: 0, submitted: 0 });
    expect(store.inflight).toEqual({});
  });
});

describe('workflows', () => {
  const T2I = JSON.stringify({
    '3': { class_type: 'KSampler', inputs: { seed: 1, positive: ['6', 0], negative: ['7', 0] } },
    '6': { class_type: 'CLIPTextEncode', inputs: { text: 'cat' } },
    '7': { class_type: 'CLIPTextEncode', inputs: { text: 'dog' } },
    '8': { class_type: 'LoadImage', inputs: { image: 'x.png', api_key: 'sk-1234567890' } },
    '9': { class_type: 'SaveImage', inputs: { images: ['3', 0] } },
  });

  it('lists the built-ins first, drops the old alias and masks secrets in the list file', async () => {
    writeFileSync(
      path.join(configDir, WORKFLOWS_FILE),
      JSON.stringify({
        workflows: [
          { id: 'u07-omni-ref', name: 'old', kind: 'video', bindings: [] },
          { id: 'u17-omni-ref', name: 'edited', kind: 'video', bindings: [] },
          { id: 'mine', name: 'mine', kind: 'image', bindings: [] },
        ],
      }),
    );
    const store = useComfyUIStore();
    await store.ensureLoaded();
    expect(store.workflows.map((w) => w.id)).toEqual(['u17-omni-ref', 'u06-multi-ref', 'mine']);
    expect(store.workflows[0]?.bindings).toHaveLength(3);
    expect(store.bindingCompleteness('u17-omni-ref')).toEqual({ ready: true, bound: 2, required: 2, missing: [] });
    expect(store.bindingCompleteness('mine').missing).toEqual(['正向提示词', '图片输出节点']);

    const { id, recognition } = await store.importWorkflow(T2I, ' ', 'image');
    expect(recognition.missing).toEqual([]);
    const file = readJson(WORKFLOWS_FILE);
    expect(file.workflows.map((w: { id: string }) => w.id)).toEqual(['u17-omni-ref', 'u06-multi-ref', 'mine', id]);
    const stored = file.workflows[3];
    expect(stored.name).toBe('未命名工作流');
    expect(stored.configFields).toEqual([expect.objectContaining({ fieldName: 'api_key', kind: 'secret', originalValue: 'sk••••90' })]);
    expect(readFileSync(path.join(configDir, 'comfyui-workflows', `${id}.json`), 'utf8')).toBe(T2I);

    const copy = await store.duplicateWorkflow(id);
    const builtinCopy = await store.duplicateWorkflow('u06-multi-ref');
    expect(store.workflows.find((w) => w.id === builtinCopy)).not.toHaveProperty('builtin');
    await store.removeWorkflow(id);
    await store.removeWorkflow('u17-omni-ref');
    expect(store.workflows.find((w) => w.id === copy)).not.toHaveProperty('derivedFrom');
    expect(store.workflows[0]?.id).toBe('u17-omni-ref');
    await expect(store.importWorkflow('{"nodes":[]}', 'x', 'image')).rejects.toThrow('导出（API）');
  });

  it('re-recognition keeps manual bindings, and a deleted graph file answers null', async () => {
    const store = useComfyUIStore();
    await store.ensureLoaded();
    const { id } = await store.importWorkflow(T2I, 'mine', 'image');
    const record = store.workflows.find((w) => w.id === id)!;
    record.bindings = [{ paramType: 'positive_prompt', nodeId: '7', fieldName: 'text', label: '手选', origin: 'manual' }];
    await store.reRecognize(id);
    const after = store.workflows.find((w) => w.id === id)!.bindings.map((b) => `${b.paramType}@${b.nodeId}:${b.origin}`);
    expect(after).toEqual(['positive_prompt@7:manual', 'negative_prompt@7:trace', 'seed@3:trace', 'image@8:trace', 'output_image@9:trace']);
    rmSync(path.join(configDir, 'comfyui-workflows', `${id}.json`));
    expect(await store.reRecognize(id)).toBeNull();
    expect(await store.duplicateWorkflow(id)).toBeNull();
  });

  it.each([
    ['出图', 'image', '导入成功，可以用了', '可以用了'],
    // An image-only graph recognises completely, yet a video workflow lacks its output.
    ['出片', 'video', '导入成功，但还差几处要指认', '还差：视频输出节点'],
  ])('importing a text-to-image graph for %s toasts what the row shows', async (label, kind, toast, state) => {
    const store = useComfyUIStore();
    await store.ensureLoaded();
    resetToastsForTest();
    const view = mount(ComfyUISettingsWorkflows);
    await view.get('.cw-head button').trigger('click');
    await view.get(`input[type=radio][value=${kind}]`).setValue();
    const picker = view.get('input[type=file]');
    Object.defineProperty(picker.element, 'files', { value: [new File([T2I], `${label}.json`, { type: 'application/json' })], configurable: true });
    await picker.trigger('change');
    await vi.waitFor(() => expect(toastList.map((t) => t.msg)).toEqual([toast]));
    await flushPromises();
    expect(view.get(`[data-workflow="${label}"] .cw-state`).text()).toBe(state);
    view.unmount();
  });
});
