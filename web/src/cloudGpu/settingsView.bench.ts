// Speed of the ComfyUI tab (asserts nothing; goal: with 40 machines and 100
// workflows it renders within 150 ms).
//   npx vitest bench --run src/cloudGpu/settingsView.bench.ts
import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { bench, describe } from 'vitest';
import ComfyUISettings from '@/comfyui/ComfyUISettings.vue';
import { useComfyUIStore } from '@/comfyui/comfyuiStore';
import { tip } from '@/shell/controls/tip';
import { normalizeInstance, type CloudGpuInstance } from './autodlClient';
import { useAutoDlStore } from './autodlStore';

const machines: CloudGpuInstance[] = Array.from({ length: 40 }, (_, i) =>
  normalizeInstance({
    uuid: `m-${i}`,
    machine_alias: `机器 ${i}`,
    status: ['running', 'stopped', 'starting'][i % 3],
    region_name: '北京B区',
    gpu_spec_uuid: '5090-p',
    charge_type: 'payg',
    start_mode: 'gpu',
    service_6006_domain: `m-${i}.example`,
  })!,
);

describe('the ComfyUI tab', () => {
  bench(
    'render with 40 machines and 100 workflows',
    () => {
      setActivePinia(createPinia());
      const comfy = useComfyUIStore();
      comfy.loaded = true;
      comfy.workflows = Array.from({ length: 100 }, (_, i) => ({
        id: `w${i}`,
        name: `工作流 ${i}`,
        kind: i % 2 ? 'video' : 'image',
        bindings: [{ paramType: 'positive_prompt', nodeId: '6', fieldName: 'text', label: '正向提示词', origin: 'trace' }],
        configFields: [],
      }));
      const pool = useAutoDlStore();
      pool.load = async () => {};
      pool.connected = true;
      pool.instances = machines;
      mount(ComfyUISettings, { global: { directives: { tip } } }).unmount();
    },
    { iterations: 20, time: 0, warmupIterations: 1 },
  );
});

