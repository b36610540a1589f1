// The chat view's working-folder bar in the real window, on the production
// line: the user creates a work from the bar's work menu and renames it,
// switches to working without a project, uploads two files through the
// composer's "+" menu (the file dialog answered by the automation seam), which
// makes a draft work holding copies of them and attaches the copies, and then
// promotes the draft to a real work. Every step is checked on disk. Saves
// build/e2e-shots/agent_workbar.png with the work menu open.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, reloadPage, waitFor } from '../lib/harness.js';
import { openAssistant } from '../lib/assistant.js';
import { findFolder } from '../lib/files.js';
import { pageTools } from '../lib/page.js';

// A 2×2 PNG, enough for a thumbnail.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGP8z8DwnwEIGBkZGBgYAA3+Af8Bq0kGAAAAAElFTkSuQmCC', 'base64');

describe('agent chat working-folder bar', () => {
  let main;
  let copy;
  let driver;
  let picked;

  const { texts, shoot } = pageTools(() => driver, { settleMs: 400 });
  const toastSays = (text) =>
    waitFor(async () => (await texts('.toast-msg')).includes(text), 10000, `the toast "${text}"`).catch(async (e) => {
      await shoot('agent_workbar-failure.png');
      throw new Error(e.message + ' / toasts: ' + JSON.stringify(await texts('.toast-msg')));
    });
  const menuItem = (label) => driver.findElement(By.xpath(`//div[@role='menu']//button[normalize-space(.)='${label}']`));
  /** A new real work without a plan asks for the plan window once; the walk closes it with Esc. */
  const closePlanWindow = async (waitMs = 10000) => {
    const shown = await driver.wait(until.elementLocated(By.css('.pp-modal')), waitMs).then(() => true, () => false);
    if (!shown && waitMs >= 10000) throw new Error('the plan window did not show');
    if (!shown) return;
    await driver.executeScript("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));");
    await waitFor(async () => (await driver.findElements(By.css('.pp-modal'))).length === 0, 8000, 'the closed plan window');
  };
  const openWorkMenu = async () => {
    await driver.findElement(By.css('.cv-bar .wm-pick')).click();
    await driver.wait(until.elementLocated(By.css('.cv-bar .wm-menu')), 5000);
  };
  /** Types into the name dialog once it has focused (and selected) its field, and confirms. */
  const typeInDialog = async (text) => {
    const field = await driver.wait(until.elementLocated(By.css('[role="dialog"] input.field')), 8000);
    await waitFor(() => driver.executeScript('return document.activeElement?.matches("[role=dialog] input.field");'), 5000, 'the focused name field');
    await field.sendKeys(text, Key.ENTER);
  };

  before(async () => {
    // The files to upload and the file dialog's answer, laid beside the program copy before it starts.
    const env = (c) => {
      picked = path.join(c.dir, 'picked');
      fs.mkdirSync(picked, { recursive: true });
      fs.writeFileSync(path.join(picked, '海报.png'), PNG);
      fs.writeFileSync(path.join(picked, '人物设定.md'), '# 人物设定\n\n林雨：刑警');
      const answers = path.join(c.dir, 'dialog-answers.json');
      fs.writeFileSync(answers, JSON.stringify([[path.join(picked, '海报.png'), path.join(picked, '人物设定.md')]]));
      return { ...privateHomeEnv(c.dir), ORVA_TEST_DIALOG_ANSWERS: answers };
    };
    main = await openMainWindow('orva-e2e-workbar-', { env });
    ({ driver, copy } = main);
  });

  after(async () => {
    await main?.close();
  });

  it('creates and renames a work from the bar, uploads into a draft and promotes it', async () => {
    await openAssistant(driver);
    await driver.findElement(By.xpath("//div[@role='tablist']//button[normalize-space(.)='创作产线']")).click();
    await waitFor(async () => (await texts('.cv-bar .cv-folder'))[0] === '未打开', 8000, 'the empty workspace bar');

    // A new work from the bar's menu.
    await openWorkMenu();
    await menuItem('新建作品…').click();
    await typeInDialog('雨夜追凶');
    await toastSays('已创建并打开作品「雨夜追凶」');
    await closePlanWindow();
    assert.deepEqual(await texts('.cv-bar .cv-folder'), ['作品：雨夜追凶']);
    assert.deepEqual(await texts('.cv-bar .wb-tag'), ['漫剧']);
    const works = findFolder(copy.dir, 'skill-data');
    assert.ok(works, 'the works root');
    const made = JSON.parse(fs.readFileSync(path.join(works, '.palvo', '雨夜追凶', 'project.json'), 'utf8'));
    assert.equal(made.name, '雨夜追凶');

    // Renamed with its folder.
    await openWorkMenu();
    await menuItem('重命名作品…').click();
    await typeInDialog('雨夜追凶 第一季');
    await toastSays('作品已重命名为「雨夜追凶 第一季」。请勿手动移动 / 重命名作品内文件，否则关联会断。');
    assert.deepEqual(await texts('.cv-bar .cv-folder'), ['作品：雨夜追凶 第一季']);
    assert.equal(JSON.parse(fs.readFileSync(path.join(works, '.palvo', '雨夜追凶 第一季', 'project.json'), 'utf8')).id, made.id);
    assert.equal(fs.existsSync(path.join(works, '.palvo', '雨夜追凶')), false);

    // Without a project, an upload first makes a draft that holds copies of the files.
    await openWorkMenu();
    await menuItem('不使用项目').click();
    await toastSays('已切换为「不使用项目」');
    assert.deepEqual(await texts('.cv-bar .cv-folder'), ['未打开']);
    await driver.findElement(By.css('.cv-composer button[aria-label="添加"]')).click();
    await menuItem('上传附件').click();
    await waitFor(async () => (await texts('.toast-msg')).some((t) => t.startsWith('已自动创建草稿工作区【')), 10000, 'the draft announcement');
    const [announced] = await texts('.toast-msg');
    const draft = announced.match(/^已自动创建草稿工作区【(.+)】（可在下方「转为正式项目」），文件已存入$/)?.[1];
    assert.ok(draft, announced);
    assert.deepEqual(await texts('.cv-composer .pa-name'), ['海报.png', '人物设定.md']);
    assert.deepEqual(await texts('.cv-bar .wb-tag'), ['草稿']);
    const draftUploads = path.join(works, '.drafts', draft, 'outputs', '上传素材');
    assert.deepEqual(fs.readdirSync(draftUploads).sort(), ['人物设定.md', '海报.png']);
    assert.ok(fs.existsSync(path.join(picked, '海报.png')), 'the source stays where it was');
    const chips = await driver.executeScript('return [...document.querySelectorAll(".cv-composer .pa-chip")].map((c) => c.title);');
    assert.deepEqual(chips, [path.join(draftUploads, '海报.png'), path.join(draftUploads, '人物设定.md')]);

    // The draft becomes a real work of the line, with its uploads.
    await driver.findElement(By.css('.cv-bar .wb-promote')).click();
    await toastSays(`已转为正式项目【${draft}】`);
    await closePlanWindow();
    assert.deepEqual(await texts('.cv-bar .wb-tag'), ['漫剧']);
    assert.deepEqual(fs.readdirSync(path.join(works, '.palvo', draft, 'outputs', '上传素材')).sort(), ['人物设定.md', '海报.png']);
    assert.equal(fs.existsSync(path.join(works, '.drafts', draft)), false);

    // The menu lists both works, the open one checked.
    await openWorkMenu();
    const rows = await driver.executeScript(
      'return [...document.querySelectorAll(".wm-menu [role=menuitemradio]")].map((b) => b.querySelector(".wm-name").textContent + (b.getAttribute("aria-checked") === "true" ? " ✓" : ""));',
    );
    assert.deepEqual(rows, [`${draft} ✓`, '雨夜追凶 第一季']);
    await shoot('agent_workbar.png');
  });

  it('lists the works on disk in a new page life, and opens one from the menu', async () => {
    await reloadPage(driver);
    await driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 30000);
    // The page comes back on the view it showed (the chat), else on the launcher.
    const back = await driver
      .wait(until.elementLocated(By.css('.chat-view textarea.cv-input')), 5000)
      .then(() => true, () => false);
    if (!back) await openAssistant(driver);
    await driver.findElement(By.xpath("//div[@role='tablist']//button[normalize-space(.)='创作产线']")).click();
    // The restored work has no plan yet: in this page life it may ask for the plan window again.
    await closePlanWindow(2500);
    await openWorkMenu();
    await waitFor(async () => (await texts('.wm-menu [role=menuitemradio] .wm-name')).includes('雨夜追凶 第一季'), 8000, 'the works read from disk');
    await menuItem('漫剧雨夜追凶 第一季').click();
    await waitFor(async () => (await texts('.cv-bar .cv-folder'))[0] === '作品：雨夜追凶 第一季', 8000, 'the opened work');
  });
});
