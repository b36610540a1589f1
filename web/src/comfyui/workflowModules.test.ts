import { describe, expect, it } from 'vitest';
import { BUILTIN_WORKFLOWS, U06_ID, U17_ID } from './builtinWorkflows';
import type { ApiGraph } from './graph';
import { ComfyUIInjectError, durationToInput, injectWorkflowValues } from './injectWorkflow';
import { checkWorkflowApiJson, EDITOR_FORMAT_TEXT, recognizeWorkflow } from './recognizeWorkflow';
import { applyResolution, classifyGpu, presetSize, resolveWorkflowModels } from './resolveModels';
import { findReferenceSlots, rewireReferenceInputs } from './rewireReferences';

const graphOf = (id: string): ApiGraph => BUILTIN_WORKFLOWS.find((b) => b.id === id)!.graph;

// A small text-to-image graph: checkpoint → two encoders → sampler → save.
const T2I: ApiGraph = {
  '4': { class_type: 'CheckpointLoaderSimple', inputs: { ckpt_name: 'sd_xl_base_1.0.safetensors' } },
  '6': { class_type: 'CLIPTextEncode', inputs: { text: 'a cat', clip: ['4', 1] }, _meta: { title: '正面' } },
  '7': { class_type: 'CLIPTextEncode', inputs: { text: 'blurry', clip: ['4', 1] } },
  '3': {
    class_type: 'KSampler',
    inputs: { seed: 42, model: ['4', 0], positive: ['6', 0], negative: ['7', 0], latent_image: ['5', 0] },
  },
  '5': { class_type: 'EmptyLatentImage', inputs: { width: 512, height: 512 } },
  '9': { class_type: 'SaveImage', inputs: { images: ['8', 0], OPENAI_API_KEY: 'sk-secret-value' } },
};

describe('checking an imported text', () => {
  it.each([
    ['not json', '{', '文件不是合法 JSON，请确认没有损坏。'],
    ['a list', '[]', '工作流应是 JSON 对象。'],
    ['editor format', JSON.stringify({ nodes: [], links: [] }), EDITOR_FORMAT_TEXT],
    ['editor ids only', JSON.stringify({ last_node_id: 3 }), EDITOR_FORMAT_TEXT],
    ['empty', '{}', '工作流是空的，没有任何节点。'],
    ['no node', JSON.stringify({ a: 1 }), `没有识别到任何 ComfyUI 节点。${EDITOR_FORMAT_TEXT}`],
  ])('%s is refused with its advice', (_, text, message) => {
    expect(checkWorkflowApiJson(text)).toEqual({ ok: false, message });
  });
});

