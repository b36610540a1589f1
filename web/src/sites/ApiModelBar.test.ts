import { createHash } from 'node:crypto';
import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import { useTestHost } from '@/host/testHostFixture';
import { useConfigStore } from '@/shell/configStore';
import ApiModelBar from './ApiModelBar.vue';
import { useApiSitesStore } from './apiSitesStore';
import { loadSiteRegistry } from './siteRegistry';

const VIDEO = (name: string, durations: number[]) =>
  `{ name: '${name}', modelName: '${name}', type: 'video', mode: ['text'], audio: false, durationResolutionMap: [{ duration: ${JSON.stringify(durations)}, resolution: ['720p'] }] }`;
const source = `export const vendor = { id: 'vv', version: '1.0', name: 'V', author: 'a', inputs: [], inputValues: {},
  models: [${VIDEO('short', [5])}, ${VIDEO('long', [5, 10])}, { name: 'Img', modelName: 'img', type: 'image', mode: ['text'], sizes: ['1K', '2K'] }] };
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
});
