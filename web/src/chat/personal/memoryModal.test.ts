// The personalisation dialog against the real host's file commands: memory in
// a temporary folder's ".memory.json".
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MemoryStore, hostMemoryBackend, setSharedMemoryStore } from '@/agent/memory';
import { setSessionIndexSource } from '@/agent/sessions/sessionIndexAccess';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { resetToastsForTest, toastList } from '@/shell/toasts';
import MemoryModal from './MemoryModal.vue';
import { compactionFromSlider, memoryMeter } from './memoryView';
import { until } from '@tests/support/host/testWait';

const fixture = useTestHost({ scope: 'file' });
const file = () => path.join(fixture.dir, '.memory.json');
const stored = () => JSON.parse(readFileSync(file(), 'utf8'));
/** The stored memory, or an empty one while the host is still writing the file. */
const peek = (): { notes: { text: string }[]; profile: { text: string }[]; enabled?: boolean } => {
  try {
    return stored();
  } catch {
    return { notes: [], profile: [] };
  }
};
const toasts = () => toastList.map((t) => t.msg);

async function mounted(props: Record<string, unknown> = {}): Promise<VueWrapper> {
  const w = mount(MemoryModal, { props: { embedded: true, ...props }, global: { directives: { tip: {} } }, attachTo: document.body });
  await until(() => w.find('[data-loaded="true"]').exists(), 'the first load');
  return w;
}

beforeEach(() => {
  setSharedMemoryStore(new MemoryStore({ backend: hostMemoryBackend(() => fixture.dir) }));
  resetToastsForTest();
  document.body.innerHTML = '';
});
afterEach(() => setSessionIndexSource(null));

describe('memory rules', () => {
  it('shows 7,300 of 8,000 note characters as 91% and a warning; the slider maps 5 to off and 99 to 98', () => {
    expect(memoryMeter('notes', [{ id: 'a', text: 'x'.repeat(7300), at: 0, source: 'user' }])).toEqual({ used: 7300, cap: 8000, percent: 91, warn: true, text: '7300 / 8000 字' });
    expect(memoryMeter('profile', []).warn).toBe(false);
    expect([5, 9, 10, 50, 99].map(compactionFromSlider)).toEqual([
      { compactionEnabled: false },
      { compactionEnabled: false },
      { compactionEnabled: true, compactionThresholdPercent: 10 },
      { compactionEnabled: true, compactionThresholdPercent: 50 },
      { compactionEnabled: true, compactionThresholdPercent: 98 },
    ]);
  });
});

