// A long stored conversation in the real window: only the groups near the
// view are in the document; it opens at its end; reading upwards through
// groups drawn for the first time keeps the reader's place (their measured
// heights differ from the estimates); "回到顶部" / "回到底部" reach both ends;
// a user message can still be taken back for editing.
// Saves build/e2e-shots/agent_long_chat.png.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, waitFor } from '../lib/harness.js';
import { openAssistant } from '../lib/assistant.js';
import { pageTools } from '../lib/page.js';

const ID = 'long-chat';
const PAIRS = 200;

describe('a long conversation in the message list', () => {
  let main;
  let driver;
  const { page, shoot } = pageTools(() => driver);

  before(async () => {
    main = await openMainWindow('orva-e2e-longchat-', { env: (copy) => privateHomeEnv(copy.dir) });
    ({ driver } = main);
  });

  after(async () => {
    await main?.close();
  });

  // Where the scroller is and which rows it shows: the first row whose top is
  // in view, with its distance from the view's top.
  const view = () =>
    page(`
      const el = document.querySelector('.ml-scroll');
      if (!el) return { rows: 0, lastVisible: false, atEnd: false, anchor: '' };
      const box = el.getBoundingClientRect();
      const rows = [...el.querySelectorAll(':scope > [data-gid]')];
      const first = rows.find((r) => r.getBoundingClientRect().top >= box.top);
      const last = rows[rows.length - 1];
      return {
        top: el.scrollTop,
        atEnd: el.scrollHeight - el.scrollTop - el.clientHeight < 2,
        rows: rows.length,
        anchor: first ? first.dataset.gid : '',
        offset: first ? first.getBoundingClientRect().top - box.top : 0,
        lastId: last ? last.dataset.gid : '',
        lastVisible: last ? last.getBoundingClientRect().bottom <= box.bottom + 1 && last.getBoundingClientRect().bottom > box.top : false,
      };`);
  const frames = (n) => page(`for (let i = 0; i < ${n}; i++) await new Promise((r) => requestAnimationFrame(r));`);

  it('windows the list, keeps the reader in place and reaches both ends', async () => {
    await openAssistant(driver);
    // Groups of differing heights: some answers long, some with a tool card and its diff.
    await page(
      `const s = a.store('sessions');
       await s.ready;
       const chatMessages = [];
       for (let i = 0; i < ${PAIRS}; i++) {
         chatMessages.push({ id: '${ID}-u' + i, role: 'user', content: '第 ' + i + ' 个问题' + '，再多说几句'.repeat(i % 7) });
         const toolCalls = i % 3 === 0
           ? [{ id: '${ID}-c' + i, name: 'write_file', args: { path: 'notes/' + i + '.md' }, status: 'done', result: '完成', diff: '@@ -1 +1 @@\\n-旧\\n+新 ' + i, diffStat: { add: 1, del: 1 } }]
           : [];
         chatMessages.push({ id: '${ID}-a' + i, role: 'assistant', content: '## 第 ' + i + ' 步\\n\\n' + '一段说明文字，'.repeat(1 + (i % 5) * 12), toolCalls });
       }
       await s.upsert('${ID}', 'agent', '很长的会话', { line: 'agent', chatMessages });
       await s.flushSessionWrites();`,
    );
    const item = await driver.wait(until.elementLocated(By.css(`[data-session="${ID}"] .cv-session-main`)), 10000);
    await item.click();
    await waitFor(async () => (await view()).lastVisible, 10000, 'the conversation open at its end');
    await frames(10);
    let v = await view();
    assert.equal(v.lastId, `${ID}-a${PAIRS - 1}`);
    assert.ok(v.atEnd, 'opened at the bottom');
    assert.ok(v.rows > 4 && v.rows < 80, `only the groups near the view are drawn (${v.rows})`);

    // Reading upwards, 300 px at a time: every group coming into view was
    // never drawn before, and the row at the top moves by exactly the step.
    for (let step = 0; step < 12; step++) {
      v = await view();
      await page(`document.querySelector('.ml-scroll').scrollTop -= 300;`);
      await frames(4);
      const w = await page(
        `const el = document.querySelector('.ml-scroll');
         const row = el.querySelector('[data-gid="' + args[0] + '"]');
         return row ? row.getBoundingClientRect().top - el.getBoundingClientRect().top : null;`,
        v.anchor,
      );
      assert.ok(w !== null && Math.abs(w - (v.offset + 300)) <= 2, `step ${step}: ${v.anchor} moved from ${v.offset} to ${w}`);
    }

    // Taking a user message back for editing, then letting it be.
    const editable = await page(
      `const el = document.querySelector('.ml-scroll');
       const box = el.getBoundingClientRect();
       const row = [...el.querySelectorAll('.ml-row.user')].find((r) => r.getBoundingClientRect().top >= box.top && r.getBoundingClientRect().bottom <= box.bottom);
       row.querySelector('[aria-label="编辑后重发"]').click();
       return row.dataset.id;`,
    );
    const edit = await driver.wait(until.elementLocated(By.css(`[data-id="${editable}"] textarea[aria-label="编辑消息"]`)), 5000);
    assert.match(await edit.getAttribute('value'), /^第 \d+ 个问题/);
    await driver.findElement(By.css(`[data-id="${editable}"] .ml-edit-actions .btn.ghost`)).click();
    await waitFor(async () => !(await driver.findElements(By.css('textarea.ml-edit'))).length, 5000, 'the edit box closed');

    await driver.findElement(By.css('.ml-jump [aria-label="回到顶部"]')).click();
    await waitFor(async () => (await view()).anchor === `${ID}-u0`, 10000, 'the first message at the top');
    v = await view();
    assert.equal(v.top, 0);
    assert.ok(v.rows < 80, `the top drawn alone (${v.rows})`);

    await driver.findElement(By.css('.ml-jump [aria-label="回到底部"]')).click();
    await waitFor(async () => {
      const w = await view();
      return w.lastVisible && w.atEnd && w.lastId === `${ID}-a${PAIRS - 1}`;
    }, 10000, 'the last answer at the bottom');

    await page(`const el = document.querySelector('.ml-scroll'); el.scrollTop = el.scrollHeight / 2;`);
    await frames(6);
    await shoot('agent_long_chat.png');
  });
});
