// Speed of the pure workflow steps on large inputs (asserts nothing; goals:
// recognising a 400-node graph under 15 ms, fitting models against 3,000
// server files under 40 ms).
//   npx vitest bench --run src/comfyui/workflow.bench.ts
import { bench, describe } from 'vitest';
import type { ApiGraph } from './graph';
import u17Graph from './u17-omni-ref.json';
import { recognizeWorkflow } from './recognizeWorkflow';
import { resolveWorkflowModels } from './resolveModels';

/** 100 chains of loader → encoder → conditioning → sampler. */
function bigGraph(): ApiGraph {
  const g: ApiGraph = {};
  for (let i = 0; i < 100; i++) {
    const b = i * 4;
    g[b] = { class_type: 'UNETLoader', inputs: { unet_name: `minimax/h3_ref2va_${i}_fp8.safetensors` } };
    g[b + 1] = { class_type: 'CLIPTextEncode', inputs: { text: `prompt ${i}`, clip: [String(b), 0] } };
    g[b + 2] = { class_type: 'ConditioningCombine', inputs: { conditioning_1: [String(b + 1), 0] } };
    g[b + 3] = { class_type: 'KSampler', inputs: { seed: i, model: [String(b), 0], positive: [String(b + 2), 0], negative: [String(b + 1), 0] } };
  }
  return g;
}

const graph = bigGraph();
const listing = {
  unet: Array.from({ length: 1500 }, (_, i) => `minimax/h3_${i % 2 ? 'ref2va' : 'fl2va'}_${i}_${i % 3 ? 'fp8' : 'nvfp4'}.safetensors`),
  diffusion_models: Array.from({ length: 1500 }, (_, i) => `other/model_${i}_int8_convrot.safetensors`),
};
const small = Object.fromEntries(Object.entries(graph).slice(0, 8));

// A server with 3,000 files over the folders the built-in omni workflow reads,
// none named exactly as the graph names them, so every input is fitted.
const FOLDERS = ['vae', 'clip', 'text_encoders', 'loras', 'unet', 'diffusion_models', 'upscale_models', 'checkpoints'];
const STEMS = ['minimax_h3_video_vae', 'qwen3vl_32b_minimax_h3', 'minimax/minimax_h3_fl2v_turbo_8step', 'minimax/minimax_h3_hybrid_fl2va_ref2va', 'minimax_h3_latent_upscaler_3d', 'other_model'];
const QUANTS = ['fp16', 'bf16', 'fp8_e4m3fn', 'nvfp4', 'int8_convrot', 'gguf_q4'];
const serverListing = Object.fromEntries(
  FOLDERS.map((folder, f) => [
    folder,
    Array.from({ length: 375 }, (_, i) => `${STEMS[(i + f) % STEMS.length]}_v${i}_${QUANTS[i % QUANTS.length]}.safetensors`),
  ]),
);

describe('workflow steps', () => {
  bench('recognise a 400-node graph', () => {
    recognizeWorkflow(graph);
  });
  bench('fit two model inputs against 3,000 server files', () => {
    resolveWorkflowModels(small, listing, { gpuName: 'RTX 4090' });
  });
  bench('fit the built-in omni workflow (10 model inputs) against 3,000 server files', () => {
    resolveWorkflowModels(u17Graph as ApiGraph, serverListing, { gpuName: 'RTX 4090' });
  });
});
