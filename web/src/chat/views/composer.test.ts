// The chat composer with the real chat and sessions stores on the test host
// and the fake model server: pasted images become files and chips that go
// with the message (the model gets the attachment note), and the queue of
// messages typed during a run can be reordered, edited and sent at once.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { beforeEach, describe, expect, it } from 'vitest';
import { hostcallPath } from '@tests/support/host/testHost';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { until } from '@tests/support/host/testWait';
import { normalizeAppConfig } from '@/shell/appConfig';
import { setRuntimeConfig } from '@/shell/runtimeConfig';
import { useConfigStore } from '@/shell/configStore';
import { makeStore, type ModelServer, pointSitesAt, useModelServer } from '@tests/support/fixtures/chatLoopFixture';
import type { Pinia } from 'pinia';
import { useChatAgentStore } from '@/agent/loop/chatAgent';
import { useSessionsStore } from '@/agent/sessions/sessionsStore';
import { useApiSitesStore } from '@/sites/apiSitesStore';
import { readTextState } from '@/textModels/provider';
import { listSkillRoots } from '@/skills/providers';
import { addAttachments, mentionQuery, mentionToRemove, mentionedSkills, outgoingText } from './composerText';
import { filterRows, groupRows, stepRow, type PickRow } from './modelPick';
import ChatView from './ChatView.vue';

// The build's resources hold the base skill pack the skill catalogue needs.
const fx = useTestHost({ scope: 'file', resourceDir: path.dirname(hostcallPath()) });
let fake: ModelServer;
const PNG = Uint8Array.from(Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));
useModelServer((s) => (fake = s));
beforeEach(async () => {
  localStorage.clear();
  setRuntimeConfig(normalizeAppConfig({ archiveRoot: path.join(fx.dir, 'archive') }));
  await pointSitesAt(fake, { siteId: 'openai-compatible', modelName: 'chat' });
});

async function openView() {
  const h = makeStore();
  useConfigStore().cfg.apiSites.activeModels.text = { siteId: 'openai-compatible', modelName: 'chat' };
  await useSessionsStore().ready;
  const w = mount(ChatView, { global: { directives: { tip: {} } }, attachTo: document.body });
  await until(() => w.find('.chat-view[data-ready="true"]').exists(), 'the view to start');
  await w.get('.cv-new').trigger('click');
  return { w, chat: h.store };
}

const typeInto = async (w: VueWrapper, text: string) => {
  const input = w.get('textarea.cv-input');
  await input.setValue(text);
  await input.trigger('keydown', { key: 'Enter' });
  await flushPromises();
};

function paste(w: VueWrapper, files: File[]): void {
  const items = files.map((f) => ({ kind: 'file', type: f.type, getAsFile: () => f }));
  const e = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent;
  Object.defineProperty(e, 'clipboardData', { value: { items } });
  w.get('textarea.cv-input').element.dispatchEvent(e);
}

