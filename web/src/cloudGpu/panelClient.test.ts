import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { normalizeInstance } from './autodlClient';
import { panelOf } from './cloudPool';
import { startFakeCloudGpu, type FakeCloudGpu } from '@tests/support/fakes/fakeCloudGpuProcess';
import * as panelClient from './panelClient';
import {
  choosePanelWorkflow,
  ensurePanelComfyRunning,
  findTemplateSlots,
  mergeGpuContext,
  panelUploadName,
  resolvePanelAddress,
  sniffPanelMedia,
  tryPanelGenerate,
  workflowFamily,
} from './panelClient';

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const JPEG = 'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==';

describe('choosing the panel path', () => {
  it.each([
    ['u17-omni-ref', 'U17'],
    ['u07-omni-ref', 'U17'],
    ['U17_anything', 'U17'],
    ['u 0 7 x', 'U17'],
    ['u7', 'U17'],
    ['u6', 'U06'],
    ['U06-light', 'U06'],
    ['u16', null],
    ['sdxl', null],
  ])('workflow %j has family %j', (id, family) => expect(workflowFamily(id)).toBe(family));

  it('scores the panel workflows of a family', () => {
    expect(choosePanelWorkflow('U17', [{ id: 'U17-9图-高清' }, { id: 'U17-高清' }])).toBe('U17-9图-高清');
    expect(choosePanelWorkflow('U17', [{ id: 'U17-高清' }, { id: 'U17-9图-高清' }])).toBe('U17-9图-高清');
    expect(choosePanelWorkflow('U17', [{ id: 'U171.json' }, { name: 'u_17 omni' }])).toBe('u_17 omni');
    expect(choosePanelWorkflow('U06', [{ id: 'U06-9图' }, { id: 'U6-9图3音' }, { id: 'U06-极速' }])).toBe('U6-9图3音');
    // Blanks are dropped before matching, so a digit right after "U6" is another workflow.
    expect(choosePanelWorkflow('U06', [{ id: 'U6 9图3音' }])).toBeNull();
    expect(choosePanelWorkflow('U06', [{ id: 'U17-x' }])).toBeNull();
  });

  it('finds the template slots, never a negative prompt', () => {
    const slots = findTemplateSlots({
      1: { class_type: 'PrimitiveStringMultiline', _meta: { title: '反向提示词' }, inputs: { value: 'bad' } },
      2: { class_type: 'LoadImage', inputs: { image: 'a.png' } },
      3: { class_type: 'PrimitiveFloat', _meta: { title: '放大时长' }, inputs: { value: 2 } },
      4: { class_type: 'PrimitiveFloat', _meta: { title: 'Duration' }, inputs: { value: 5 } },
      5: { class_type: 'CLIPTextEncode', inputs: { text: 'hello', clip: ['9', 0] } },
      6: { class_type: 'WJILatentPreset', inputs: { 自定义宽: 1, 自定义高: 1 } },
      7: { class_type: 'LoadAudio', inputs: { audio: ['1', 0] } },
      8: { class_type: 'VHS_LoadVideoPath', inputs: { file: 'v.mp4' } },
    });
    expect(slots).toEqual({ images: ['2:image'], videos: ['8:file'], audios: [], duration: '4:value', prompt: '5:text', width: '6:自定义宽', height: '6:自定义高' });
  });

  it('names uploads, sniffs results and merges GPU contexts', () => {
    expect([panelUploadName('kspv-j1', 'image', 0, JPEG), panelUploadName('kspv-j1', 'image', 1, 'data:image/gif;base64,R0'), panelUploadName('kspv-j1', 'audio', 2, '')]).toEqual([
      'kspv-j1-image-0.jpg',
      'kspv-j1-image-1.png',
      'kspv-j1-audio-2.wav',
    ]);
    // GIF is not among the panel's sniffed types.
    expect(sniffPanelMedia(new TextEncoder().encode('GIF89a'), false)).toBe('image/png');
    expect(mergeGpuContext({ gpuSpec: '5090-p', gpuName: 'RTX 5090' }, { vramGB: 32, arch: '' })).toEqual({ gpuSpec: '5090-p', gpuName: 'RTX 5090', vramGB: 32, arch: 'blackwell' });
    expect(mergeGpuContext({}, undefined)).toBeUndefined();
  });

  it('finds the panel of a cloud instance', () => {
    const machine = normalizeInstance({ uuid: 'u1', status: 'running', service_6008_domain: 'p.example:8443' })!;
    const base = { name: 'x', enabled: true, authType: 'none', timeoutMs: 1, maxConcurrency: 1 } as const;
    expect(resolvePanelAddress({ ...base, id: 'autodl:u1', address: 'https://c.example', autodlUuid: 'u1' }, [machine])).toBe('https://p.example:8443');
    expect(resolvePanelAddress({ ...base, id: 'a', address: 'https://q.example', autodlServicePort: 6008 }, [])).toBe('https://q.example');
    expect(resolvePanelAddress({ ...base, id: 'b', address: 'http://127.0.0.1:8188' }, [machine])).toBe('');
  });
});

