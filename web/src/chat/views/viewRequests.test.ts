// Requests from outside the chat view, with the real chat, sessions and
// works stores on the test host: an open-work request shows the work's
// latest production conversation (opening that work and giving the session
// the work's chat model), a work without conversations opens on a fresh one,
// a real work without a plan asks for the plan window once, and a
// conversation whose work is gone is not opened. File chips without a
// working root are reported, or looked for among all works on the production
// line (a stand-in system opener on PATH records what it is asked to show).
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { flushPromises, mount } from '@vue/test-utils';
import { getActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { useRecordingOpener } from '@tests/support/host/testOpener';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { until } from '@tests/support/host/testWait';
import { setPlanOf } from '@/records/workPlan';
import { normalizeAppConfig } from '@/shell/appConfig';
import { useConfigStore } from '@/shell/configStore';
import { setRuntimeConfig } from '@/shell/runtimeConfig';
import { resetToastsForTest, toastList } from '@/shell/toasts';
import { useProjectsStore } from '@/works/projectsStore';
import { installWorks } from '@/works/install';
import { makeStore, type ModelServer, pointSitesAt, useModelServer } from '@tests/support/fixtures/chatLoopFixture';
import type { SessionSnapshot } from '@/agent/sessions';
import { useSessionsStore } from '@/agent/sessions/sessionsStore';
import { dataRoot } from '@/shell/workPaths';
import MessageList from '../panels/MessageList.vue';
import ChatView from './ChatView.vue';
import { useViewRequestsStore } from '@/agent/loop/viewRequests';
import { latestWorkSession } from './useViewRequests';

const opener = useRecordingOpener();
const fx = useTestHost({ scope: 'file', env: opener.env });
let fake: ModelServer;
useModelServer((s) => (fake = s));
beforeEach(async () => {
  localStorage.clear();
  resetToastsForTest();
  setRuntimeConfig(normalizeAppConfig({ archiveRoot: path.join(fx.dir, 'archive') }));
  await pointSitesAt(fake, { siteId: 'openai-compatible', modelName: 'chat' });
});

async function openView() {
  const h = makeStore({ services: { projects: () => useProjectsStore() as never } });
  installWorks(getActivePinia()!);
  useConfigStore().cfg.apiSites.activeModels.text = { siteId: 'openai-compatible', modelName: 'chat' };
  const sessions = useSessionsStore();
  await sessions.ready;
  const works = useProjectsStore();
  const w = mount(ChatView, { global: { directives: { tip: {} } }, attachTo: document.body });
  await until(() => w.find('.chat-view[data-ready="true"]').exists(), 'the view to start');
  return { w, chat: h.store, requests: useViewRequestsStore(), sessions, projects: works };
}

const said = (text: string): SessionSnapshot => ({ line: 'workspace', chatMessages: [{ id: 'u-' + text, role: 'user', content: text }] } as SessionSnapshot);

describe('outside requests to the chat view', () => {
  it('opens the latest production conversation of a requested work, with the work open and its chat model', async () => {
    const { w, chat, requests, sessions, projects: works } = await openView();
    const snowId = await works.create('雪夜', false, 'palvo');
    const snow = works.current!;
    setPlanOf(snow, { productType: 'palvo', aspectRatio: '9:16', sourceKind: 'novel' });
    (snow as { chatTextModel?: unknown }).chatTextModel = { siteId: 'openai-compatible', modelName: 'chat-b' };
    await works.persistProject(snow);
    const otherId = await works.create('别的作品', false, 'palvo');
    setPlanOf(works.current!, { productType: 'palvo' });

    await sessions.upsert('w-old', 'chat', '旧对话', said('第一稿'), snowId, null);
    await sessions.upsert('w-new', 'chat', '新对话', { ...said('第二稿'), activeModel: { siteId: 'openai-compatible', modelName: 'chat' } }, snowId, null);
    await sessions.upsert('w-other', 'chat', '别的', said('别的'), otherId, null);
    await sessions.upsert('w-agent', 'chat', '通用', { ...said('通用'), line: 'agent' }, null, null);
    await sessions.upsert('w-gone', 'chat', '孤儿', said('孤儿'), 'w_deleted', null);
    expect(latestWorkSession(sessions.list, snowId, (e) => (e.line === 'agent' ? 'agent' : 'workspace'))?.id).toBe('w-new');

    requests.requestOpenProject(snowId);
    await until(() => chat.activeId === 'w-new' && w.find('.ml-row.user').exists(), 'the latest session of the work');
    expect(requests.openProjectRequest).toBeNull();
    expect(chat.activeLine).toBe('workspace');
    expect(works.current?.id).toBe(snowId);
    expect(w.get('.ml-row.user .ml-bubble').text()).toBe('第二稿');
    expect(w.get('.cv-session.on').attributes('data-session')).toBe('w-new');
    // The work's own chat model wins over the one stored with the session.
    await until(() => chat.sessions.get('w-new')?.activeModel?.modelName === 'chat-b', 'the work chat model');
    // Both works carry a plan: no plan window is asked for.
    expect(requests.openPlanRequest).toBe(false);

    // A focus request opens that session.
    requests.requestFocusSession('w-old');
    await until(() => chat.activeId === 'w-old' && w.get('.ml-row.user .ml-bubble').text() === '第一稿', 'the focused session');

    // A conversation whose work is gone stays closed.
    await w.get('[data-session="w-gone"] .cv-session-main').trigger('click');
    await until(() => toastList.some((t) => t.msg === '该会话所属项目已不存在，无法打开'), 'the refusal');
    expect(chat.activeId).toBe('w-old');
    w.unmount();

    // A new page life starts with the works list unread: the last conversation still reopens with its work.
    resetToastsForTest();
    const again = await openView();
    await until(() => again.chat.activeId === 'w-old' && again.projects.current?.id === snowId, 'the last session with its work');
    expect(toastList.map((t) => t.msg)).not.toContain('该会话所属项目已不存在，无法打开');
    again.w.unmount();
  });

  it('opens a work without conversations on a fresh one and asks for the plan window once per real work', async () => {
    const { w, chat, requests, projects: works } = await openView();
    const draftId = await works.create('草稿', true, 'palvo');
    const freshId = await works.create('新作', false, 'palvo');
    works.closeCurrent();

    requests.requestOpenProject(draftId);
    await until(() => works.current?.id === draftId && chat.activeLine === 'workspace', 'the draft work');
    expect(chat.activeId).toMatch(/^draft_/);
    await flushPromises();
    expect(requests.openPlanRequest).toBe(false);

    requests.requestOpenProject(freshId);
    await until(() => works.current?.id === freshId, 'the new work');
    await until(() => requests.openPlanRequest, 'the plan request');
    expect(w.find('.ml-row').exists()).toBe(false);
    expect(w.get('.cv-empty p').text()).toContain('当前作品「新作」');

    // The shell takes the request; the same work does not ask again.
    requests.openPlanRequest = false;
    requests.requestOpenProject(draftId);
    await until(() => works.current?.id === draftId, 'the draft work again');
    requests.requestOpenProject(freshId);
    await until(() => works.current?.id === freshId, 'the new work again');
    await flushPromises();
    expect(requests.openPlanRequest).toBe(false);
    w.unmount();
  });

  it('reports a file chip without a working root, and looks among all works on the production line', async () => {
    const { w, chat } = await openView();
    chat.loadMessages([{ id: 'a1', role: 'assistant', text: '分镜在 `outputs/分镜.md`', thinking: '', toolCalls: [] }]);
    await until(() => w.findComponent(MessageList).exists(), 'the message list');
    w.findComponent(MessageList).vm.$emit('artifact-click', 'outputs/分镜.md');
    await until(() => toastList.some((t) => t.msg === '请先打开工作目录，再定位文件'), 'the agent-line notice');

    const file = path.join(await dataRoot(), 'palvo', '雪夜', 'outputs', '分镜.md');
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, '# 分镜');
    chat.setActiveLine('workspace');
    await flushPromises();
    w.findComponent(MessageList).vm.$emit('artifact-click', 'outputs/分镜.md');
    await until(() => opener.opened().some((p) => p.includes(path.dirname(file))), 'the folder shown');
    w.unmount();
  });
});