describe('composer attachments', () => {
  it('saves pasted images as files, shows them as chips, removes one and sends the other with its note', async () => {
    fake.setScript([{ text: '看到了' }]);
    const { w, chat } = await openView();
    paste(w, [new File([PNG], 'a.png', { type: 'image/png' }), new File([PNG], 'b.png', { type: 'image/png' })]);
    await until(() => w.findAll('.pa-chip').length === 2, 'two chips');
    const names = w.findAll('.pa-name').map((n) => n.text());
    expect(names[0]).toMatch(/^clipboard-\d+-0\.png$/);
    expect(names[1]).toMatch(/^clipboard-\d+-1\.png$/);
    const paths = w.findAll('.pa-chip').map((c) => c.attributes('title')!);
    for (const p of paths) {
      expect(path.isAbsolute(p)).toBe(true);
      expect(readFileSync(p)).toEqual(Buffer.from(PNG));
    }
    expect(w.findAll('.pa-thumb')).toHaveLength(2);

    await w.get(`.pa-x[aria-label="移除 ${names[1]}"]`).trigger('click');
    expect(w.findAll('.pa-chip')).toHaveLength(1);
    expect(existsSync(paths[1]!)).toBe(true);

    await typeInto(w, '这张图怎么样');
    await until(() => !chat.busy && chat.messages.some((m) => m.role === 'assistant' && m.text === '看到了'), 'the answer');
    const user = chat.messages.find((m) => m.role === 'user')!;
    expect(user.text).toBe('这张图怎么样');
    expect((user as { attachments?: Array<{ path: string }> }).attachments?.map((a) => a.path)).toEqual([paths[0]]);
    const sent = JSON.stringify(fake.requests.at(-1)!.body);
    expect(sent).toContain('[已附加图片]');
    expect(sent).toContain(JSON.stringify(paths[0]).slice(1, -1));
    expect(sent).not.toContain(JSON.stringify(paths[1]).slice(1, -1));
    expect(w.findAll('.pa-chip')).toHaveLength(0);
    w.unmount();
  });

  it('adds the skill instruction and the attachment notes around the text', () => {
    const list = addAttachments([], ['/w/a.PNG', ' ', '/w/notes.md', '/w/a.PNG']);
    expect(list.map((a) => a.path)).toEqual(['/w/a.PNG', '/w/notes.md']);
    expect(outgoingText('做一集', [{ id: 'comic', name: '漫剧' }, { id: 'tts', name: '配音' }], list)).toBe(
      '【指定技能】先用 read_skill 读 「comic/SKILL.md」、「tts/SKILL.md」 全文，再严格按其流程执行。\n\n做一集' +
        '\n\n[已附加图片]\n/w/a.PNG\n图片内容已随本条消息直接提供，请直接查看图片。' +
        '\n\n[已附加文件]\n/w/notes.md\n请使用 read_file、list_dir 或 glob 工具读取并引用以上文件。',
    );
    expect(outgoingText('只聊天', [], [])).toBe('只聊天');
  });
});

describe('queue panel', () => {
  it('moves a waiting message up, takes the first back into the composer and sends another at once', async () => {
    fake.setScript([{ text: '第一段回答', delayMs: 600 }, { text: '引导后的回答' }, { text: '第三段回答' }]);
    const { w, chat } = await openView();
    await typeInto(w, '先说第一件事');
    await until(() => chat.busy, 'the run');
    for (const t of ['甲', '乙', '丙']) await typeInto(w, t);
    expect(w.get('.pv-queue .pq-count').text()).toBe('3 条排队');
    expect(w.get('.pv-queue .pq-first').text()).toBe('甲');

    await w.get('.pq-toggle').trigger('click');
    const rows = () => w.findAll('.pq-item .pq-text').map((r) => r.text());
    expect(w.findAll('.pq-item')[0]!.find('[aria-label="上移"]').exists()).toBe(false);
    await w.findAll('.pq-item')[2]!.get('[aria-label="上移"]').trigger('click');
    expect(rows()).toEqual(['甲', '丙', '乙']);

    await w.findAll('.pq-item')[0]!.get('[aria-label="编辑"]').trigger('click');
    expect((w.get('textarea.cv-input').element as HTMLTextAreaElement).value).toBe('甲');
    expect(rows()).toEqual(['丙', '乙']);

    await w.findAll('.pq-item')[1]!.get('[aria-label="移除"]').trigger('click');
    expect(rows()).toEqual(['丙']);
    await w.get('.pq-item [aria-label="立即发送"]').trigger('click');
    await until(() => !chat.busy && chat.messages.filter((m) => m.role === 'assistant').length >= 2, 'the steered answer');
    expect(chat.messages.filter((m) => m.role === 'user').map((m) => m.text)).toEqual(['先说第一件事', '丙']);
    expect(w.find('.pv-queue').exists()).toBe(false);
    w.unmount();
  });
});

