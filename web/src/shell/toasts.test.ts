import { mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import ToastStack from './ToastStack.vue';
import { installToastSink, notify, setNotifySink, showToast, toastList, resetToastsForTest } from './toasts';

describe('toasts', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetToastsForTest();
  });
  afterEach(() => {
    vi.useRealTimers();
    setNotifySink(null);
  });

  const shown = () => toastList.map((t) => `${t.type}:${t.msg}${t.sticky ? ':sticky' : ''}`);

  it('drops the same toast within 250 ms; a different type replaces it', () => {
    showToast('已保存', 'ok');
    vi.advanceTimersByTime(100);
    expect(showToast('已保存', 'ok')).toBeNull();
    expect(shown()).toEqual(['ok:已保存']);
    showToast('已保存', 'warn');
    expect(shown()).toEqual(['warn:已保存']);
    vi.advanceTimersByTime(250);
    expect(showToast('已保存', 'warn')).not.toBeNull();
    expect(toastList).toHaveLength(1);
  });

  it('shows a dismissed toast again at once', async () => {
    const wrapper = mount(ToastStack);
    showToast('网络断开', 'err');
    await wrapper.vm.$nextTick();
    await wrapper.get('button[aria-label="关闭提示"]').trigger('click');
    expect(toastList).toHaveLength(0);
    showToast('网络断开', 'err');
    expect(shown()).toEqual(['err:网络断开']);
  });

  it('removes ordinary toasts after 5 s and keeps sticky ones until replaced', () => {
    showToast('完成');
    vi.advanceTimersByTime(4999);
    expect(toastList).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(toastList).toHaveLength(0);
    showToast('正在导出…', 'warn', true);
    vi.advanceTimersByTime(60000);
    expect(shown()).toEqual(['warn:正在导出…:sticky']);
    showToast('导出完成', 'ok');
    expect(shown()).toEqual(['ok:导出完成']);
  });

  it('renders the toast with its style class and a labelled close button', async () => {
    const wrapper = mount(ToastStack);
    showToast('保存失败：磁盘已满', 'err', true);
    await wrapper.vm.$nextTick();
    const toast = wrapper.get('[role="alert"]');
    expect(toast.text()).toContain('保存失败：磁盘已满');
    expect(toast.classes()).toEqual(expect.arrayContaining(['err', 'sticky']));
    expect(wrapper.get('button').attributes('title')).toBe('关闭');
  });

  it('masks secrets before showing them', () => {
    showToast('请求失败：Bearer abcdefghijklmnop');
    expect(toastList[0]!.msg).toBe('请求失败：Bearer [REDACTED]');
  });

  it('notify writes to the console until the shell routes it to toasts', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    notify('复制失败', 'err');
    expect(error).toHaveBeenCalledWith('[toast]', '复制失败');
    expect(toastList).toHaveLength(0);
    installToastSink();
    notify('已复制', 'ok');
    expect(shown()).toEqual(['ok:已复制']);
    error.mockRestore();
  });
});
