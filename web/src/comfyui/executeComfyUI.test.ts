import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { setTransport } from '@/host/invoke';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { resetConfigFileForTest } from '@/shell/configFile';
import type { ComfyUIInstance, ComfyUIWorkflow } from './comfyuiStorage';
import { emptyDraft, useComfyUIStore } from './comfyuiStore';
import { collectOutputs, executeComfyUI, multipartBody, plannedUploads, type ExecuteOptions } from './executeComfyUI';
import { startFakeComfyUI, type FakeComfyUI, type FakeLogEntry } from '@tests/support/fakes/fakeComfyUIProcess';
import { recognizeWorkflow } from './recognizeWorkflow';
import { runComfyUI } from './runComfyUI';

const PNG_URI = 'data:image/png;base64,iVBORw0KGgo=';
const JPG_URI = 'data:image/jpeg;base64,/9j/4AAQ';
const MP3_URI = 'data:audio/mpeg;base64,SUQz';

const GRAPH = {
  '4': { class_type: 'CheckpointLoaderSimple', inputs: { ckpt_name: 'a.safetensors' } },
  '6': { class_type: 'CLIPTextEncode', inputs: { text: 'placeholder', clip: ['4', 1] }, _meta: { title: '正向' } },
  '3': { class_type: 'KSampler', inputs: { seed: 5, model: ['4', 0], positive: ['6', 0] } },
  '10': { class_type: 'LoadImage', inputs: { image: 'ref.png' } },
  '9': { class_type: 'SaveImage', inputs: { images: ['3', 0] } },
};
const WORKFLOW: ComfyUIWorkflow = {
  id: 'wf',
  name: '文生图',
  kind: 'image',
  bindings: recognizeWorkflow(GRAPH).bindings,
  configFields: [],
  mediaLimits: { image: 2, video: 0, audio: 3 },
};

describe('pure parts of a job', () => {
  it('names uploads over all kept references after the limits', () => {
    const planned = plannedUploads(
      [
        { type: 'image', dataUri: PNG_URI },
        { type: 'image', dataUri: JPG_URI },
        { type: 'image', dataUri: PNG_URI },
        { type: 'audio', dataUri: MP3_URI },
        { type: 'video', dataUri: 'data:video/x-odd;base64,AA==' },
      ],
      { image: 2, video: 1, audio: 3 },
      'kspv-job1',
    );
    expect(planned.map((p) => p.fileName)).toEqual(['kspv-job1-image-0.png', 'kspv-job1-image-1.jpg', 'kspv-job1-audio-2.mp3', 'kspv-job1-video-3.mp4']);
  });

  it.each([
    ['an .mp4 under images of a video workflow', 'video', ['7'], { '7': { images: [{ filename: 'a.mp4' }, { filename: 'b.png' }] } }, ['a.mp4']],
    ['videos and gifs, each file once', 'video', ['7'], { '7': { videos: [{ filename: 'a.mp4' }], gifs: [{ filename: 'a.mp4' }] } }, ['a.mp4']],
    ['another node when the bound one wrote nothing', 'image', ['9'], { '12': { images: [{ filename: 'x.png', subfolder: 's' }] } }, ['x.png']],
    ['nothing at all', 'image', ['9'], {}, []],
  ] as const)('collects %s', (_, kind, nodes, outputs, names) => {
    const bindings = nodes.map((nodeId) => ({
      paramType: kind === 'video' ? ('output_video' as const) : ('output_image' as const),
      nodeId,
      fieldName: '',
      label: '',
      origin: 'trace' as const,
    }));
    expect(collectOutputs({ kind, bindings }, outputs).map((o) => o.filename)).toEqual(names);
  });
});

