// The assistant's chat in the real window against the fake model server on
// loopback: the user opens Mirel助手, chooses a working folder through the
// file dialog, sends a message that carries a key with Enter and sees the
// task list, the file-writing tool card and the streamed answer; the file
// lands in the folder and no archive file holds the key. After a restart of
// the program on the same data the session is listed and reopens with its
// messages; a question of the agent is answered inside the conversation.
// Saves build/e2e-shots/agent_chat.png and agent_inline_cards.png and copies
// the archive and the working folder to build/e2e-out/agent_chat/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { buildDir, privateHomeEnv, programCopy, startSession, startXvfb, waitFor } from '../lib/harness.js';
import { filesUnder, findFolder } from '../lib/files.js';
import { openAssistant, USE_FAKE_TEXT_MODEL } from '../lib/assistant.js';
import { pageTools } from '../lib/page.js';
import { startModelServer } from '../../scripts/fakes/model-server.mjs';

const KEY = 'sk-e2e-chat-0123456789abcdef';
const ANSWER = '计划已写好，放在 `notes/计划.md`。接下来可以先读原文，再拆分章节。';
const TYPED_KEY = 'sk-e2e-7f3a9c2b1d4e5f60718293a4';
const MESSAGE = `记下这个：api_key=${TYPED_KEY}，然后整理计划`;
const outDir = path.join(buildDir, 'e2e-out', 'agent_chat');