describe('recognition', () => {
  it('binds prompts, seed, outputs and lists model and secret inputs', () => {
    const r = recognizeWorkflow(T2I);
    expect(r.bindings.map((b) => [b.paramType, b.nodeId, b.fieldName, b.label])).toEqual([
      ['positive_prompt', '6', 'text', '正面'],
      ['negative_prompt', '7', 'text', '反向提示词'],
      ['seed', '3', 'seed', '随机种'],
      ['output_image', '9', '', '图片输出'],
    ]);
    expect(r.missing).toEqual([]);
    expect(r.configFields.map((c) => [c.nodeId, c.fieldName, c.kind, c.folder])).toEqual([
      ['4', 'ckpt_name', 'enum', 'checkpoints'],
      ['9', 'OPENAI_API_KEY', 'secret', undefined],
    ]);
  });

  it('follows a linked encoder text, leaves a shared negative unbound and survives cycles', () => {
    const g: ApiGraph = {
      '1': { class_type: 'PrimitiveNode', inputs: { x: 1 } },
      '2': { class_type: 'CLIPTextEncode', inputs: { text: ['1', 0] } },
      '3': { class_type: 'ConditioningCombine', inputs: { conditioning_1: ['4', 0], conditioning_2: ['2', 0] } },
      '4': { class_type: 'ConditioningCombine', inputs: { conditioning_1: ['3', 0] } },
      '5': { class_type: 'KSampler', inputs: { positive: ['2', 0], negative: ['2', 0] } },
      '6': { class_type: 'KSampler', inputs: { positive: ['3', 0] } },
    };
    const r = recognizeWorkflow(g);
    expect(r.bindings).toEqual([{ paramType: 'positive_prompt', nodeId: '2', fieldName: 'text', label: '正向提示词', origin: 'trace' }]);
    expect(r.missing).toEqual(['反向提示词', '输出节点']);
    const injected = injectWorkflowValues(g, r.bindings, { positivePrompt: '山' });
    expect((injected['2'] as { inputs: { text: unknown } }).inputs.text).toBe('山');
  });

  it('counts KSamplerSelect as a sampler and reports two image loaders', () => {
    const g: ApiGraph = {
      '1': { class_type: 'KSamplerSelect', inputs: { sampler_name: 'euler' } },
      '2': { class_type: 'LoadImage', inputs: { image: 'a.png' } },
      '3': { class_type: 'LoadImage', inputs: { image: 'b.png' } },
    };
    const r = recognizeWorkflow(g);
    expect(r.missing).toEqual(['正向提示词', '输出节点', '参考图（发现 2 个图片输入，请指认哪个是参考图）']);
    expect(r.bindings.some((b) => b.paramType === 'image')).toBe(false);
  });

  it.each([
    [
      U17_ID,
      [
        ['positive_prompt', '250', 'value', 'Input Text (Prompt)'],
        ['image', '248', 'image', '参考图'],
        ['output_video', '180', '', '保存视频'],
      ],
      ['119:vae_name', '120:vae_name', '128:clip_name', '150:lora_name', '233:lora_name', '236:unet_name', '256:model_name'],
    ],
    [
      U06_ID,
      [
        ['positive_prompt', '664', 'prompt', '⚙️ CR Prompt Text'],
        ['output_video', '732', '', 'Video Combine 🎥🅥🅗🅢'],
      ],
      ['119:vae_name', '120:vae_name', '128:clip_name', '620:unet_name', '710:lora_name'],
    ],
  ])('built-in %s gives its binding and configuration tables', (id, bindings, config) => {
    const r = recognizeWorkflow(graphOf(id));
    expect(r.bindings.map((b) => [b.paramType, b.nodeId, b.fieldName, b.label])).toEqual(bindings);
    expect(r.configFields.map((c) => `${c.nodeId}:${c.fieldName}`)).toEqual(config);
    expect(r.configFields.every((c) => c.kind === 'enum')).toBe(true);
  });

  it('keeps the 15-digit seed of the U06 graph exact', () => {
    expect((graphOf(U06_ID)['142'] as { inputs: { seed: number } }).inputs.seed).toBe(731242627237534);
    expect(recognizeWorkflow(graphOf(U06_ID)).missing).toContain('参考图（发现 9 个图片输入，请指认哪个是参考图）');
  });
});

describe('injection', () => {
  it('lists every broken binding, config item and duration at once', () => {
    const r = recognizeWorkflow(T2I);
    const broken = { ...T2I };
    delete broken['6'];
    let error: unknown;
    try {
      injectWorkflowValues(broken, r.bindings, {
        positivePrompt: 'x',
        negativePrompt: 'y',
        configValues: [{ nodeId: '4', fieldName: 'vae_name', value: 'v' }],
        duration: { nodeId: '77', fieldName: 'value', value: 5 },
      });
    } catch (e) {
      error = e;
    }
    expect(error).toBeInstanceOf(ComfyUIInjectError);
    expect((error as ComfyUIInjectError).missingSlots).toEqual([
      '正面（节点 6 不存在）',
      '配置项 vae_name（节点 4 已不存在）',
      '时长（节点 77 没有字段 value）',
    ]);
  });

  it('gives the n-th file to the n-th binding of a kind and converts durations', () => {
    const g: ApiGraph = {
      '1': { class_type: 'LoadImage', inputs: { image: 'a' } },
      '2': { class_type: 'LoadImage', inputs: { image: 'b' } },
    };
    const bind = (nodeId: string) => ({ paramType: 'image' as const, nodeId, fieldName: 'image', label: 'x', origin: 'manual' as const });
    const out = injectWorkflowValues(g, [bind('1'), bind('2')], { imageNames: ['u0.png', 'u1.png'] });
    expect([(out['1'] as any).inputs.image, (out['2'] as any).inputs.image]).toEqual(['u0.png', 'u1.png']);
    expect((g['1'] as any).inputs.image).toBe('a');
    expect(durationToInput({ role: 'frames', fps: 24 }, 5)).toBe(120);
    expect(durationToInput({ role: 'seconds' }, 7)).toBe(7);
    expect(() => durationToInput({ role: 'frames' }, 5)).toThrow('没有设置帧率');
  });
});