describe('jobs against the fake through the real host', () => {
  const fx = useTestHost({ scope: 'file' });
  let fake: FakeComfyUI;
  let instance: ComfyUIInstance;
  beforeAll(async () => {
    fake = await startFakeComfyUI(['--models', 'checkpoints=a.safetensors']);
    instance = { id: 'i1', name: 'fake', address: fake.url, enabled: true, authType: 'none', timeoutMs: 120_000, maxConcurrency: 1 };
  });
  afterAll(() => fake.stop());
  beforeEach(async () => {
    setTransport(fx.host);
    await fake.reset();
  });

  const run = (extra: Partial<ExecuteOptions> = {}): Promise<string[]> =>
    executeComfyUI({ instance, workflow: WORKFLOW, apiJson: GRAPH, values: { positivePrompt: '一只橘猫' }, pollIntervalMs: 20, ...extra });
  const posts = (log: FakeLogEntry[], p: string): FakeLogEntry[] => log.filter((e) => e.method === 'POST' && e.path === p);

  it('uploads byte for byte, injects the prompt and downloads the image', async () => {
    const phases: string[] = [];
    const accepted: string[] = [];
    const result = await run({
      mediaFiles: [
        { type: 'image', dataUri: PNG_URI },
        { type: 'image', dataUri: JPG_URI },
        { type: 'image', dataUri: PNG_URI },
        { type: 'audio', dataUri: MP3_URI },
      ],
      onProgress: (p) => phases.push(p.phase),
      onPromptAccepted: (id) => accepted.push(id),
    });
    expect(result).toHaveLength(1);
    expect(result[0]).toMatch(/^data:image\/png;base64,iVBORw0KGgo/);
    expect(accepted).toEqual(['p1']);
    expect(phases[0]).toBe('submit');
    expect(phases).toContain('queue');
    expect(phases.at(-1)).toBe('download');

    const log = await fake.log();
    const uploads = posts(log, '/upload/image');
    expect(uploads).toHaveLength(3);
    const prompt = JSON.parse(posts(log, '/prompt')[0]!.body);
    expect(prompt.client_id).toMatch(/^kspv-[0-9a-z]+-[0-9a-z]{6}$/);
    const firstName = `${prompt.client_id}-image-0.png`;
    const first = uploads[0]!;
    const boundary = /boundary=(.+)$/.exec(first.headers['content-type'] ?? '')![1]!;
    expect(boundary).toMatch(/^----KSPVComfyUI[0-9a-z]+$/);
    const expected = multipartBody(boundary, firstName, 'image/png', Uint8Array.from(atob('iVBORw0KGgo='), (c) => c.charCodeAt(0)));
    expect(Buffer.from(first.body, 'base64').equals(Buffer.from(expected))).toBe(true);
    expect(Buffer.from(first.body, 'base64').toString('latin1')).toMatch(
      new RegExp(`^--${boundary}\\r\\nContent-Disposition: form-data; name="image"; filename="${firstName}"\\r\\nContent-Type: image/png\\r\\n\\r\\n`),
    );
    expect(prompt.prompt['6'].inputs.text).toBe('一只橘猫');
    expect(prompt.prompt['10'].inputs.image).toBe(firstName);
    expect(log.some((e) => e.path === '/ws')).toBe(false);
    expect(posts(log, '/interrupt')).toEqual([]);
  });

  it('a workflow without declared limits uploads as many images as it has image bindings', async () => {
    const { mediaLimits: _, ...imported } = WORKFLOW;
    await run({ workflow: imported, mediaFiles: [1, 2, 3].map(() => ({ type: 'image', dataUri: PNG_URI })) });
    const log = await fake.log();
    expect(posts(log, '/upload/image')).toHaveLength(1);
    const prompt = JSON.parse(posts(log, '/prompt')[0]!.body);
    expect(prompt.prompt['10'].inputs.image).toBe(`${prompt.client_id}-image-0.png`);
  });

  it('two jobs queued on one server at once each run on their own reference', async () => {
    await fake.scenario({ pollsBeforeDone: 3 });
    const red = 'data:image/png;base64,' + Buffer.from('红色参考图').toString('base64');
    const blue = 'data:image/png;base64,' + Buffer.from('蓝色参考图').toString('base64');
    await Promise.all([
      run({ values: { positivePrompt: '红' }, mediaFiles: [{ type: 'image', dataUri: red }] }),
      run({ values: { positivePrompt: '蓝' }, mediaFiles: [{ type: 'image', dataUri: blue }] }),
    ]);
    const stored = await fake.inputs();
    const byPrompt = posts(await fake.log(), '/prompt').map((e) => JSON.parse(e.body).prompt);
    const seen = byPrompt.map((p) => [p['6'].inputs.text, Buffer.from(stored[p['10'].inputs.image] ?? '', 'base64').toString()]).sort();
    expect(seen).toEqual([
      ['红', '红色参考图'],
      ['蓝', '蓝色参考图'],
    ]);
  });

  it('sniffs an octet-stream download and survives failing history requests', async () => {
    await fake.scenario({ octetView: true, historyFailures: 2 });
    const [uri] = await run();
    expect(uri).toMatch(/^data:image\/png;base64,/);
  });

  it.each([
    [{ nodeErrors: true }, '节点 3 KSampler Value not in list：ckpt_name'],
    [{ executionError: true }, '节点 3 KSampler：CUDA out of memory'],
    [{ outputs: 'none' }, '任务完成但没有取到产物'],
  ])('a server-side end %o is reported and sends no interrupt', async (scenario, text) => {
    await fake.scenario(scenario);
    await expect(run()).rejects.toThrow(text);
    const log = await fake.log();
    expect(posts(log, '/interrupt')).toEqual([]);
    expect(posts(log, '/queue')).toEqual([]);
  });

  it('refuses a graph whose model files the server lacks', async () => {
    const other = { ...GRAPH, '4': { class_type: 'CheckpointLoaderSimple', inputs: { ckpt_name: 'zzz.ckpt' } } };
    await expect(run({ apiJson: other })).rejects.toThrow('工作流模型和这台机器对不上：节点 4 CheckpointLoaderSimple 找不到 ckpt_name「zzz.ckpt」');
  });

  it('a time-out deletes the queue entry and interrupts only when allowed', async () => {
    await fake.scenario({ neverComplete: true });
    await expect(run({ pollTimeoutMs: 60, shouldInterrupt: () => false })).rejects.toThrow('任务超时（0 分钟未完成）');
    const log = await fake.log();
    expect(posts(log, '/queue').map((e) => JSON.parse(e.body))).toEqual([{ delete: ['p1'] }]);
    expect(posts(log, '/interrupt')).toEqual([]);
  });

  it('cancelling through the runner interrupts the only job, and only deletes when another job shares the server', async () => {
    resetConfigFileForTest();
    setActivePinia(createPinia());
    const store = useComfyUIStore();
    await store.ensureLoaded();
    await store.upsert({ ...emptyDraft(), name: 'fake', address: fake.url });
    const { id } = await store.importWorkflow(JSON.stringify(GRAPH), '文生图', 'image');
    await fake.scenario({ neverComplete: true });

    const one = new AbortController();
    const single = runComfyUI({ workflowId: id, values: { positivePrompt: 'x' }, signal: one.signal });
    await waitFor(async () => posts(await fake.log(), '/prompt').length === 1);
    one.abort();
    await expect(single).rejects.toMatchObject({ kind: 'aborted' });
    let log = await fake.log();
    expect(posts(log, '/interrupt')).toHaveLength(1);
    expect(posts(log, '/queue')).toHaveLength(1);
    expect(store.inflight).toEqual({});

    await fake.reset();
    await fake.scenario({ neverComplete: true });
    const a = new AbortController();
    const b = new AbortController();
    const jobA = runComfyUI({ workflowId: id, values: { positivePrompt: 'a' }, signal: a.signal });
    const jobB = runComfyUI({ workflowId: id, values: { positivePrompt: 'b' }, signal: b.signal });
    await waitFor(async () => posts(await fake.log(), '/prompt').length === 2);
    a.abort();
    await expect(jobA).rejects.toMatchObject({ kind: 'aborted' });
    log = await fake.log();
    expect(posts(log, '/interrupt')).toEqual([]);
    expect(posts(log, '/queue')).toHaveLength(1);
    b.abort();
    await expect(jobB).rejects.toMatchObject({ kind: 'aborted' });
    expect(posts(await fake.log(), '/interrupt')).toHaveLength(1);
    expect(store.slotState(store.instances[0]!.id)).toEqual({ preparing: 0, submitted: 0 });
  });
});

async function waitFor(test: () => Promise<boolean>, ms = 5000): Promise<void> {
  const end = Date.now() + ms;
  while (!(await test())) {
    if (Date.now() > end) throw new Error('condition not reached');
    await new Promise((r) => setTimeout(r, 20));
  }
}
