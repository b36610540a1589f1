// Speed of the pure workflow steps on large inputs (asserts nothing; goals:
// recognising a 400-node graph under 15 ms, fitting models against 3,000
// server files under 40 ms).
//   npx vitest bench --run src/comfyui/workflow.bench.ts
import { bench, describe } from 'vitest';
import type { ApiGraph } from './graph';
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

describe('workflow steps', () => {
  bench('recognise a 400-node graph', () => {
    recognizeWorkflow(graph);
  });
  bench('fit two model inputs against 3,000 server files', () => {
    resolveWorkflowModels(small, listing, { gpuName: 'RTX 4090' });
  });
});