describe('GPU and model fitting', () => {
  it.each([
    ['RTX 5090', 'blackwell'],
    ['v-48g-350w', 'ampere'],
    ['v-48g', 'ada'],
    ['NVIDIA H800', 'hopper'],
    ['encode 1080p', 'unknown'],
    ['GTX 1080', 'older'],
  ])('%s is %s', (name, arch) => {
    expect(classifyGpu(name)).toBe(arch);
  });

  const unet = { '1': { class_type: 'UNETLoader', inputs: { unet_name: 'minimax/h3_ref2va_nvfp4.safetensors' } } };

  it('never picks an fp4 file on ada and takes the fp8 variant', () => {
    const listing = { unet: ['minimax/h3_ref2va_nvfp4.safetensors', 'minimax/h3_ref2va_fp8.safetensors', 'minimax/h3_fl2va_fp8.safetensors'] };
    const r = resolveWorkflowModels(unet, listing, { gpuName: 'RTX 4090', vramGB: 48 });
    expect(r.remaps).toEqual([
      { nodeId: '1', fieldName: 'unet_name', from: 'minimax/h3_ref2va_nvfp4.safetensors', to: 'minimax/h3_ref2va_fp8.safetensors' },
    ]);
    expect(r.missing).toEqual([]);
  });

  it('keeps ref2va variants apart, leaves unlisted folders alone and reports what is missing', () => {
    const onlyFl2va = resolveWorkflowModels(unet, { unet: ['minimax/h3_fl2va_fp8.safetensors'] }, { arch: 'ada' });
    expect(onlyFl2va.missing).toEqual(['节点 1 UNETLoader 找不到 unet_name「minimax/h3_ref2va_nvfp4.safetensors」']);
    const noListing = resolveWorkflowModels(unet, {}, { arch: 'ada' });
    expect(noListing).toMatchObject({ remaps: [], missing: [] });
  });

  it('lets a 22.8 GB file fit a 32 GB blackwell card', () => {
    const g = { '1': { class_type: 'CLIPLoader', inputs: { clip_name: 'qwen3vl_nvfp4_mixed.safetensors' } } };
    const r = resolveWorkflowModels(g, { text_encoders: ['qwen3vl_nvfp4_mixed.safetensors', 'qwen3vl_fp8.safetensors'] }, { gpuName: 'RTX 5090' });
    expect(r.remaps).toEqual([]);
  });

  it.each([
    ['9:16', '1080p', { width: 1088, height: 1920 }],
    ['16:9', '480P', { width: 832, height: 480 }],
    ['16:9', '4k', { width: 1344, height: 768 }],
  ])('presetSize(%s, %s)', (aspect, resolution, size) => {
    expect(presetSize(aspect, resolution)).toEqual(size);
  });

  it('writes presets into the size nodes of the built-ins', () => {
    const u17 = applyResolution(graphOf(U17_ID), { aspectRatio: '9:16', resolution: '1080p' }) as any;
    expect(u17['115'].inputs).toMatchObject({ aspect_ratio: '9:16 (Portrait Widescreen)', megapixels: 2 });
    const u06 = applyResolution(graphOf(U06_ID), { aspectRatio: '9:16', resolution: '480p' }) as any;
    expect([u06['665'].inputs['自定义宽'], u06['665'].inputs['自定义高']]).toEqual([480, 832]);
  });
});

describe('reference rewiring', () => {
  it('finds the loader slots of the U06 graph through the trim nodes', () => {
    const slots = findReferenceSlots(graphOf(U06_ID));
    expect(slots.images).toHaveLength(9);
    expect(slots.images[0]).toBe('137:image');
    expect(slots.audios).toEqual(['719:audio', '720:audio', '721:audio']);
  });

  it('rewires two images and a video, reusing the first loader', () => {
    const out = rewireReferenceInputs(graphOf(U06_ID), { images: ['a.png', 'b.png'], videos: ['v.mp4'] }) as any;
    const main = out['136'].inputs;
    expect(Object.keys(main).filter((k) => /^ref_(images|videos|audios)\./.test(k))).toEqual([
      'ref_images.ref_image_0',
      'ref_images.ref_image_1',
      'ref_videos.ref_video_0',
    ]);
    expect(main['ref_images.ref_image_0']).toEqual(['137', 0]);
    expect(out['137'].inputs.image).toBe('a.png');
    expect(out['1316']).toMatchObject({ class_type: 'LoadImage', inputs: { image: 'b.png' }, _meta: { title: '参考图 2' } });
    expect(out['1317']).toMatchObject({ class_type: 'VHS_LoadVideo', inputs: { video: 'v.mp4', frame_load_cap: 360 } });
    expect(out['139']).toBeUndefined();
    expect(out['735']).toBeUndefined();
  });

  it('without uploads removes every reference and switches the task to text', () => {
    const g: ApiGraph = {
      '1': { class_type: 'LoadImage', inputs: { image: 'x.png' } },
      '2': { class_type: 'MiniMaxH3AudioConditioningT8', inputs: { task_type: 'Ref2VA', strict_prompt_tags: true, 'ref_images.ref_image_0': ['1', 0] } },
    };
    const out = rewireReferenceInputs(g, {}) as any;
    expect(out['2'].inputs).toEqual({ task_type: 'T2VA', strict_prompt_tags: false });
    expect(out['1']).toBeUndefined();
  });
});
