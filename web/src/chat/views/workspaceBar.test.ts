// The working-folder bar on the real host: the folder menu creates a blank
// folder under the data folder with a safe name and opens it, switches to a
// recent folder and closes the folder, each with its toast.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { normalizeAppConfig } from '@/shell/appConfig';
import { setRuntimeConfig } from '@/shell/runtimeConfig';
import { answerDialog, dialogSlot } from '@/shell/dialogs/dialogSlot';
import { toastList } from '@/shell/toasts';
import { useProjectsStore } from '@/works/projectsStore';
import { useWorkingFoldersStore } from '@/agent/assembly/workingFolders';
import WorkspaceBar from './WorkspaceBar.vue';
import { blankFolderName } from './workspaceFolders';
import { until } from '@tests/support/host/testWait';

const fx = useTestHost({ scope: 'file' });

beforeEach(() => {
  setActivePinia(createPinia());
  localStorage.clear();
  setRuntimeConfig(normalizeAppConfig({ archiveRoot: path.join(fx.dir, 'archive') }));
});

const lastToast = () => toastList[toastList.length - 1]?.msg;

describe('blank folder names', () => {
  it.each([
    ['  第一季  ', '第一季'],
    ['a/b\\c:d*e?f"g<h>i|j', 'a_b_c_d_e_f_g_h_i_j'],
    ['..', '__'],
    ['   ', ''],
  ])('%j becomes %j', (typed, name) => expect(blankFolderName(typed)).toBe(name));
});

describe('WorkspaceBar', () => {
  it('creates a blank folder, switches between recent folders and closes', async () => {
    const folders = useWorkingFoldersStore();
    const w = mount(WorkspaceBar, { props: { line: 'agent', work: null }, global: { directives: { tip: {} } }, attachTo: document.body });
    expect(w.get('.cv-folder').text()).toBe('未打开');

    await w.get('.cv-pick').trigger('click');
    const items = () => w.findAll('[role="menu"] .wb-item').map((b) => b.text());
    expect(items()).toEqual(['添加本地项目文件夹…', '新建空白工作目录']);
    await w.findAll('[role="menu"] .wb-item')[1]!.trigger('click');
    await flushPromises();
    expect(dialogSlot.value?.title).toBe('新建空白工作目录');
    dialogSlot.value!.resolve('短剧:第一季');
    await flushPromises();
    await new Promise((r) => setTimeout(r, 50));
    await flushPromises();
    expect(lastToast()).toBe('已创建并打开空白项目「短剧_第一季」');
    expect(folders.agentCwd.endsWith(path.join('.agent', '短剧_第一季'))).toBe(true);
    expect(existsSync(folders.agentCwd)).toBe(true);
    expect(w.get('.cv-folder').text()).toBe('工作目录：短剧_第一季');

    folders.setAgentCwd(path.join(fx.dir, 'other'), '别的');
    await w.get('.cv-pick').trigger('click');
    expect(w.findAll('[role="menuitemradio"]').map((b) => [b.text(), b.attributes('aria-checked')])).toEqual([
      ['别的', 'true'],
      ['短剧_第一季', 'false'],
    ]);
    await w.findAll('[role="menuitemradio"]')[1]!.trigger('click');
    expect(lastToast()).toBe('已打开工作目录【短剧_第一季】');
    await w.get('.cv-pick').trigger('click');
    await w.findAll('[role="menu"] > .wb-item').at(-1)!.trigger('click');
    expect(lastToast()).toBe('已关闭工作目录');
    expect(folders.agentCwd).toBe('');
    w.unmount();
  });
});

describe('WorkspaceBar work menu', () => {
  it('creates a work of the view\'s product type, lists it with its line label, promotes a draft and works without a project', async () => {
    const works = useProjectsStore();
    const w = mount(WorkspaceBar, { props: { line: 'workspace', work: null, productType: 'comic' }, global: { directives: { tip: {} } }, attachTo: document.body });
    const menuItems = () => w.findAll('[role="menu"] [role^="menuitem"]').map((b) => b.text());
    const click = async (label: string) => {
      await w.findAll('[role="menu"] [role^="menuitem"]').find((b) => b.text() === label)!.trigger('click');
      await flushPromises();
    };
    await w.get('.wm-pick').trigger('click');
    expect(menuItems()).toEqual(['新建作品…', '添加历史项目…', '添加本地项目文件夹…']);
    await click('新建作品…');
    expect(dialogSlot.value?.title).toBe('新建作品');
    answerDialog(' 雨夜 ');
    await until(() => !!w.emitted('work-changed'), 'the work-changed event');
    expect(lastToast()).toBe('已创建并打开作品「雨夜」');
    expect(w.emitted('work-changed')).toEqual([[{ fresh: true }]]);
    expect(works.current).toMatchObject({ name: '雨夜', productType: 'comic' });

    await works.create('草稿一', true, 'comic');
    await w.setProps({ work: works.current });
    expect(w.get('.wb-tag').text()).toBe('草稿');
    await w.get('.wm-pick').trigger('click');
    expect(w.findAll('[role="menuitemradio"]').map((b) => [b.text(), b.attributes('aria-checked')])).toEqual([
      ['草稿草稿一', 'true'],
      ['条漫雨夜', 'false'],
    ]);
    expect(menuItems()).toContain('转为正式项目');
    await w.get('.wm-pick').trigger('click');
    await w.get('.wb-promote').trigger('click');
    await until(() => lastToast() === '已转为正式项目【草稿一】', 'the promotion toast');
    expect(lastToast()).toBe('已转为正式项目【草稿一】');

    await w.get('.wm-pick').trigger('click');
    await click('不使用项目');
    expect(lastToast()).toBe('已切换为「不使用项目」');
    expect(works.current).toBeNull();
    expect(w.emitted('work-changed')!.at(-1)).toEqual([{ fresh: true }]);
    w.unmount();
  });
});
