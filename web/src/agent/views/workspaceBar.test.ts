// The working-folder bar on the real host: the folder menu creates a blank
// folder under the data folder with a safe name and opens it, switches to a
// recent folder and closes the folder, each with its toast.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { useTestHost } from '@/host/testHostFixture';
import { normalizeAppConfig } from '@/shell/appConfig';
import { setRuntimeConfig } from '@/shell/runtimeConfig';
import { dialogSlot } from '@/shell/dialogs/dialogSlot';
import { toastList } from '@/shell/toasts';
import { useChatAgentStore } from '../loop/chatAgent';
import PvWorkspaceBar from './PvWorkspaceBar.vue';
import { blankFolderName } from './workspaceFolders';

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

describe('PvWorkspaceBar', () => {
  it('creates a blank folder, switches between recent folders and closes', async () => {
    const chat = useChatAgentStore();
    const w = mount(PvWorkspaceBar, { props: { line: 'agent', work: null }, global: { directives: { tip: {} } }, attachTo: document.body });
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
    expect(chat.agentCwd.endsWith(path.join('.agent', '短剧_第一季'))).toBe(true);
    expect(existsSync(chat.agentCwd)).toBe(true);
    expect(w.get('.cv-folder').text()).toBe('工作目录：短剧_第一季');

    chat.setAgentCwd(path.join(fx.dir, 'other'), '别的');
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
    expect(chat.agentCwd).toBe('');
    w.unmount();
  });
});
