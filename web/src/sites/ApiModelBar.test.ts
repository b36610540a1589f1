import { createHash } from 'node:crypto';
import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { useComfyUIStore } from '@/comfyui/comfyuiStore';
import type { ComfyUIWorkflow } from '@/comfyui/comfyuiStorage';
import { useConfigStore } from '@/shell/configStore';
import ApiModelBar from './ApiModelBar.vue';
import { useApiSitesStore } from './apiSitesStore';
import { loadSiteRegistry } from './siteRegistry';

const VIDEO = (name: string, durations: number[]) =>
  `{ name: '${name}', modelName: '${name}', type: 'video', mode: ['text'], audio: false, durationResolutionMap: [{ duration: ${JSON.stringify(durations)}, resolution: ['720p'] }] }`;
const source = `export const vendor = { id: 'vv', version: '1.0', name: 'V', author: 'a', inputs: [], inputValues: {},
  models: [${VIDEO('short', [5])}, ${VIDEO('long', [5, 10])}, { name: 'Img', modelName: 'img', type: 'image', mode: ['text'], sizes: ['1K', '2K'] },
    { name: 'Pro', modelName: 'pro', type: 'image', mode: ['text'], category: '高级' }] };
export const textRequest = () => null; export const imageRequest = async () => []; export const videoRequest = async () => '';`;

describe('ApiModelBar', () => {
  // Choosing a model saves the configuration through the host.
  useTestHost();
  beforeEach(async () => {
    setActivePinia(createPinia());
    const config = useConfigStore();
    config.cfg.apiSites.sites.vv = { enabled: true, publicInputValues: {}, keyCompatibility: { enabled: false } };
    config.cfg.apiSites.activeModels = { video: { siteId: 'vv', modelName: 'short' }, image: { siteId: 'vv', modelName: 'img' } };
    useApiSitesStore().registry = await loadSiteRegistry(
      [{ id: 'vv', sourceKind: 'user', source, sourceHash: createHash('sha256').update(source).digest('hex') }],
      config.cfg.apiSites,
    );
  });

  it('a new video model selects its largest duration; an unchanged one keeps a valid 5', async () => {
    const bar = mount(ApiModelBar, { props: { kind: 'video', videoDuration: 5, videoResolution: '720p', videoAspectRatio: '9:16' } });
    await nextTick();
    expect(bar.emitted('update:videoDuration')).toBeUndefined();
    await bar.find('select[aria-label="视频模型"]').setValue('vv::long');
    await nextTick();
    expect(bar.emitted('update:videoDuration')).toEqual([[10]]);
    expect(bar.text()).toContain('模式：text');
  });

  it('a model without qualities clears a chosen quality and an unknown size falls to the first', async () => {
    const bar = mount(ApiModelBar, { props: { kind: 'image', imageSize: '4K', imageAspectRatio: '1:1', imageQuality: 'high' } });
    await nextTick();
    expect(bar.emitted('update:imageQuality')).toEqual([['']]);
    expect(bar.emitted('update:imageSize')).toEqual([['1K']]);
    expect(bar.text()).toContain('当前无参考图（文本生图）');
  });

  it('lists ComfyUI workflows after the site models and fits the parameters to a chosen workflow', async () => {
    const bound = (t: string, nodeId: string) => ({ paramType: t, nodeId, fieldName: 'x', label: t, origin: 'trace' }) as ComfyUIWorkflow['bindings'][number];
    const comfy = useComfyUIStore();
    comfy.workflows = [
      { id: 'wf-video', name: '动起来', kind: 'video', bindings: [bound('positive_prompt', '1'), bound('output_video', '9'), bound('image', '4'), bound('image', '5')], configFields: [] },
      { id: 'wf-half', name: '缺输出', kind: 'video', bindings: [bound('positive_prompt', '1')], configFields: [] },
      { id: 'wf-image', name: '出图', kind: 'image', builtin: true, bindings: [bound('positive_prompt', '1'), bound('output_image', '9')], configFields: [] },
    ];
    comfy.loaded = true;
    const bar = mount(ApiModelBar, { props: { videoDuration: 5, videoResolution: '720p', videoAspectRatio: '9:16', imageSize: '1K', imageAspectRatio: '1:1' } });
    await nextTick();
    const labels = (kind: string) => bar.findAll(`select[aria-label="${kind}"] option`).map((o) => o.text());
    expect(labels('视频模型')).toEqual(['未选择视频模型', 'V / short', 'V / long', '本机-动起来', '本机-缺输出（待绑定）']);
    expect(labels('图片模型')).toEqual(['未选择图片模型', 'V / Img', 'V / Pro', '云卡-出图']);
    // Models with a category sit in a group of that name.
    expect(bar.find('select[aria-label="图片模型"] optgroup').attributes('label')).toBe('高级');

    await bar.find('select[aria-label="视频模型"]').setValue('_comfyui::wf-video');
    await nextTick();
    expect(useConfigStore().cfg.apiSites.activeModels.video).toEqual({ siteId: '_comfyui', modelName: 'wf-video' });
    // A new workflow takes the longest of 5 to 15 seconds and 768p.
    expect(bar.emitted('update:videoDuration')!.at(-1)).toEqual([15]);
    expect(bar.emitted('update:videoResolution')!.at(-1)).toEqual(['768p']);
    expect(bar.text()).toContain('模式：imageReference:2');

    // A workflow as the image model takes no size or ratio choices.
    await bar.find('select[aria-label="图片模型"]').setValue('_comfyui::wf-image');
    await nextTick();
    expect((bar.find('select[aria-label="图片模型"]').element as HTMLSelectElement).value).toBe('_comfyui::wf-image');
    expect(bar.text()).not.toContain('尺寸');
  });
});
