// Asset import and the @-mention prompt editor in the real window, one window
// for the file: a folder of numbered pictures and then a table become cards
// through the scripted file dialogs; in the workspace the current shot's image prompt takes
// "@A" from the menu as a pill, Backspace removes it whole, pasted markup
// stays text, and another shot takes a hand-picked card. Screenshots go to
// build/e2e-shots/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';
import { rgbPng } from '../lib/png.js';

const DERIVED_MARK = '<!-- AUTO-DERIVED-FROM-PROJECT';

/** A small RGB PNG in one colour with a soft vertical shade. */
function png(width, height, [r, g, b]) {
  return rgbPng(width, height, (x, y) => {
    const shade = 0.6 + (0.4 * y) / height;
    return [r * shade, g * shade, b * shade];
  });
}

describe('asset import and mentions', () => {
  let main;
  let driver;
  let workDir;

  const { shoot, css, buttonNamed, texts, call } = pageTools(() => driver, { settleMs: 900 });
  const readWork = () => JSON.parse(fs.readFileSync(path.join(workDir, 'project.json'), 'utf8'));
  // The box draws spaces it would collapse as no-break spaces; the text has spaces.
  const boxText = () => driver.executeScript('return document.querySelector(".ws-shot .wsp-image .ame-box").textContent.replace(/\u00a0/g, " ");');

  before(async () => {
    main = await openMainWindow('orva-mentions-', {
      env: (copy) => {
        // The pictures and the table the scripted file dialogs hand over, in order.
        const pictures = path.join(copy.dir, '素材', '人物');
        fs.mkdirSync(pictures, { recursive: true });
        fs.writeFileSync(path.join(pictures, 'A_1.png'), png(96, 128, [200, 150, 100]));
        fs.writeFileSync(path.join(pictures, 'A_2.png'), png(96, 128, [120, 170, 210]));
        const table = path.join(copy.dir, '资产表.csv');
        fs.writeFileSync(table, '名字,类型,描述,重要程度\nA,人物,青衣少年,主角\n长街,场景,雨夜的长街,\n');
        const answers = path.join(copy.dir, 'dialog-answers.json');
        fs.writeFileSync(answers, JSON.stringify([path.dirname(pictures), table]));
        return { ...privateHomeEnv(copy.dir), ORVA_TEST_DIALOG_ANSWERS: answers };
      },
    });
    ({ driver } = main);
    workDir = (await call('ws_default_root', { name: '雨巷', customRoot: '', create: true, line: 'palvo' })).ok;
    const now = Date.now();
    fs.writeFileSync(
      path.join(workDir, 'project.json'),
      JSON.stringify({
        id: 'mentionwork',
        name: '雨巷',
        productType: 'palvo',
        updatedAt: now - 60_000,
        episodes: [{ id: 'ep1', index: 1, title: '雨夜', status: 'storyboard', updatedAt: now }],
        currentEpisodeId: 'ep1',
        shots: [
          { id: 's1', index: 1, episodeId: 'ep1', content: '@A 在 @长街 回头', gridPrompt: '', shotType: '远景', refIds: [] },
          { id: 's2', index: 2, episodeId: 'ep1', content: '渡口', gridPrompt: '', shotType: '近景', refIds: [] },
        ],
        assets: [
          { id: 'ab', type: 'prop', name: 'AB', role: '一把旧伞', gender: '', voiceProfile: '', imagePrompt: '', imageKey: '', refKey: '', status: 'idle', err: '', createdAt: now },
        ],
        voiceProfiles: [],
      }),
    );
  });

  after(async () => {
    await main?.close();
  });

  it('imports a folder of numbered pictures and then a table into the work', async () => {
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(until.elementLocated(By.css('.launcher')), 5000);
    await driver.findElement(By.xpath("//span[@class='mc-title' and .='漫剧']/ancestor::button")).click();
    await driver.wait(until.elementLocated(By.xpath("//article[contains(@class,'hv-card')][.//h3[.='雨巷']]")), 5000).click();
    // A work without a plan opens the plan dialog first; this walk closes it.
    await driver.wait(until.elementLocated(By.css('.pp-modal')), 5000);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css('.pp-modal'))).length === 0, 5000);
    await driver.wait(until.elementLocated(By.xpath("(//article[contains(@class,'hub-card')])[1]//button[.='进入创作']")), 5000).click();
    await driver.wait(until.elementLocated(By.css('.ws-view')), 5000);
    await css('.ws-assets').click();
    await driver.wait(until.elementLocated(By.css('.alm')), 5000);

    // The folder: two numbered pictures of A make one new card.
    await buttonNamed('导入资产').click();
    await driver.wait(until.elementLocated(By.css('.aim')), 5000);
    await css('.aim-folder').click();
    await waitFor(async () => (await texts('.aim-confirm')).join() === '确认导入（1）', 8000, 'the folder plan');
    assert.deepEqual(await texts('.aim-group[data-group="create"] .aim-details'), ['人物 · 人物/A_2.png · 共 1 张历史']);
    await css('.aim-confirm').click();
    await waitFor(async () => (await texts('.aim-confirm')).join() === '导入结束', 10000, 'the run to finish');
    const card = readWork().assets.find((a) => a.name === 'A');
    assert.equal(card.imageKey, '资产/角色/A_2.png');
    assert.deepEqual(card.imageKeys, ['资产/角色/A_1.png', '资产/角色/A_2.png']);
    assert.ok(fs.existsSync(path.join(workDir, 'assets', '资产/角色/A_1.png')));
    // The host writes Markdown with a byte-order mark.
    const roster = fs.readFileSync(path.join(workDir, 'outputs/04_视觉部/01_共用资产/资产库.md'), 'utf8').replace(/^\ufeff/, '');
    assert.ok(roster.startsWith(DERIVED_MARK), roster.slice(0, 80));
    await css('.aim-confirm').click();
    await waitFor(async () => (await driver.findElements(By.css('.aim'))).length === 0, 3000, 'the dialog to close');

    // The table: a new scene without picture, and A's empty description filled.
    await buttonNamed('导入资产').click();
    await driver.wait(until.elementLocated(By.css('.aim')), 5000);
    // The example guide; Esc closes only the guide.
    await buttonNamed('格式示例').click();
    await driver.wait(until.elementLocated(By.css('.aim-guide')), 3000);
    await shoot('asset-import-guide.png');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await driver.findElements(By.css('.aim-guide'))).length === 0, 3000, 'the guide to close');
    assert.equal((await driver.findElements(By.css('.aim'))).length, 1);
    await buttonNamed('选择表格文件…').click();
    await waitFor(async () => (await texts('.aim-count')).join() === '已识别 2 条', 8000, 'the table rows');
    await waitFor(async () => (await texts('.aim-confirm')).join() === '确认导入（2）', 8000, 'the table plan');
    await shoot('asset-import.png');
    await css('.aim-confirm').click();
    await waitFor(async () => (await texts('.aim-confirm')).join() === '导入结束', 10000, 'the table run');
    await css('.aim-confirm').click();
    await waitFor(async () => (await texts('.asset-card .ac-name')).includes('长街'), 5000, 'the new card in the library');
    assert.deepEqual((await texts('.asset-card .ac-name')).sort(), ['A', 'AB', '长街']);
    const work = readWork();
    assert.equal(work.assets.find((a) => a.name === 'A').imagePrompt, '青衣少年');
    assert.equal(work.assets.find((a) => a.name === '长街').type, 'scene');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await driver.findElements(By.css('.alm'))).length === 0, 3000, 'the library to close');
  });

  it('offers cards after "@", inserts a pill, removes it whole and keeps pasted markup as text', async () => {
    // The shot's video prompt names the imported cards: its panel lists them by type.
    await waitFor(async () => (await texts('.ws-shot[data-shot="s1"] .sa-card')).join() === 'A,长街', 3000, 'the shot panel');
    const box = await driver.wait(until.elementLocated(By.css('.ws-shot[data-shot="s1"] .wsp-image .ame-box')), 5000);
    await box.click();
    await driver.actions().sendKeys('雨夜里 @A').perform();
    // Cards A and AB both begin with A: the menu opens instead of inserting.
    await waitFor(async () => (await texts('.amm-row .amm-name')).join() === 'A,AB', 3000, 'the menu with A and AB');
    await driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor(async () => (await texts('.ws-shot[data-shot="s1"] .wsp-image .mention-pill')).join() === '@A', 3000, 'the pill');
    assert.equal(await boxText(), '雨夜里 @A ');
    // The image prompt's mentions are not the shot's references (its video prompt's are): a note, no "已引用" row.
    assert.deepEqual(await texts('.ws-shot[data-shot="s1"] .wsp-image .ame-chip'), []);
    assert.deepEqual(await texts('.ws-shot[data-shot="s1"] .wsp-image .ame-elsewhere'), ['本镜引用以视频提示词里的 @资产名为准']);
    assert.equal((await driver.findElements(By.css('.amm'))).length, 0);

    // Undo and redo: the editor's own history (typing and the pick within 500 ms are one step).
    const pills = () => texts('.ws-shot[data-shot="s1"] .wsp-image .mention-pill');
    await driver.sleep(600);
    await driver.actions().keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await boxText()) === '', 3000, 'the undo');
    await driver.actions().keyDown(Key.CONTROL).sendKeys('y').keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await boxText()) === '雨夜里 @A ' && (await pills()).join() === '@A', 3000, 'the redo');

    // Backspace: the blank, then the whole pill.
    await driver.actions().sendKeys(Key.BACK_SPACE, Key.BACK_SPACE).perform();
    await waitFor(async () => (await boxText()) === '雨夜里 ', 3000, 'the pill to go');
    assert.equal((await driver.findElements(By.css('.ws-shot[data-shot="s1"] .wsp-image .mention-pill'))).length, 0);

    // Pasted text: markup stays text, its mention becomes a pill.
    await driver.executeScript(`
      const data = new DataTransfer();
      data.setData('text/plain', '<img src=x onerror=alert(1)>@A');
      document.querySelector('.ws-shot[data-shot="s1"] .wsp-image .ame-box')
        .dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));`);
    await waitFor(async () => (await boxText()) === '雨夜里 <img src=x onerror=alert(1)>@A', 3000, 'the pasted text');
    assert.equal((await driver.findElements(By.css('.ws-shot[data-shot="s1"] .wsp-image .ame-box img'))).length, 0);
    assert.deepEqual(await texts('.ws-shot[data-shot="s1"] .wsp-image .mention-pill'), ['@A']);

    // A full unique name is inserted at once; then the menu is left open for the picture.
    await driver.actions().sendKeys(' 走进 @长街').perform();
    await waitFor(async () => (await texts('.ws-shot[data-shot="s1"] .wsp-image .mention-pill')).join() === '@A,@长街', 3000, 'the second pill');
    await driver.actions().sendKeys('，撑着 @').perform();
    await waitFor(async () => (await texts('.amm-gtitle')).length === 3, 3000, 'the grouped menu');
    await shoot('mentions.png');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await driver.findElements(By.css('.amm'))).length === 0, 3000, 'the menu to close');
    assert.equal((await driver.findElements(By.css('.ws-view'))).length, 1, 'Escape closes only the menu');

    // Switching to another shot saves the prompt.
    await css('.wsc-card[data-shot-id="s2"]').click();
    await driver.wait(until.elementLocated(By.css('.ws-shot[data-shot="s2"]')), 5000);
    await waitFor(
      () => readWork().shots.find((s) => s.id === 's1').gridPrompt === '雨夜里 <img src=x onerror=alert(1)>@A 走进 @长街 ，撑着 @',
      5000,
      'the saved prompt',
    );

    // A shot whose prompts name no card takes hand-picked ones.
    await css('.ws-shot[data-shot="s2"] .sa-manage').click();
    // The reference manager: the card of asset "ab" is picked, then the dialog is closed.
    await driver.wait(until.elementLocated(By.css('[data-testid="ref-manage"] .rfm-card[data-asset-id="ab"]')), 5000).click();
    await waitFor(
      async () => (await css('[data-testid="ref-manage"] .rfm-card[data-asset-id="ab"]').getAttribute('aria-pressed')) === 'true',
      3000,
      'the card picked in the manager',
    );
    await css('[data-testid="ref-manage"] .rfm-foot .btn').click();
    await waitFor(async () => (await texts('.ws-shot[data-shot="s2"] .sa-card')).join() === 'AB', 3000, 'the picked card in the panel');
    await waitFor(() => readWork().shots.find((s) => s.id === 's2').refIds.join() === 'ab', 5000, 'the saved pick');
  });
});
