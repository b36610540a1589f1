// Agent sessions in the real window: a conversation stored through the
// sessions store survives a restart of the program on the same data, lies in
// its creation day's folder, and no file of the sessions folder holds the
// key the conversation mentioned.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { programCopy, privateHomeEnv, startSession, startXvfb, tovessaWindows, waitFor } from '../lib/harness.js';
import { filesUnder, findFolder } from '../lib/files.js';
import { pageRunner } from '../lib/page.js';

const TZ = 'Asia/Shanghai';
const KEY = 'sk-' + 'abcdefghijklmnopqrstuvwx';

/** Runs `body` (an async function's source, given `sessions`) in the page. */
const inPage = (driver, body, ...args) => pageRunner(driver, "const sessions = window.__orvaAutomation.store('sessions');")(body, ...args);

/** The local calendar date of `ms` in the program's time zone, "YYYY-MM-DD". */
const localDate = (ms) => new Intl.DateTimeFormat('en-CA', { timeZone: TZ, year: 'numeric', month: '2-digit', day: '2-digit' }).format(ms);

const snapshot = {
  line: 'agent',
  goal: '检查接口配置',
  chatMessages: [
    { id: 'u1', role: 'user', content: `我的接口密钥是 ${KEY}，帮我检查配置`, modelTurnId: 't1' },
    { id: 'a1', role: 'assistant', content: '配置已检查。', thinking: '', toolCalls: [] },
  ],
  runtime: {
    schemaVersion: 2,
    runtimeProfile: 'general',
    runtimeProfileVersion: 1,
    providerId: 'site-a',
    modelId: 'model-a',
    thinkingLevel: '',
    messages: [
      { role: 'user', content: `我的接口密钥是 ${KEY}，帮我检查配置`, appTurnId: 't1', timestamp: 1 },
      { role: 'assistant', content: [{ type: 'text', text: '配置已检查。' }], usage: { input: 40, output: 6 }, timestamp: 2 },
    ],
    toolOperations: [],
    savedAt: 2,
  },
};

describe('agent sessions across a restart', () => {
  let xvfb;
  let copy;
  let session;
  let home;

  before(async () => {
    xvfb = await startXvfb();
    copy = programCopy('orva-sessions-');
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'orva-sessions-home-'));
  });

  after(async () => {
    await session?.stop();
    await xvfb?.stop();
    copy?.cleanup();
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  /** Starts the program (again) on the same copy and home, its page booted. */
  async function start() {
    session = await startSession({ display: xvfb.display, ...copy, env: { ...privateHomeEnv(home), TZ } });
    await session.driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 30000);
    return session.driver;
  }

  it('stores the session without the key and resumes it after the program restarts', async () => {
    let driver = await start();
    const saved = await inPage(
      driver,
      `await sessions.ready;
       await sessions.upsert('e2e-s1', 'chat', '接口配置检查', args[0], 'p-not-kept', '/tmp/agent-work');
       await sessions.flushSessionWrites();
       return sessions.get('e2e-s1');`,
      snapshot,
    );
    assert.equal(saved.error, undefined);
    assert.ok(saved.value.search.includes(KEY), 'the running page keeps what it was given');

    await session.stop();
    session = null;
    driver = await start();
    const resumed = await inPage(
      driver,
      `await sessions.ready;
       return { list: sessions.list, snapshot: await sessions.loadSnapshot('e2e-s1') };`,
    );
    assert.equal(resumed.error, undefined);
    const { list, snapshot: snap } = resumed.value;
    assert.deepEqual(list.map((e) => e.id), ['e2e-s1']);

    const sessionsDir = findFolder(home, '.sessions');
    assert.ok(sessionsDir, 'a .sessions folder in the works archive');
    const index = JSON.parse(fs.readFileSync(path.join(sessionsDir, 'index.json'), 'utf8').replace(/^\uFEFF/, ''));
    assert.equal(index.length, 1);
    assert.equal(index[0].cwdPath, '/tmp/agent-work');
    assert.equal('projectId' in index[0], false);
    const file = path.join(sessionsDir, localDate(index[0].createdAt), 'e2e-s1.json');
    assert.ok(fs.existsSync(file), `the session file at ${path.relative(sessionsDir, file)}`);
    for (const f of filesUnder(sessionsDir)) assert.equal(fs.readFileSync(f, 'utf8').includes(KEY), false, `${f} holds the key`);

    assert.deepEqual(snap.chatMessages.map((m) => m.id), ['u1', 'a1']);
    assert.equal(snap.chatMessages[0].content, '我的接口密钥是 [REDACTED]，帮我检查配置');
    assert.equal(snap.runtime.schemaVersion, 2);
    assert.equal(snap.runtime.providerId, 'site-a');
    assert.deepEqual(snap.runtime.messages.map((m) => m.role), ['user', 'assistant']);
    assert.equal(snap.runtime.messages[0].appTurnId, 't1');
    assert.deepEqual(snap.runtime.usage.totals, { requests: 1, input: 40, output: 6, cacheRead: 0, cacheWrite: 0, totalTokens: 46 });
  });

  it('closes the window through the close guard after the session writes, and the conversation is there on the next start', async () => {
    let driver = session.driver;
    const saved = await inPage(
      driver,
      `await sessions.upsert('e2e-s2', 'chat', '关窗前的对话', args[0], null, '/tmp/agent-work');
       return sessions.list.length;`,
      { ...snapshot, chatMessages: [{ id: 'u9', role: 'user', content: '关窗前最后一句', modelTurnId: 't9' }] },
    );
    assert.equal(saved.value, 2);
    // Leave the cover as a user does, then close through the window's own button.
    if (await driver.executeScript('return !!document.querySelector(".cover");')) {
      await driver.executeScript('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));');
    }
    const closeButton = await driver.wait(until.elementLocated(By.css('.pv-winbtn.close')), 10000);
    await driver.wait(until.elementIsVisible(closeButton), 10000);
    await closeButton.click();
    const confirm = await driver.wait(until.elementLocated(By.css('.modal-foot .btn.primary')), 10000);
    await driver.wait(until.elementIsVisible(confirm), 10000);
    await driver.wait(until.elementTextIs(confirm, '退出'), 10000);
    try {
      await confirm.click();
    } catch {
      // The window may be gone before the click's answer arrives.
    }
    await waitFor(() => tovessaWindows(xvfb.display).length === 0, 20000, 'the window to close');
    await session.stop();
    session = null;

    driver = await start();
    const resumed = await inPage(driver, `await sessions.ready; return await sessions.loadSnapshot('e2e-s2');`);
    assert.equal(resumed.error, undefined);
    assert.deepEqual(resumed.value.chatMessages.map((m) => m.content), ['关窗前最后一句']);
  });
});
