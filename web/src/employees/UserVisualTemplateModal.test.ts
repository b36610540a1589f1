import { existsSync } from 'node:fs';
import path from 'node:path';
import { flushPromises, mount } from '@vue/test-utils';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { dialogSlot } from '@/shell/dialogs/dialogSlot';
import { resetToastsForTest, toastList } from '@/shell/toasts';
import { useSkillsHost, writeTree } from '@tests/support/fixtures/skillsFixture';
import { resetSkillsRoot, saveCustomTemplate } from './custom';
import UserVisualTemplateModal from './UserVisualTemplateModal.vue';
import { until } from '@tests/support/host/testWait';

const clipboard = { fail: false, text: '' };
vi.mock('@/host/desktop', async (original) => ({
  ...(await original<typeof import('@/host/desktop')>()),
  writeClipboardText: vi.fn(async (text: string) => {
    if (clipboard.fail) throw new Error('no clipboard');
    clipboard.text = text;
  }),
}));

const toasts = () => toastList.map((t) => t.msg);

describe('UserVisualTemplateModal', () => {
  const fx = useSkillsHost();

  beforeEach(() => {
    resetSkillsRoot();
    resetToastsForTest();
    Object.assign(clipboard, { fail: false, text: '' });
  });

  const open = (productLine = 'palvo') =>
    mount(UserVisualTemplateModal, { props: { productLine }, global: { directives: { tip: {} } }, attachTo: document.body });

  it('saves only with a Han name and a method, reports cleared slots and keeps the cleaned text', async () => {
    const w = open();
    await flushPromises();
    await w.find('[data-testid="uvt-name"]').setValue('Writer');
    await w.find('[data-testid="uvt-method"]').setValue('写法 {{画幅}} 与 {镜头:2}\n<<换镜>>');
    expect(w.find('[data-testid="uvt-save"]').attributes('disabled')).toBeDefined();
    expect(w.find('[data-testid="uvt-import"]').attributes('disabled')).toBeDefined();
    await w.find('[data-testid="uvt-name"]').setValue('Writer 甲');
    await w.find('.uvt-chip[data-delivery="video-only"]').trigger('click');
    await w.find('[data-testid="uvt-save"]').trigger('click');
    await until(() => !!w.emitted('saved'), 'the save');
    expect(toasts()).toContain('已导入模版「Writer 甲」；已清掉 2 处变量槽，变量和字段由软件导入后自动加上');
    expect((w.find('[data-testid="uvt-method"]').element as HTMLTextAreaElement).value).toBe('写法 与');
    const saved = w.emitted('saved')![0]![0] as { id: string; skillPackageId: string; productLine: string };
    expect(w.emitted('imported')![0]![0]).toEqual(saved);
    expect(saved).toMatchObject({ skillPackageId: 'app:_自定义视觉模版', productLine: 'palvo', displayName: 'Writer 甲' });
    expect(w.find('.uvt-item.editing .uvt-item-kind').text()).toBe('视频');
    w.unmount();
  });

  it('shows only the image chip for comics, forces it when editing, and deletes a broken entry it cannot open', async () => {
    const saved = await saveCustomTemplate({ displayName: '漫画法', methodBody: '方法', productLine: 'comic' });
    writeTree(await fx.appRoot(), { '_自定义视觉模版/custom-bad/员工注册.json': '{' });
    const w = open('comic');
    await until(() => w.findAll('.uvt-item').length === 2, 'the list');
    expect(w.findAll('.uvt-chip').map((c) => c.text())).toEqual(['图片']);
    await w.find(`.uvt-item[data-id="${saved.id}"] [data-action="edit"]`).trigger('click');
    await until(() => (w.find('[data-testid="uvt-name"]').element as HTMLInputElement).value === '漫画法', 'the form filled');
    expect(w.find('.uvt-chip.on').text()).toBe('图片');
    const broken = w.find('.uvt-item[data-id="custom-bad"]');
    expect(broken.find('.uvt-item-kind').text()).toBe('无法读取');
    expect(broken.find('[data-action="edit"]').attributes('disabled')).toBeDefined();
    await broken.find('[data-action="delete"]').trigger('click');
    await until(() => dialogSlot.value !== null, 'the confirmation');
    expect(dialogSlot.value!.message).toBe('删除模版「无法读取（custom-bad）」？删了就找不回来了。');
    dialogSlot.value!.resolve(true);
    dialogSlot.value = null;
    await until(() => !!w.emitted('deleted'), 'the deletion');
    expect(w.emitted('deleted')![0]![0]).toEqual({ id: 'custom-bad' });
    expect(existsSync(path.join(await fx.appRoot(), '_自定义视觉模版', 'custom-bad'))).toBe(false);
    // The edited template stays in the form.
    expect((w.find('[data-testid="uvt-name"]').element as HTMLInputElement).value).toBe('漫画法');
    w.unmount();
  });

  it('copies the formatting instruction, or falls back without touching a filled method box', async () => {
    const w = open('ecom');
    await flushPromises();
    expect(w.findAll('.uvt-chip').map((c) => c.text())).toEqual(['视频']);
    await w.find('[data-testid="uvt-copy"]').trigger('click');
    await until(() => toasts().includes('已复制格式化口令，发给外部 AI 后把结果贴回本框'), 'the copy');
    expect(clipboard.text).toContain('软件交差产物是「视频」');
    clipboard.fail = true;
    await w.find('[data-testid="uvt-method"]').setValue('我的方法');
    await w.find('[data-testid="uvt-copy"]').trigger('click');
    await until(() => toasts().includes('剪贴板用不了，请先清空方法框再点一次，或手动全选复制'), 'the refusal');
    expect((w.find('[data-testid="uvt-method"]').element as HTMLTextAreaElement).value).toBe('我的方法');
    await w.find('[data-testid="uvt-method"]').setValue('');
    await w.find('[data-testid="uvt-copy"]').trigger('click');
    await until(() => toasts().includes('剪贴板用不了，已把格式化口令填进方法框，可全选复制'), 'the fallback');
    expect((w.find('[data-testid="uvt-method"]').element as HTMLTextAreaElement).value).toContain('【原文】');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(w.emitted('close')).toHaveLength(1);
    w.unmount();
  });
});
