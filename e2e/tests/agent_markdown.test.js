// The assistant's Markdown in the real window: the user asks for a
// storyboard and the fake model answers with a table, a numbered list that
// starts at 3 with nested items and task marks, a link and text that tries
// to inject markup. The answer shows as a real table and nested lists, the
// columns keep their alignment, the hostile text stays text, and only the
// http link is live.
// Saves build/e2e-shots/agent_markdown.png.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, waitFor } from '../lib/harness.js';
import { openAssistant, USE_FAKE_TEXT_MODEL } from '../lib/assistant.js';
import { pageTools } from '../lib/page.js';
import { startModelServer } from '../../scripts/fakes/model-server.mjs';

const KEY = 'sk-e2e-markdown-0123456789abcdef';
const ANSWER = [
  '## 第 1 场分镜',
  '',
  '| 镜号 | 景别 | 画面 | 时长 |',
  '|:--:|:--|:--|--:|',
  '| 1 | 远景 | 雨夜的书店门口，霓虹在积水里晃动 | 3s |',
  '| 2 | 近景 | <img src=x onerror="document.title=\'pwned\'"> 伞尖滴水 | 2s |',
  '',
  '3. 推门进店',
  '4. 收伞：',
  '   - 特写鞋尖的水渍',
  '   - [x] 已写进 `notes/第1场.md`',
  '   - [ ] 补拍门外车灯',
  '',
  '参考 [拍摄手册](https://example.com/guide) 与 [本地链接](javascript:alert(1))。',
].join('\n');

describe('assistant Markdown in the chat view', () => {
  let main;
  let driver;
  let fake;
  const { page, texts, shoot } = pageTools(() => driver, { settleMs: 300 });

  before(async () => {
    fake = await startModelServer({ key: KEY });
    main = await openMainWindow('orva-e2e-markdown-', { env: (copy) => privateHomeEnv(copy.dir) });
    ({ driver } = main);
  });

  after(async () => {
    await main?.close();
    await fake?.stop();
  });

  it('shows a storyboard answer as a table and nested lists', async () => {
    await openAssistant(driver);
    await page(USE_FAKE_TEXT_MODEL, fake.url, KEY);
    fake.setScript([{ text: ANSWER, chunkDelayMs: 5 }]);
    const input = await driver.findElement(By.css('textarea.cv-input'));
    await input.sendKeys('把第 1 场拆成分镜表', Key.ENTER);
    await waitFor(async () => (await texts('.ml-row.assistant .md td')).includes('2s'), 30000, 'the answer as a table');
    await driver.wait(until.elementLocated(By.css('.cv-send[aria-label="发送"]')), 15000);

    const md = '.ml-row.assistant .md';
    assert.deepEqual(await texts(`${md} th`), ['镜号', '景别', '画面', '时长']);
    assert.deepEqual(await texts(`${md} tbody tr:first-child td`), ['1', '远景', '雨夜的书店门口，霓虹在积水里晃动', '3s']);
    // The web engine lays the columns out as the delimiter row says.
    const aligns = await page(
      `return [...document.querySelectorAll(args[0] + ' tbody tr:first-child td')].map((c) => getComputedStyle(c).textAlign);`,
      md,
    );
    assert.deepEqual(aligns, ['center', 'left', 'left', 'right']);
    const borders = await page(`return getComputedStyle(document.querySelector(args[0] + ' td')).borderTopWidth;`, md);
    assert.equal(borders, '1px');

    // Numbered from 3, with a nested list holding two task items.
    assert.equal(await page(`return document.querySelector(args[0] + ' ol').getAttribute('start');`, md), '3');
    assert.deepEqual(await texts(`${md} ol > li > ul > li`), ['特写鞋尖的水渍', '已写进 第1场.md', '补拍门外车灯']);
    const boxes = await page(
      `return [...document.querySelectorAll(args[0] + ' li.md-task-item input')].map((b) => [b.type, b.disabled, b.checked]);`,
      md,
    );
    assert.deepEqual(boxes, [
      ['checkbox', true, true],
      ['checkbox', true, false],
    ]);
    assert.deepEqual(await texts(`${md} button.md-file`), ['第1场.md']);

    // The injected tag stays text; only the http link is live.
    assert.ok((await texts(`${md} tbody tr:nth-child(2) td`))[2].includes('<img src=x onerror='));
    assert.equal(await page(`return document.querySelectorAll(args[0] + ' img, ' + args[0] + ' script').length;`, md), 0);
    assert.notEqual(await driver.getTitle(), 'pwned');
    const links = await page(`return [...document.querySelectorAll(args[0] + ' a')].map((a) => [a.textContent, a.getAttribute('href')]);`, md);
    assert.deepEqual(links, [
      ['拍摄手册', 'https://example.com/guide'],
      ['本地链接', null],
    ]);
    await shoot('agent_markdown.png');
  });
});