describe('MemoryModal', () => {
  it('adds, edits and deletes notes in .memory.json and refuses an empty edit', async () => {
    const w = await mounted();
    expect(w.text()).toContain('暂无笔记。在下方手动添加，或对 AI 说「记住：…」即可自动记录。');
    await w.get('textarea[name="memory-add"]').setValue('  回答用中文  ');
    await w.get('form.mm-add').trigger('submit');
    await until(() => w.findAll('.mm-entry').length === 1, 'the added note');
    expect(stored().notes.map((e: { text: string; source: string }) => [e.text, e.source])).toEqual([['回答用中文', 'user']]);
    expect(w.get('[role="tab"][aria-selected="true"]').text()).toBe('笔记 1');

    await w.get('.mm-entry button[aria-label="编辑"]').trigger('click');
    await w.get('.mm-entry textarea').setValue('   ');
    await w.findAll('.mm-entry button').find((b) => b.text() === '保存')!.trigger('click');
    expect(toasts()).toEqual(['内容不能为空']);
    await w.get('.mm-entry textarea').setValue('回答用简体中文');
    await w.findAll('.mm-entry button').find((b) => b.text() === '保存')!.trigger('click');
    await until(() => peek().notes[0]?.text === '回答用简体中文' && w.find('.mm-entry button[aria-label="删除"]').exists(), 'the edit written');

    const { dialogSlot } = await import('@/shell/dialogs/dialogSlot');
    await w.get('.mm-entry button[aria-label="删除"]').trigger('click');
    expect(dialogSlot.value?.message).toBe('确定删除这条「项目笔记」？删除后不可恢复。');
    dialogSlot.value!.resolve(true);
    await until(() => peek().notes.length === 0 && peek().enabled !== undefined, 'the delete written');
  });

  it('accepts a pending candidate into the profile and switches memory off', async () => {
    writeFileSync(file(), JSON.stringify({ pendingProfile: [{ id: 'p1', text: '喜欢冷色调', at: 1, source: 'ai' }] }));
    const w = await mounted({ initialTab: 'profile' });
    expect(w.get('.mm-pending-head').text()).toBe('1 待确认偏好 · AI 从对话中提炼，采纳后才会生效');
    await w.findAll('.mm-candidate button').find((b) => b.text() === '采纳')!.trigger('click');
    await until(() => toasts().includes('已采纳为用户画像'), 'the accept');
    expect(stored().profile.map((e: { text: string }) => e.text)).toEqual(['喜欢冷色调']);
    expect(w.find('.mm-pending').exists()).toBe(false);
    expect(w.get('[role="tab"][aria-selected="true"]').text()).toBe('用户画像 1');

    await w.get('.mm-switch').trigger('click');
    await until(() => toasts().includes('个性化已关闭'), 'the switch');
    expect(stored().enabled).toBe(false);
    expect(w.get('.mm-switch').text()).toBe('已关闭');
  });

  it('moves between tabs by arrow keys and opens a session found by search', async () => {
    setSessionIndexSource(() => [
      { id: 's-content', kind: 'chat', title: '周报', search: '周报\n讨论分镜节奏' },
      { id: 's-title', kind: 'agent', title: '分镜节奏调整', search: '' },
    ]);
    const w = await mounted();
    await w.get('[role="tab"][aria-selected="true"]').trigger('keydown', { key: 'ArrowLeft' });
    expect(w.get('[role="tab"][aria-selected="true"]').text()).toBe('搜索历史');
    await flushPromises();
    expect(document.activeElement?.textContent?.trim()).toBe('搜索历史');
    expect(w.text()).toContain('输入关键词，检索全部历史会话（标题 / 目标 / 对话 / 产物）。');
    await w.get('input[name="session-search"]').setValue('没有的词');
    expect(w.text()).toContain('没有匹配「没有的词」的历史。');
    await w.get('input[name="session-search"]').setValue('分镜节奏');
    const hits = w.findAll('.mm-hit');
    expect(hits.map((h) => h.find('.ap-name').text())).toEqual(['分镜节奏调整', '周报']);
    await hits[0]!.trigger('click');
    expect(w.emitted('open-session')).toEqual([['s-title']]);
    expect(w.emitted('close')).toHaveLength(1);
  });
});

describe('CompactionSetting', () => {
  it('switches compaction off at 5 and stores 98 at 99 in the configuration file', async () => {
    const { createPinia, setActivePinia } = await import('pinia');
    const { resetConfigFileForTest } = await import('@/shell/configFile');
    const { useConfigStore } = await import('@/shell/configStore');
    const { invoke } = await import('@/host');
    const { compactionDefaults } = await import('@/agent/compaction/settings');
    const CompactionSetting = (await import('./CompactionSetting.vue')).default;
    setActivePinia(createPinia());
    resetConfigFileForTest();
    const w = mount(CompactionSetting);
    const slider = w.get('input[name="compaction"]');
    const onDisk = async () => JSON.parse(await invoke('fs_read_text', { root: await invoke('config_dir'), rel: 'app-config.json' }));
    await slider.setValue(5);
    await slider.trigger('change');
    await until(() => useConfigStore().cfg.compactionEnabled === false, 'compaction off');
    expect(w.get('.cs-label').text()).toBe('自动压缩：已关闭');
    expect(compactionDefaults().enabled).toBe(false);
    let disk: Record<string, unknown> = {};
    for (let i = 0; i < 100 && disk.compactionEnabled !== false; i++) {
      disk = await onDisk().catch(() => ({}));
      await new Promise((r) => setTimeout(r, 10));
    }
    expect(disk.compactionEnabled).toBe(false);
    await slider.setValue(99);
    await slider.trigger('change');
    await until(() => useConfigStore().cfg.compactionEnabled, 'compaction on');
    expect(w.get('.cs-label').text()).toBe('自动压缩：98%触发');
    for (let i = 0; i < 100 && disk.compactionEnabled !== true; i++) {
      disk = await onDisk();
      await new Promise((r) => setTimeout(r, 10));
    }
    expect(disk).toMatchObject({ compactionEnabled: true, compactionThresholdPercent: 98 });
  });
});