describe('model picker rows', () => {
  const row = (siteId: string, modelName: string, category: string | undefined, configured = true): PickRow => ({
    key: `${siteId}::${modelName}`,
    siteId,
    modelName,
    siteName: siteId === 'ds' ? '深度求索' : 'Open',
    label: `${siteId === 'ds' ? '深度求索' : 'Open'} / ${modelName}`,
    ...(category ? { category } : {}),
    configured,
  });
  const rows = [row('ds', 'chat', '对话'), row('ds', 'reasoner', '推理'), row('op', 'mini', '对话', false), row('op', 'big', undefined)];

  it.each([
    ['', ['ds::chat', 'ds::reasoner', 'op::mini', 'op::big']],
    ['深度', ['ds::chat', 'ds::reasoner']],
    ['OP  对话', ['op::mini']],
    ['ds 推理', ['ds::reasoner']],
    ['ds nothing', []],
  ])('filters by all terms of %j', (q, keys) => {
    expect(filterRows(rows, q).map((r) => r.key)).toEqual(keys);
  });

  it('groups by category in list order and steps over configured rows only, wrapping', () => {
    expect(groupRows(rows).map((g) => [g.category, g.rows.map((r) => r.modelName)])).toEqual([
      ['对话', ['chat', 'mini']],
      ['推理', ['reasoner']],
      ['其他', ['big']],
    ]);
    expect(stepRow(rows, '', 1)).toBe('ds::chat');
    expect(stepRow(rows, '', -1)).toBe('op::big');
    expect(stepRow(rows, 'ds::reasoner', 1)).toBe('op::big');
    expect(stepRow(rows, 'op::big', 1)).toBe('ds::chat');
    expect(stepRow(rows, 'ds::chat', -1)).toBe('op::big');
    expect(stepRow([rows[2]!], '', 1)).toBe('');
  });
});

describe('model picker and thinking menu', () => {
  it('searches, picks with the arrow keys and Enter, then stores the chosen thinking level', async () => {
    const { w, chat } = await openView();
    useApiSitesStore().registry = (await readTextState())!.registry;
    await flushPromises();
    // The fixture's active model has no thinking levels: no menu.
    expect(w.find('[aria-label="思考强度"]').exists()).toBe(false);

    await w.get('.mp-trigger').trigger('click');
    const search = w.get('.mp-search');
    await search.setValue('deepseek 推理');
    expect(w.findAll('.mp-row').map((r) => r.text())).toEqual(['DeepSeek / DeepSeek 推理']);
    await search.setValue('deepseek');
    await search.trigger('keydown', { key: 'ArrowDown' });
    await search.trigger('keydown', { key: 'ArrowDown' });
    expect(w.get('.mp-row.cursor').attributes('data-key')).toBe('deepseek::deepseek-reasoner');
    await search.trigger('keydown', { key: 'Enter' });
    await flushPromises();
    expect(w.find('.mp-pop').exists()).toBe(false);
    expect(w.get('.mp-current').text()).toBe('DeepSeek / DeepSeek 推理');
    expect(chat.sessions.get(chat.activeId)?.activeModel).toEqual({ siteId: 'deepseek', modelName: 'deepseek-reasoner' });

    const menu = w.get('[aria-label="思考强度"]');
    expect(menu.text()).toContain('思考·中');
    await menu.trigger('click');
    await flushPromises();
    const high = document.body.querySelectorAll('[role="option"]');
    const pick = [...high].find((o) => o.textContent?.trim() === '思考·高') as HTMLElement;
    pick.click();
    await flushPromises();
    const api = useConfigStore().cfg.apiSites;
    expect(api.textModelSettings['deepseek:deepseek-reasoner']).toEqual({ thinkingLevel: 'high' });
    expect(api.lastThinkingLevel).toBe('high');
    expect(w.get('[aria-label="思考强度"]').text()).toContain('思考·高');
    w.unmount();
  });
});

