// The chat view with the bar's work menu on the real host: choosing a work
// shows its latest conversation, a new work starts a fresh one, and deleting
// the open work takes its conversations off the list and out of the chat.
import path from 'node:path';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { until } from '@tests/support/host/testWait';
import { answerDialog, dialogSlot } from '@/shell/dialogs/dialogSlot';
import { useConfigStore } from '@/shell/configStore';
import { setProjectsAccess } from '@/shell/projectsAccess';
import { setRuntimeConfig } from '@/shell/runtimeConfig';
import { toastList } from '@/shell/toasts';
import { useProjectsStore } from '@/works/projectsStore';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { makeStore } from '@tests/support/fixtures/chatLoopFixture';
import { useSessionsStore } from '@/agent/sessions/sessionsStore';
import ChatView from './ChatView.vue';

const w = useWorksHost();
afterEach(() => setProjectsAccess(null));

const chatOf = (content: string) => ({ line: 'workspace' as const, execMode: 'full' as const, chatMessages: [{ id: 'u1', role: 'user' as const, content }] });

describe('ChatView with the work menu', () => {
  it('shows the chosen work\'s latest conversation, a fresh one for a new work, and drops a deleted work\'s conversations', async () => {
    const h = makeStore({ services: { projects: () => useProjectsStore() as never } });
    // The view's configuration store starts from the defaults: it keeps the test's archive.
    const config = useConfigStore();
    config.cfg.archiveRoot = path.dirname(w.works);
    setRuntimeConfig(config.cfg);
    const works = useProjectsStore();
    setProjectsAccess({
      current: () => works.current,
      open: (id) => works.open(id),
      closeCurrent: () => works.closeCurrent(),
      restore: async () => false,
      setCurrentEpisode: () => {},
      setPlan: (plan) => works.setPlan(plan),
      lastSaveError: () => null,
      blobGet: async () => null,
      blobUrl: async () => null,
    });
    const a = await works.create('甲', false, 'palvo');
    works.closeCurrent();
    const sessions = useSessionsStore();
    await sessions.ready;
    await sessions.upsert('s-old', 'chat', '甲的旧对话', chatOf('旧的'), a, null);
    await new Promise((r) => setTimeout(r, 5));
    await sessions.upsert('s-new', 'chat', '甲的新对话', chatOf('新的'), a, null);
    localStorage.removeItem('palvo_last_chat_session');

    const v: VueWrapper = mount(ChatView, { global: { directives: { tip: {} } }, attachTo: document.body });
    await until(() => v.find('.chat-view[data-ready="true"]').exists(), 'the view to start');
    h.store.setActiveLine('workspace');
    await flushPromises();

    const pick = async (label: string) => {
      await v.get('.wm-pick').trigger('click');
      const item = v.findAll('.wm-menu [role^="menuitem"]').find((b) => b.text() === label);
      expect(item, label).toBeTruthy();
      await item!.trigger('click');
      await flushPromises();
    };
    const shown = () => {
      const on = v.find('.cv-session.on .cv-session-title');
      return on.exists() ? on.text() : '';
    };
    const bar = () => v.get('.cv-bar .cv-folder').text();

    await pick('新建作品…');
    answerDialog('乙');
    await until(() => bar() === '作品：乙' && !v.find('.cv-session.on').exists(), 'a fresh conversation on the new work');
    expect(h.store.activeId).toMatch(/^draft_/);
    expect(h.store.messages).toEqual([]);

    await pick('漫剧甲');
    await until(() => bar() === '作品：甲' && shown() === '甲的新对话', "the work's latest conversation");
    expect(h.store.messages.map((m) => m.text)).toEqual(['新的']);

    await pick('从磁盘删除…');
    await until(() => dialogSlot.value?.title === '删除作品', 'the delete confirmation');
    answerDialog(true);
    await until(() => toastList.at(-1)?.msg === '已永久删除（磁盘文件夹已删除）', 'the delete');
    await until(() => !v.find('.cv-session').exists(), 'the conversations gone from the list');
    expect(sessions.list.map((e) => e.id)).toEqual([]);
    expect(h.store.sessions.has('s-new')).toBe(false);
    expect(h.store.activeId).toMatch(/^draft_/);
    expect(w.exists(w.workDir('甲'))).toBe(false);
    v.unmount();
  });
});
