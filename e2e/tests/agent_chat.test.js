// The assistant's chat in the real window against the fake model server on
// loopback: the user opens Mirel助手, chooses a working folder through the
// file dialog, sends a message with Enter and sees the streamed answer with
// its file-writing tool card; the file lands in the folder. After a restart
// of the program on the same data the session is listed and reopens with
// its messages. Saves build/e2e-shots/agent_chat.png.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { buildDir, privateHomeEnv, programCopy, startSession, startXvfb, waitFor } from '../lib/harness.js';
import { startModelServer } from '../../scripts/fakes/model-server.mjs';

const KEY = 'sk-e2e-chat-0123456789abcdef';
const shots = path.join(buildDir, 'e2e-shots');
const ANSWER = '计划已写好，放在 `notes/计划.md`。接下来可以先读原文，再拆分章节。';

describe('agent chat view', () => {
  let xvfb;
  let copy;
  let session;
  let driver;
  let env;
  let fake;
  let work;

  const texts = (selector) =>
    driver.executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());', selector);
  const shot = async (name) => {
    fs.mkdirSync(shots, { recursive: true });
    await driver.sleep(300);
    fs.writeFileSync(path.join(shots, name), Buffer.from(await driver.takeScreenshot(), 'base64'));
  };
  const page = (body, ...args) =>
    driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
      const a = window.__orvaAutomation;
      (async (args) => { ${body} })(Array.from(arguments).slice(0, -1)).then((value) => done({ value }), (e) => done({ failed: String((e && e.message) || e) }));`,
      ...args,
    );

  /** Starts the program on the shared copy and home, then opens Mirel助手 from the launcher. */
  async function startAndOpenChat() {
    session = await startSession({ display: xvfb.display, ...copy, env });
    driver = session.driver;
    await driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 15000);
    if (await driver.executeScript('return !!document.querySelector(".cover");')) {
      await driver.executeScript('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));');
    }
    const card = await driver.wait(until.elementLocated(By.xpath("//span[@class='mc-title' and .='Mirel助手']/ancestor::button")), 10000);
    await driver.wait(until.elementIsVisible(card), 10000);
    await card.click();
    await driver.wait(until.elementLocated(By.css('.chat-view textarea.cv-input')), 15000);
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
    await session?.stop();
    await xvfb?.stop();
    await fake?.stop();
    copy?.cleanup();
  });

  it('sends a message in a chosen folder and shows the streamed answer with its tool card', async () => {
    await startAndOpenChat();
    const setup = await page(
      `const sites = a.store('apiSites');
       if (!sites.ready) await sites.init();
       await sites.setEnabled('openai-compatible', true);
       await sites.setInputValues('openai-compatible', { baseUrl: args[0] + '/v1', textModelId: 'fake-model', apiKey: args[1] });
       sites.setActiveModel('text', { siteId: 'openai-compatible', modelName: 'chat' });`,
      fake.url,
      KEY,
    );
    assert.equal(setup.failed, undefined, setup.failed);
    assert.ok((await texts('.cv-empty h2')).includes('和 Mirel 聊点什么'));
    assert.deepEqual(await texts('.cv-bar .cv-folder'), ['未打开']);

    await driver.findElement(By.xpath("//button[normalize-space(.)='选择工作文件夹']")).click();
    await waitFor(async () => (await texts('.cv-bar .cv-folder'))[0] === '工作目录：work', 10000, 'the chosen folder');

    fake.setScript([
      { toolCalls: [{ name: 'write_file', arguments: { path: 'notes/计划.md', content: '第一步：读原文' } }] },
      { text: ANSWER, chunkDelayMs: 15 },
    ]);
    const input = await driver.findElement(By.css('textarea.cv-input'));
    await input.sendKeys('帮我整理一个改编计划，写到 notes 里');
    await input.sendKeys(Key.ENTER);
    await waitFor(async () => (await texts('.ml-row.assistant .md')).some((t) => t.includes('接下来可以先读原文')), 30000, 'the streamed answer');
    await driver.wait(until.elementLocated(By.css('.cv-send[aria-label="发送"]')), 15000);
    assert.deepEqual(await texts('.ml-row.user .ml-bubble'), ['帮我整理一个改编计划，写到 notes 里']);
    assert.deepEqual(await driver.executeScript('return [...document.querySelectorAll(".ml-card")].map((c) => c.dataset.status);'), ['done']);
    assert.ok((await texts('.ml-diff-row.add')).includes('+第一步：读原文'));
    // Markdown files are written with a byte-order mark by the host's text writer.
    assert.equal(fs.readFileSync(path.join(work, 'notes', '计划.md'), 'utf8').replace(/^\uFEFF/, ''), '第一步：读原文');
    // The composer keeps the focus after sending.
    assert.equal(await driver.executeScript('return document.activeElement?.classList.contains("cv-input");'), true);

    await waitFor(async () => (await texts('.cv-session-title')).includes('帮我整理一个改编计划，写到 notes 里'.slice(0, 28)), 10000, 'the listed session');
    await shot('agent_chat.png');
    const flushed = await page(`const s = a.store('sessions'); await s.flushSessionWrites(); return s.list.map((e) => e.id);`);
    assert.equal(flushed.failed, undefined, flushed.failed);
    assert.equal(flushed.value.length, 1);
  });

  it('lists the session after a restart and reopens it with its messages', async () => {
    await session.stop();
    session = null;
    await startAndOpenChat();
    await waitFor(async () => (await texts('.cv-session.on .cv-session-title'))[0] === '帮我整理一个改编计划，写到 notes 里', 15000, 'the reopened session');
    await waitFor(async () => (await texts('.ml-row.assistant .md')).some((t) => t.includes('接下来可以先读原文')), 10000, 'the stored answer');
    assert.deepEqual(await texts('.ml-row.user .ml-bubble'), ['帮我整理一个改编计划，写到 notes 里']);
    assert.deepEqual(await texts('.ml-card .ml-card-name'), ['写入文件']);
  });
});