describe('skill mentions', () => {
  const skills = [
    { id: 'comic', name: '漫剧' },
    { id: 'tts', name: '配音' },
  ];

  it('finds mentioned skills, the mention being typed and the whole mention to delete', () => {
    expect(mentionedSkills('@漫剧 先写，再 /配音 和 @漫剧 a/配音 @未知', skills)).toEqual(skills);
    expect(mentionedSkills('路径 /home/配音', skills)).toEqual([]);
    expect(mentionQuery('写 /漫', 4)).toEqual({ start: 2, query: '漫' });
    expect(mentionQuery('@', 1)).toEqual({ start: 0, query: '' });
    expect(mentionQuery('a/b', 3)).toBeNull();
    expect(mentionQuery('@漫剧 写', 5)).toBeNull();
    const t = '先 @漫剧 再 /配音';
    expect(mentionToRemove(t, 5, 'Backspace', skills)).toEqual({ start: 2, end: 5 });
    expect(mentionToRemove(t, 4, 'Backspace', skills)).toBeNull();
    expect(mentionToRemove(t, 8, 'Delete', skills)).toEqual({ start: 8, end: 11 });
    expect(mentionToRemove('@未知', 3, 'Backspace', skills)).toBeNull();
  });

  it('suggests a skill for "/", removes it whole with Backspace, undoes and redoes, and sends with the skill instruction', async () => {
    const app = (await listSkillRoots(false)).find((r) => r.source === 'app')!;
    mkdirSync(path.join(app.path, '漫剧'), { recursive: true });
    writeFileSync(path.join(app.path, '漫剧', 'SKILL.md'), '---\ndescription: 漫剧流程\n---\n# 漫剧\n');
    fake.setScript([{ text: '好的' }]);
    const { w } = await openView();
    const input = w.get('textarea.cv-input');
    const el = input.element as HTMLTextAreaElement;
    const type = async (v: string) => {
      el.focus();
      await input.setValue(v);
      el.setSelectionRange(v.length, v.length);
      await input.trigger('input');
    };
    await type('写第一集 /漫');
    await until(() => w.findAll('.ss-row').length === 1, 'the suggestion', 20000);
    expect(w.get('.ss-row').text()).toBe('漫剧');
    await input.trigger('keydown', { key: 'Enter' });
    await flushPromises();
    expect(el.value).toBe('写第一集 /漫剧 ');
    expect(w.find('.ml-row.user').exists()).toBe(false);

    el.setSelectionRange(8, 8);
    await input.trigger('keydown', { key: 'Backspace' });
    await flushPromises();
    expect(el.value).toBe('写第一集  ');
    await input.trigger('keydown', { key: 'z', ctrlKey: true });
    await flushPromises();
    expect(el.value).toBe('写第一集 /漫剧 ');
    await input.trigger('keydown', { key: 'z', ctrlKey: true, shiftKey: true });
    await flushPromises();
    expect(el.value).toBe('写第一集  ');
    await input.trigger('keydown', { key: 'z', ctrlKey: true });
    await flushPromises();

    await input.trigger('keydown', { key: 'Enter' });
    await until(() => w.findAll('.ml-row.assistant .md').some((m) => m.text() === '好的'), 'the answer', 8000);
    expect(w.get('.ml-row.user .ml-bubble').text()).toBe('写第一集 /漫剧');
    // The view's own store (a late step of an earlier test may have swapped the active store).
    const viewChat = useChatAgentStore((w.vm as unknown as { $pinia: Pinia }).$pinia);
    expect(viewChat.activeSkills).toEqual([{ id: '漫剧', name: '漫剧' }]);
    const sent = JSON.stringify(fake.requests.at(-1)!.body);
    expect(sent).toContain('【指定技能】先用 read_skill 读 「漫剧/SKILL.md」 全文，再严格按其流程执行。\\n\\n写第一集 /漫剧');
    w.unmount();
  });

  it('grows up to 70% of the window when expanded', async () => {
    const { w } = await openView();
    const el = w.get('textarea.cv-input').element as HTMLTextAreaElement;
    await w.get('.cv-expand').trigger('click');
    await flushPromises();
    expect(el.style.height).toBe(Math.round(window.innerHeight * 0.7) + 'px');
    expect(el.style.maxHeight).toBe('70vh');
    await w.get('.cv-expand').trigger('click');
    await flushPromises();
    expect(parseInt(el.style.height)).toBeLessThanOrEqual(148);
    w.unmount();
  });
});
