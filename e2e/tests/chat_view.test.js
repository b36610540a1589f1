// The chat view's controls in the real window against the fake model server:
// the execution-mode menu under the composer opens above its button, inside
// the window, and is changed with the mouse; the production line lists the
// sessions under their works, so two works' sessions with the same first
// message are told apart; while a run goes on, deleting a turn or the session
// says in a toast to stop first and deletes nothing. Saves
// build/e2e-shots/chat_view_mode.png and chat_view_groups.png.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, waitFor } from '../lib/harness.js';
import { openAssistant, USE_FAKE_TEXT_MODEL } from '../lib/assistant.js';
import { pageTools } from '../lib/page.js';
import { startModelServer } from '../../scripts/fakes/model-server.mjs';

const KEY = 'sk-e2e-chatview-0123456789abcdef';
const FIRST = '帮我写第一集的剧本';

describe('chat view controls', () => {
  let main;
  let driver;
  let fake;

  const { css, texts, page, shoot } = pageTools(() => driver, { settleMs: 300 });
  const toastSeen = (text) => waitFor(async () => (await texts('.toast-msg')).includes(text), 8000, `the toast "${text}"`);

  before(async () => {
    fake = await startModelServer({ key: KEY });
    main = await openMainWindow('orva-e2e-chatview-', { env: (copy) => privateHomeEnv(copy.dir) });
    ({ driver } = main);
    // Two planned works, each with a stored production conversation that opened with the same words.
    await page(
      USE_FAKE_TEXT_MODEL +
        `
       const works = a.store('projects');
       const sessions = a.store('sessions');
       const plan = { productType: 'palvo', sourceKind: 'script', aspectRatio: '9:16', shotDurationSec: 4, artStyle: '冷色写实', genre: '悬疑', videoPromptEmployeeRef: { skillPackageId: 'protected:QV', employeeId: 'h3-all-purpose-general' } };
       for (const [name, sid] of [['甲作', 'sess-jia'], ['乙作', 'sess-yi']]) {
         const id = await works.create(name, false, 'palvo');
         a.plans.set(works.current, plan);
         if (!(await works.persistProject(works.current))) throw new Error('the plan was not saved');
         const chatMessages = [{ id: sid + '-u', role: 'user', content: args[2] }, { id: sid + '-a', role: 'assistant', content: '好的，先读原文。' }];
         await sessions.upsert(sid, 'chat', args[2], { line: 'workspace', execMode: 'full', chatMessages }, id, null);
       }`,
      fake.url,
      KEY,
      FIRST,
    );
  });

  after(async () => {
    await page(`a.store('chatAgent').abort();`).catch(() => {});
    await main?.close();
    await fake?.stop();
  });

  it('opens the execution-mode menu above the composer and changes the mode with the mouse', async () => {
    await openAssistant(driver);
    const button = await css('.cv-mode .pvsel-button');
    await button.click();
    const list = await driver.wait(until.elementLocated(By.css('.pvsel-pop[role="listbox"]')), 5000);
    await driver.wait(until.elementIsVisible(list), 5000);
    const box = await driver.executeScript(`
      const b = document.querySelector('.cv-mode .pvsel-button').getBoundingClientRect();
      const l = document.querySelector('.pvsel-pop').getBoundingClientRect();
      return { buttonTop: b.top, top: l.top, bottom: l.bottom, height: innerHeight };`);
    assert.ok(box.top >= 0 && box.bottom <= box.height, `the list inside the window: ${JSON.stringify(box)}`);
    assert.ok(box.bottom <= box.buttonTop, `the list above its button: ${JSON.stringify(box)}`);
    assert.deepEqual(await texts('.pvsel-pop .pvsel-option-text'), ['只读', '自动', '完全访问']);
    await shoot('chat_view_mode.png');
    await driver.findElement(By.xpath("//div[contains(@class,'pvsel-option')][.//span[normalize-space(.)='只读']]")).click();
    await waitFor(async () => (await texts('.cv-mode .pvsel-text')).join() === '只读', 3000, 'the chosen mode');
    assert.equal((await driver.findElements(By.css('.pvsel-pop'))).length, 0, 'the list closed');
  });

  it('groups the production sessions under their works', async () => {
    await driver.findElement(By.xpath("//button[@role='tab' and normalize-space(.)='创作产线']")).click();
    const groups = () =>
      driver.executeScript(
        `return [...document.querySelectorAll('.cv-sessions .cv-group')].map((g) => [
           g.querySelector('.cv-group-title')?.textContent.trim() ?? '',
           [...g.querySelectorAll('.cv-session-title')].map((t) => t.textContent.trim()),
         ]);`,
      );
    await waitFor(async () => (await groups()).length === 2, 10000, 'two work groups');
    assert.deepEqual(
      [...(await groups())].sort((a, b) => a[0].localeCompare(b[0])),
      [
        ['乙作', [FIRST]],
        ['甲作', [FIRST]],
      ].sort((a, b) => a[0].localeCompare(b[0])),
    );
    await shoot('chat_view_groups.png');
  });

  it('refuses to delete a turn or the session while a run goes on, with a toast', async () => {
    await driver.findElement(By.css('.cv-session[data-session="sess-yi"] .cv-session-main')).click();
    await waitFor(async () => (await texts('.ml-row.user .ml-bubble')).includes(FIRST), 10000, 'the stored conversation');
    fake.setScript([{ hang: true }]);
    await css('textarea.cv-input').sendKeys('继续写', Key.ENTER);
    await waitFor(() => page(`return a.store('chatAgent').busy;`), 10000, 'the run going on');

    const row = await driver.findElement(By.xpath("//div[contains(@class,'ml-row') and contains(@class,'user')][.//*[normalize-space(.)='继续写']]"));
    await driver.actions().move({ origin: row }).perform();
    const remove = await row.findElement(By.css('button[aria-label="删除"]'));
    assert.equal(await remove.isEnabled(), true, 'the delete button is not disabled');
    await remove.click();
    await toastSeen('请先停止当前生成，再删除用户轮次');
    assert.ok((await texts('.ml-row.user .ml-bubble')).includes('继续写'), 'the turn stays');

    await css('.cv-session[data-session="sess-yi"] .cv-more').click();
    await driver.findElement(By.xpath("//div[contains(@class,'cv-menu')]/button[normalize-space(.)='删除']")).click();
    await toastSeen('请先停止当前生成，再删除会话');
    assert.equal((await driver.findElements(By.css('.cv-session[data-session="sess-yi"]'))).length, 1, 'the session stays');
    assert.equal((await driver.findElements(By.xpath("//*[normalize-space(text())='删除会话']"))).length, 0, 'no confirmation asked');

    await page(`a.store('chatAgent').abort();`);
    await waitFor(async () => !(await page(`return a.store('chatAgent').busy;`)), 10000, 'the run stopped');
  });
});
