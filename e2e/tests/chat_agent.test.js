// The chat store in the real window, through the automation hook: it is
// installed at start, a message without a chosen text model is answered with
// the no-model text and adds no user message, and an undo of a file edit
// whose stored folder is not the working folder is refused and changes
// nothing on disk. A question waiting in the notification centre shows in
// the shell's bar and is dismissed from there.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { buildDir, openMainWindow, waitFor } from '../lib/harness.js';

const NO_MODEL = '当前未选择文本模型，请在Mirel助手输入框右下角「选择模型」中选定站点模型。';

describe('chat store in the window', () => {
  let win;
  let tmp;

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'orva-chat-'));
    win = await openMainWindow('orva-e2e-chat-', { env: { HOME: tmp } });
  });

  after(async () => {
    await win?.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  });

  const run = (body, ...args) =>
    win.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
      (async () => { const chat = window.__orvaAutomation.store('chatAgent'); ${body} })()
        .then((value) => done({ value }), (e) => done({ failed: String((e && e.message) || e) }));`,
      ...args,
    );

  it('answers a message without a chosen model with the no-model text', async () => {
    const r = await run(`await chat.send('你好'); return chat.messages.map((m) => [m.role, m.text]);`);
    assert.equal(r.failed, undefined, r.failed);
    assert.deepEqual(r.value, [['error', NO_MODEL]]);
  });

  it('refuses to undo an edit whose stored folder is not the working folder', async () => {
    const cwd = path.join(tmp, 'work');
    const other = path.join(tmp, 'other');
    fs.mkdirSync(cwd);
    fs.mkdirSync(other);
    fs.writeFileSync(path.join(other, 'a.md'), '别的目录');
    const r = await run(
      `window.__orvaAutomation.store('workingFolders').setAgentCwd(arguments[0]);
      chat.setActive('main');
      const card = { id: 'c1', name: 'write_file', args: {}, status: 'done', before: '旧', diffPath: 'a.md', editAction: 'write', editRoot: arguments[1] };
      const ok = await chat.rollbackEdit(card);
      return { ok, rolledBack: !!card.rolledBack };`,
      cwd,
      other,
    );
    assert.equal(r.failed, undefined, r.failed);
    assert.deepEqual(r.value, { ok: false, rolledBack: false });
    assert.equal(fs.readFileSync(path.join(other, 'a.md'), 'utf8'), '别的目录');
  });

  it('shows a waiting question of the notification centre in the bar, and the bar dismisses it', async () => {
    // The bar sits over the launcher; the cover is left first.
    await win.driver.actions().sendKeys(Key.ENTER).perform();
    await win.driver.wait(until.elementLocated(By.css('.launcher')), 10000);
    const r = await run(
      `const notify = window.__orvaAutomation.store('notifyCenter');
      notify.set({ id: 'ask-s9', label: '雨夜短剧', kind: 'ask', question: '先做哪一集？' });
      return notify.pending.length;`,
    );
    assert.equal(r.failed, undefined, r.failed);
    assert.equal(r.value, 1);
    const bar = await win.driver.wait(until.elementLocated(By.css('.confirm-bar')), 10000);
    await win.driver.wait(until.elementIsVisible(bar), 5000);
    await win.driver.sleep(300);
    const shots = path.join(buildDir, 'e2e-shots');
    fs.mkdirSync(shots, { recursive: true });
    fs.writeFileSync(path.join(shots, 'chat-confirm-bar.png'), Buffer.from(await win.driver.takeScreenshot(), 'base64'));
    assert.match(await bar.getText(), /雨夜短剧 在等你确认/);
    assert.equal(await bar.findElement(By.css('.cb-question')).getAttribute('textContent'), '先做哪一集？');
    await bar.findElement(By.css('button[aria-label="忽略"]')).click();
    await waitFor(async () => (await win.driver.findElements(By.css('.confirm-bar'))).length === 0, 10000, 'the bar to close');
    const left = await run(`return window.__orvaAutomation.store('notifyCenter').pending.length;`);
    assert.equal(left.value, 0);
  });
});