describe('against the fake panel through the real host', () => {
  useTestHost({ scope: 'file' });
  let fake: FakeCloudGpu;
  beforeAll(async () => {
    fake = await startFakeCloudGpu(['--panel']);
  });
  afterAll(() => fake.stop());
  beforeEach(() => fake.reset());

  const panelLog = async () => (await fake.log()).filter((e) => e.port === 'panel');

  it('starts ComfyUI, uploads only as many images as the template has slots, and downloads the result', async () => {
    const progress: string[] = [];
    await ensurePanelComfyRunning(fake.panelUrl, undefined, (p) => progress.push(p.message));
    expect(progress).toEqual(['正在启动 ComfyUI']);
    let accepted = '';
    const out = await tryPanelGenerate({
      panel: fake.panelUrl,
      workflowId: 'u17-omni-ref',
      prompt: '雨夜里的霓虹街道',
      durationSeconds: 8,
      aspectRatio: '9:16',
      resolution: '768P',
      mediaFiles: [PNG, JPEG, PNG, PNG].map((dataUri) => ({ type: 'image' as const, dataUri })),
      pollIntervalMs: 1,
      onPromptAccepted: (id) => (accepted = id),
      onProgress: (p) => progress.push(p.message),
    });
    expect(accepted).toBe('panel-p1');
    expect(out).toHaveLength(1);
    expect(out![0]!.startsWith('data:video/mp4;base64,')).toBe(true);
    const log = await panelLog();
    expect(log.filter((e) => e.path === '/api/comfy/upload/file')).toHaveLength(3);
    expect(log.some((e) => 'authorization' in e.headers)).toBe(false);
    expect(log.find((e) => e.path.startsWith('/api/workflow/config/'))?.path).toBe(`/api/workflow/config/${encodeURIComponent('U17_全能_api.json')}`);
    const sent = JSON.parse(log.find((e) => e.path === '/api/comfy/proxy/prompt')!.body);
    expect(sent.partial_execution_targets).toEqual(['9']);
    // Upload names carry the job's client id, so jobs on one panel never share a file.
    expect(sent.client_id).toMatch(/^kspv-[0-9a-z]+-[0-9a-z]{6}$/);
    expect(sent.prompt['1'].inputs.image).toBe(`${sent.client_id}-image-0.png`);
    expect(sent.prompt['2'].inputs.image).toBe(`${sent.client_id}-image-1.jpg`);
    expect(sent.prompt['6'].inputs.value).toBe('blur');
    expect(sent.prompt['7'].inputs.value).toBe('雨夜里的霓虹街道');
    expect(sent.prompt['4'].inputs.value).toBe(8);
    expect(sent.prompt['5'].inputs).toEqual({ aspect_ratio: '9:16 (Portrait Widescreen)', megapixels: 0.9 });
    expect(progress).toContain('正在提交 U17_全能_api.json');
    expect(log.at(-1)!.path).toBe('/api/comfy/proxy/view?filename=out_00001.mp4&subfolder=&type=output');
  });

  it('takes a result whose URL names its file only in the query', async () => {
    await fake.scenario({ panelResults: 'bare' });
    const out = await tryPanelGenerate({ panel: fake.panelUrl, workflowId: 'u17-omni-ref', pollIntervalMs: 1 });
    expect(out).toHaveLength(1);
    expect(out![0]!.startsWith('data:video/mp4;base64,')).toBe(true);
    expect((await panelLog()).at(-1)!.path).toBe('/api/comfy/proxy/view?filename=o.mp4');
  });

  it('says which nodes ran when the save node did not', async () => {
    await fake.scenario({ panelResults: 'none' });
    await expect(tryPanelGenerate({ panel: fake.panelUrl, workflowId: 'U17_x', pollIntervalMs: 1 })).rejects.toMatchObject({
      kind: 'malformed',
      message: '面板没有保存视频（实际执行了节点 1,7，未执行保存节点 9）',
    });
    expect(await tryPanelGenerate({ panel: fake.panelUrl, workflowId: 'u16' })).toBeNull();
  });

  it('stops a job on a machine without a GPU, with no fallback to ComfyUI', async () => {
    await fake.scenario({ hasGPU: false });
    const panel = panelOf(panelClient, fake.panelUrl, undefined);
    const job = { workflowId: 'u17-omni-ref', onPromptAccepted: () => {}, busy: false };
    await expect(panel.run(job)).rejects.toThrow('当前是无卡模式，请先按 GPU 规格开机');
    expect((await panelLog()).some((e) => e.path === '/api/comfy/proxy/prompt')).toBe(false);
    // A workflow the panel does not know goes straight to ComfyUI.
    await fake.scenario({ hasGPU: true });
    expect(await panel.run({ ...job, workflowId: 'my-sdxl' })).toBeNull();
    expect(await panel.gpu()).toMatchObject({ gpuName: 'NVIDIA GeForce RTX 5090', vramGB: 32, arch: 'blackwell' });
  });
});
