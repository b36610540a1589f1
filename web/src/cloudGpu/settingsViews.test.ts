import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import ComfyUISettings from '@/comfyui/ComfyUISettings.vue';
import { useComfyUIStore } from '@/comfyui/comfyuiStore';
import { nextInstanceName, shownAddress } from '@/comfyui/settingsRows';
import { tip } from '@/shell/controls/tip';
import { resetToastsForTest, toastList } from '@/shell/toasts';
import AutoDlSettings from './AutoDlSettings.vue';
import { normalizeInstance } from './autodlClient';
import { useAutoDlStore } from './autodlStore';

const global = { directives: { tip } };
const instance = (id: string, name: string, extra: Record<string, unknown> = {}) => ({
  id,
  name,
  address: `http://127.0.0.1:${8000 + Number(id.replace(/\D/g, '') || 0)}`,
  enabled: true,
  authType: 'none' as const,
  timeoutMs: 120_000,
  maxConcurrency: 1,
  ...extra,
});

beforeEach(() => {
  localStorage.clear();
  setActivePinia(createPinia());
  resetToastsForTest();
  const comfy = useComfyUIStore();
  comfy.loaded = true;
  const pool = useAutoDlStore();
  // The views load the pool when shown; here its state is set by the test.
  vi.spyOn(pool, 'load').mockResolvedValue();
  vi.spyOn(pool, 'startPolling').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('row texts', () => {
  it.each([
    [['ComfyUI-1', 'ComfyUI-7', 'ComfyUI-x', 'ComfyUI-12a'], 'ComfyUI-8'],
    [['本机'], 'ComfyUI-1'],
  ])('names %j propose %s', (names, next) => expect(nextInstanceName(names)).toBe(next));

  it.each([
    ['http://127.0.0.1:8188', 'http://127.0.0.1:8188'],
    ['https://u123456-a1b2c3d4e5f6-6006.westx.seetacloud.example', '…e5f6-6006'],
    ['https://gpu-box.example:8443', '…gpu-box'],
  ])('address %s shows as %s', (address, shown) => expect(shownAddress(address)).toBe(shown));
});

describe('the ComfyUI tab', () => {
  it('proposes the next name, validates as the user types, and lists only the user workflows', async () => {
    const comfy = useComfyUIStore();
    comfy.instances = [instance('a1', 'ComfyUI-1'), instance('a7', 'ComfyUI-7'), instance('autodl:x', '云卡', { autodlUuid: 'x' })];
    comfy.workflows = [
      { id: 'u17-omni-ref', name: 'U17 内置', kind: 'video', bindings: [], configFields: [], builtin: true },
      {
        id: 'w1',
        name: '我的出图',
        kind: 'image',
        bindings: [{ paramType: 'positive_prompt', nodeId: '6', fieldName: 'text', label: '正向提示词', origin: 'trace' }],
        configFields: [
          { nodeId: '4', fieldName: 'ckpt_name', label: '模型', kind: 'enum', originalValue: 'sdxl.safetensors' },
          { nodeId: '8', fieldName: 'api_key', label: '口令', kind: 'secret', originalValue: 'sk••••yz' },
          { nodeId: '9', fieldName: 'token', label: '口令', kind: 'secret', originalValue: '' },
        ],
      },
    ];
    const view = mount(ComfyUISettings, { global });
    await flushPromises();
    expect(view.findAll('[data-instance]').map((r) => r.attributes('data-instance'))).toEqual(['ComfyUI-1', 'ComfyUI-7']);
    const rows = view.findAll('[data-workflow]');
    expect(rows.map((r) => r.attributes('data-workflow'))).toEqual(['我的出图']);
    expect(rows[0]!.text()).toContain('还差：图片输出节点');
    expect(rows[0]!.text()).toContain('有 1 处需要填口令才能跑');
    await rows[0]!.find('.cw-toggle').trigger('click');
    // Secrets appear only in their stored, masked form.
    expect(view.text()).toContain('sk••••yz');
    expect(view.text()).toContain('（空）');

    await view.findAll('button').find((b) => b.text() === '添加')!.trigger('click');
    const [address, name] = view.findAll('.ci-form input');
    expect((address!.element as HTMLInputElement).value).toBe('http://127.0.0.1:8188');
    expect((name!.element as HTMLInputElement).value).toBe('ComfyUI-8');
    expect(view.findAll('button').some((b) => b.text() === '添加')).toBe(false);
    await address!.setValue('http://127.0.0.1:8007');
    expect(view.find('.ci-problem').text()).toBe('该地址已存在（ComfyUI-7）');
    expect(view.find('button[type="submit"]').attributes('disabled')).toBeDefined();
    await view.find('.ci-form').trigger('keydown', { key: 'Escape' });
    expect(view.find('.ci-form').exists()).toBe(false);
  });

  it('keeps the fold state of each section', async () => {
    const view = mount(ComfyUISettings, { global });
    await view.find('[aria-controls="cs-local-body"]').trigger('click');
    expect(localStorage.getItem('comfyui.fold.local')).toBe('0');
    expect(view.find('#cs-local-body').attributes('style')).toContain('display: none');
    view.unmount();
    const again = mount(ComfyUISettings, { global });
    expect(again.find('[aria-controls="cs-local-body"]').attributes('aria-expanded')).toBe('false');
    expect(again.find('[aria-controls="cs-cloud-body"]').attributes('aria-expanded')).toBe('true');
  });
});

describe('the cloud section', () => {
  const connect = () => {
    const pool = useAutoDlStore();
    pool.connected = true;
    pool.tokenHint = 'abcd••••wxyz';
    pool.balance = { assets: 12.345, voucherBalance: 5, available: 17.345, accumulate: 88 };
    pool.instances = [
      normalizeInstance({ uuid: 'm-run', machine_alias: '二号机', status: 'running', charge_type: 'payg', start_mode: 'gpu' })!,
      normalizeInstance({ uuid: 'm-off', machine_alias: '一号机', status: 'stopped' })!,
    ];
    return pool;
  };

  it('binds through a password field that is never filled from the store', async () => {
    const pool = useAutoDlStore();
    const bind = vi.spyOn(pool, 'bind').mockResolvedValue(2);
    const view = mount(AutoDlSettings, { global });
    await flushPromises();
    const field = view.find('input[placeholder="粘贴 Token"]');
    expect(field.attributes('type')).toBe('password');
    const submit = view.find('button[type="submit"]');
    expect(submit.attributes('disabled')).toBeDefined();
    await field.setValue('  my-token-123456 ');
    await view.findAll('button').find((b) => b.text() === '显示')!.trigger('click');
    expect(field.attributes('type')).toBe('text');
    await view.find('form').trigger('submit');
    await flushPromises();
    expect(bind).toHaveBeenCalledWith('  my-token-123456 ');
    expect(toastList.map((t) => t.msg)).toEqual(['已绑定，2 台实例']);
  });

  it('shows the balance, puts back bad idle minutes, and keeps release off for a running machine', async () => {
    const pool = connect();
    pool.settingsOpen = true;
    const view = mount(AutoDlSettings, { global });
    await flushPromises();
    // Shown to the fen, never more than the account holds.
    expect(view.find('.ad-available strong').text()).toBe('¥17.34');
    expect(view.text()).toContain('运行中 1/2');
    for (const bad of ['2.5', '0']) {
      const minutes = view.find('input[aria-label="空闲分钟数"]');
      await minutes.setValue(bad);
      await minutes.trigger('change');
      expect((minutes.element as HTMLInputElement).value).toBe('10');
      expect(toastList.at(-1)?.msg).toBe('须为不小于 1 的整数分钟');
    }
    expect(pool.hosting.idleShutdownMinutes).toBe(10);
    const card = (uuid: string) => view.find(`[data-machine="${uuid}"]`);
    const releaseOf = (uuid: string) => card(uuid).findAll('button').find((b) => b.text() === '退租')!;
    expect(releaseOf('m-run').attributes('disabled')).toBeDefined();
    expect(releaseOf('m-off').attributes('disabled')).toBeUndefined();
    expect(card('m-run').text()).toContain('按量计费');
    expect(card('m-run').text()).toContain('GPU 模式');
    const release = vi.spyOn(pool, 'release').mockResolvedValue();
    await releaseOf('m-off').trigger('click');
    expect(release).not.toHaveBeenCalled();
    await card('m-off').findAll('button').find((b) => b.text() === '确认退租')!.trigger('click');
    await flushPromises();
    expect(release).toHaveBeenCalledWith('m-off');
    expect(toastList.at(-1)?.msg).toBe('已退租');
  });

  it('renames a machine in place; Escape cancels', async () => {
    const pool = connect();
    const view = mount(AutoDlSettings, { global });
    await flushPromises();
    const title = () => view.find('[data-machine="m-off"] .mc-title');
    await title().trigger('click');
    const field = view.find('input[aria-label="设备显示名称"]');
    await field.setValue('不要');
    await field.trigger('keydown', { key: 'Escape' });
    expect(title().text()).toBe('一号机');
    await title().trigger('click');
    await view.find('input[aria-label="设备显示名称"]').setValue('渲染机');
    await view.find('input[aria-label="设备显示名称"]').trigger('keydown', { key: 'Enter' });
    expect(title().text()).toBe('渲染机');
    expect(pool.instances.find((i) => i.uuid === 'm-off')?.localName).toBe('渲染机');
  });
});