describe('agent chat view', () => {
  let xvfb;
  let copy;
  let session;
  let driver;
  let env;
  let fake;
  let work;

  const { texts, page, shoot } = pageTools(() => driver, { settleMs: 300 });

  /** Starts the program on the shared copy and home, then opens Mirel助手 from the launcher. */
  async function startAndOpenChat() {
    session = await startSession({ display: xvfb.display, ...copy, env });
    driver = session.driver;
    await driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 30000);
    await openAssistant(driver);
  }

  before(async () => {
    fake = await startModelServer({ key: KEY });
    xvfb = await startXvfb();
    copy = programCopy('orva-e2e-chat-');
    work = path.join(copy.dir, 'work');
    fs.mkdirSync(work, { recursive: true });
    const answers = path.join(copy.dir, 'dialog-answers.json');
    fs.writeFileSync(answers, JSON.stringify([work]));
    env = { ...privateHomeEnv(copy.dir), ORVA_TEST_DIALOG_ANSWERS: answers };
  });

  after(async () => {
    const sessionsDir = copy && findFolder(copy.dir, '.sessions');
    fs.mkdirSync(outDir, { recursive: true });
    for (const [from, name] of [
      [sessionsDir && path.dirname(path.dirname(sessionsDir)), 'archive'],
      [work, 'work'],
    ]) {
      fs.rmSync(path.join(outDir, name), { recursive: true, force: true });
      if (from && fs.existsSync(from)) fs.cpSync(from, path.join(outDir, name), { recursive: true });
    }
    await session?.stop();
    await xvfb?.stop();
    await fake?.stop();
    copy?.cleanup();
  });

  it('sends a message in a chosen folder and shows the streamed answer with its tool card', async () => {
    await startAndOpenChat();
    await page(USE_FAKE_TEXT_MODEL, fake.url, KEY);
    assert.ok((await texts('.cv-empty h2')).includes('和 Mirel 聊点什么'));
    assert.deepEqual(await texts('.cv-bar .cv-folder'), ['未打开']);

    await driver.findElement(By.xpath("//button[normalize-space(.)='选择工作文件夹']")).click();
    await waitFor(async () => (await texts('.cv-bar .cv-folder'))[0] === '工作目录：work', 10000, 'the chosen folder');

    fake.setScript([
      { toolCalls: [{ name: 'update_todos', arguments: { todos: [{ content: '读原文', status: 'in_progress' }, { content: '写计划', status: 'pending' }] } }] },
      { toolCalls: [{ name: 'write_file', arguments: { path: 'notes/计划.md', content: '第一步：读原文' } }] },
      { text: ANSWER, chunkDelayMs: 15 },
    ]);
    const input = await driver.findElement(By.css('textarea.cv-input'));
    await input.sendKeys(MESSAGE);
    await input.sendKeys(Key.ENTER);
    await waitFor(async () => (await texts('.ml-row.assistant .md')).some((t) => t.includes('接下来可以先读原文')), 30000, 'the streamed answer');
    await driver.wait(until.elementLocated(By.css('.cv-send[aria-label="发送"]')), 15000);
    assert.deepEqual(await texts('.ml-row.user .ml-bubble'), [MESSAGE]);
    assert.deepEqual(await driver.executeScript('return [...document.querySelectorAll(".ml-card")].map((c) => c.dataset.tool + ":" + c.dataset.status);'), ['update_todos:done', 'write_file:done']);
    assert.equal((await texts('.todo-panel .tp-count'))[0], '0/2');
    assert.deepEqual(await texts('.todo-panel .tp-num'), ['01', '02']);
    assert.ok((await texts('.ml-diff-row.add')).includes('+第一步：读原文'));
    // Markdown files are written with a byte-order mark by the host's text writer.
    assert.equal(fs.readFileSync(path.join(work, 'notes', '计划.md'), 'utf8').replace(/^\uFEFF/, ''), '第一步：读原文');
    // The composer keeps the focus after sending.
    assert.equal(await driver.executeScript('return document.activeElement?.classList.contains("cv-input");'), true);

    // The list names the session by its first message with the key replaced, as in the stored copy.
    const title = await waitFor(async () => (await texts('.cv-session-title')).find((t) => t.startsWith('记下这个：')) ?? null, 10000, 'the listed session');
    assert.ok(title.includes('[REDACTED]') && !title.includes(TYPED_KEY.slice(0, 8)), title);
    await shoot('agent_chat.png');
    const flushed = await page(`const s = a.store('sessions'); await s.flushSessionWrites(); return s.list.map((e) => e.id);`);
    assert.equal(flushed.length, 1);
    const sessionsDir = findFolder(copy.dir, '.sessions');
    assert.ok(sessionsDir, 'a sessions folder in the archive');
    const archive = path.dirname(path.dirname(sessionsDir));
    for (const f of filesUnder(archive)) assert.equal(fs.readFileSync(f).includes(TYPED_KEY), false, `${f} holds the typed key`);
  });

  it('lists the session after a restart and reopens it with its messages', async () => {
    await session.stop();
    session = null;
    await startAndOpenChat();
    // The stored title has the key redacted; the session is the one shown.
    await waitFor(async () => (await texts('.cv-session.on .cv-session-title')).length === 1, 15000, 'the reopened session');
    assert.match((await texts('.cv-session.on .cv-session-title'))[0], /^记下这个：/);
    await waitFor(async () => (await texts('.ml-row.assistant .md')).some((t) => t.includes('接下来可以先读原文')), 10000, 'the stored answer');
    assert.equal((await texts('.ml-row.user .ml-bubble')).length, 1);
    assert.deepEqual(await texts('.ml-card .ml-card-name'), ['更新任务清单', '写入文件']);
    assert.equal((await texts('.todo-panel .tp-count'))[0], '0/2');
  });
  it('uploads a file from the + menu into the folder, shows its chip and sends the copy with the attachment note', async () => {
    const file = path.join(work, 'notes', '计划.md');
    // The restarted program reads the answers from the start: its first dialog is the file dialog.
    fs.writeFileSync(path.join(copy.dir, 'dialog-answers.json'), JSON.stringify([[file]]));
    await driver.findElement(By.css('.cp-btn[aria-label="添加"]')).click();
    await driver.findElement(By.xpath("//div[contains(@class,'cp-menu')]/button[normalize-space(.)='上传附件']")).click();
    await waitFor(async () => (await texts('.pa-chip .pa-name')).includes('计划.md'), 10000, 'the attachment chip');
    assert.ok((await texts('.toast-msg')).includes('已上传 1 个文件到 上传素材'));
    // The working folder gets a copy; the chosen file stays where it was.
    const uploaded = path.join(work, '上传素材', '计划.md');
    assert.equal(fs.readFileSync(uploaded, 'utf8'), fs.readFileSync(file, 'utf8'));
    const input = await driver.findElement(By.css('textarea.cv-input'));
    await input.sendKeys('看看这个附件');
    await shoot('agent_chat_composer.png');
    fake.setScript([{ text: '附件已读到' }]);
    await input.sendKeys(Key.ENTER);
    await waitFor(async () => (await texts('.ml-row.assistant .md')).some((t) => t.includes('附件已读到')), 30000, 'the answer about the file');
    assert.deepEqual(await texts('.cv-composer .pa-chip'), []);
    const sent = JSON.stringify(fake.requests.at(-1).body);
    assert.ok(sent.includes('[已附加文件]'), 'the model is told about the file');
    assert.ok(sent.includes(JSON.stringify(uploaded).slice(1, -1)), "with the copy's absolute path");
  });

  it('answers the agent\'s question inside the conversation', async () => {
    fake.setScript([
      { toolCalls: [{ name: 'ask_user', arguments: { question: '计划先从哪一步开始？', options: ['先读原文', '先列大纲'] } }] },
      { text: '好，先列大纲，再按章节细化。' },
    ]);
    const input = await driver.findElement(By.css('textarea.cv-input'));
    await input.sendKeys('接下来先做什么？', Key.ENTER);
    await waitFor(async () => (await texts('.ml-row.assistant .ml-ask-q')).includes('计划先从哪一步开始？'), 30000, 'the question in the conversation');
    assert.deepEqual(await texts('.ml-row.assistant .ml-ask-options button'), ['先读原文', '先列大纲']);
    assert.equal(await driver.findElement(By.css('textarea.cv-input')).getAttribute('placeholder'), '输入自定义回答，或点上方选项…');
    // The earlier turn keeps its task list inside its own group.
    assert.deepEqual(await texts('.ml-row.assistant .ml-todo-count'), ['0/2']);
    await shoot('agent_inline_cards.png');
    await driver.findElement(By.xpath("//div[contains(@class,'ml-ask-options')]/button[normalize-space(.)='先列大纲']")).click();
    await waitFor(async () => (await texts('.ml-row.assistant .md')).some((t) => t.includes('先列大纲，再按章节细化')), 30000, 'the answer after the choice');
    assert.equal((await driver.findElements(By.css('.ml-ask'))).length, 0);
    assert.deepEqual((await texts('.ml-row.user .ml-bubble')).slice(-2), ['接下来先做什么？', '先列大纲']);
    // The choice went back to the model as the question's tool result.
    const answered = fake.requests.some((r) => r.body?.messages?.some((m) => m.role === 'tool' && String(m.content).includes('用户回答：先列大纲')));
    assert.ok(answered, 'the choice reached the model');
  });
});
