// The page shell in the real program: cover, launcher, settings centre,
// placeholders, the reload guard, the context menu and the scripted file
// dialogs. Screenshots go to build/e2e-shots/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { buildDir, programCopy, reloadPage, startSession, startXvfb, waitFor } from '../lib/harness.js';

const shots = path.join(buildDir, 'e2e-shots');

describe('the page shell', () => {
  let xvfb;
  let copy;
  let session;
  let driver;
  let home;
  let picked;
  let notJson;

  // The web view's snapshot trails the page by a moment under Xvfb.
  const shoot = async (name) => {
    await driver.sleep(1500);
    fs.mkdirSync(shots, { recursive: true });
    fs.writeFileSync(path.join(shots, name), Buffer.from(await driver.takeScreenshot(), 'base64'));
  };
  const css = (selector) => driver.findElement(By.css(selector));
  // textContent: elements still fading in count as hidden for getText.
  const texts = async (selector) =>
    Promise.all((await driver.findElements(By.css(selector))).map(async (e) => (await e.getAttribute('textContent')).trim()));
  const settle = () => driver.sleep(500);
  const reveal = async (element) => {
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' });", element);
    return element;
  };
  const buttonNamed = (text) => driver.findElement(By.xpath(`//button[normalize-space(.)='${text}']`));
  const call = (command, args = {}) =>
    driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__orvaAutomation.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));`,
      command,
      args,
    );
  const toast = () => waitFor(async () => (await texts('.toast-msg'))[0], 5000, 'a toast');

  before(async () => {
    xvfb = await startXvfb();
    copy = programCopy();
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'orva-e2e-home-'));
    picked = path.join(home, '我的存档');
    fs.mkdirSync(picked);
    notJson = path.join(home, 'broken.json');
    fs.writeFileSync(notJson, 'not json at all');
    const answers = path.join(copy.dir, 'dialog-answers.json');
    fs.writeFileSync(answers, JSON.stringify([picked, notJson]));
    process.env.HOME = home;
    process.env.ORVA_TEST_DIALOG_ANSWERS = answers;
    process.env.ORVA_TEST_FILING_NUMBER = '测ICP备00000001号';
    session = await startSession({ display: xvfb.display, ...copy });
    driver = session.driver;
    await driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 30000);
  });

  after(async () => {
    delete process.env.ORVA_TEST_DIALOG_ANSWERS;
    delete process.env.ORVA_TEST_FILING_NUMBER;
    await session?.stop();
    await xvfb?.stop();
    copy?.cleanup();
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  it('starts on the cover, whose first clip plays, with the filing number in the footer', async () => {
    await driver.wait(until.elementLocated(By.css('.cover')), 5000);
    assert.equal(await css('.cv-slogan').getAttribute('textContent'), '一句话，从剧本到成片的 AI 漫剧生产线');
    assert.equal((await css('.cv-filing').getAttribute('textContent')).trim(), '测ICP备00000001号');
    await driver.wait(until.elementLocated(By.css('.cv-media.on')), 10000);
    await driver.sleep(1200);
    await shoot('cover.png');
  });

  it('leads to the launcher on Enter, with its cards and without the offline one', async () => {
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(until.elementLocated(By.css('.launcher')), 5000);
    await settle();
    assert.deepEqual(await texts('.mc-title'), ['Mirel助手', '漫剧', '漫画', '电商', '封面']);
    assert.deepEqual(await texts('.lv-title'), ['今天想创作什么？']);
    // Header: the brand, the announcements, the settings, then the window buttons.
    const head = await driver.executeScript(
      `return [...document.querySelectorAll('.lv-head button')].map((b) => b.getAttribute('aria-label') || b.textContent.trim());`,
    );
    assert.equal(head[0], '返回封面');
    assert.equal(head[1], '系统公告');
    assert.match(head[2], /^(设置|渠道未就绪：缺少.+模型)$/);
    // The launcher draws its own frame.
    assert.deepEqual(await call('plugin:window|is_decorated'), { ok: false });
    await driver.sleep(400);
    await shoot('launcher.png');
  });

  it('opens the help dialogs and closes them with Escape', async () => {
    await buttonNamed('联系我们').click();
    await driver.wait(until.elementLocated(By.css('.qr-missing')), 5000);
    await settle();
    assert.deepEqual(await texts('.qr-missing'), ['二维码待配置', '二维码待配置']);
    await shoot('contact.png');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css('.qr-col'))).length === 0, 3000);
    await buttonNamed('免责声明').click();
    await driver.wait(until.elementLocated(By.css('.terms')), 3000);
    await settle();
    await css('.terms').findElement(By.xpath('ancestor::section[@role="dialog"]//button[@aria-label="关闭"]')).click();
    await driver.wait(async () => (await driver.findElements(By.css('.terms'))).length === 0, 3000);
  });

  it('walks the assistant card to its view, its plug-in panel and back', async () => {
    await driver.findElement(By.xpath("//span[@class='mc-title' and .='Mirel助手']/ancestor::button")).click();
    await driver.wait(until.elementLocated(By.css('.chat-view textarea.cv-input')), 5000);
    assert.equal(await driver.executeScript('return localStorage.getItem("palvo_last_view");'), 'skill');
    await driver.findElement(By.xpath("//header[contains(@class,'pv-head')]//button[normalize-space(.)='插件与个性化']")).click();
    await driver.wait(until.elementLocated(By.css('.chat-view .plugin-panel')), 5000);
    await driver.findElement(By.xpath("//*[contains(@class,'plugin-panel')]//*[@role='tab' and normalize-space(.)='MCP 插件中心']")).click();
    assert.deepEqual(await texts('.plugin-panel [role="tab"][aria-selected="true"]'), ['MCP 插件中心']);
    await settle();
    await shoot('skill.png');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css('.plugin-panel'))).length === 0, 3000);
    await css('.chat-view .pv-head button').click();
    await driver.wait(until.elementLocated(By.css('.launcher')), 5000);
    await settle();
    // The cover card opens the cover studio (walked in works2.test.js).
    await driver.findElement(By.xpath("//span[@class='mc-title' and .='封面']/ancestor::button")).click();
    await driver.wait(until.elementLocated(By.css('.cs-view')), 5000);
    assert.equal(await driver.executeScript('return localStorage.getItem("palvo_last_view");'), 'coverstudio');
    await css('.cs-view .pv-head button').click();
    await driver.wait(until.elementLocated(By.css('.launcher')), 5000);
    await settle();
  });

  it('keeps the page on F5 and Ctrl+R, also inside a text field', async () => {
    await driver.executeScript('window.__stillHere = 42;');
    await css('.lv-settings').click();
    await driver.wait(until.elementLocated(By.css('.st-modal')), 5000);
    await settle();
    await shoot('settings.png');
    await buttonNamed('自定义代理').click();
    const field = await reveal(await driver.wait(until.elementLocated(By.css('.proxy-grid input')), 3000));
    await field.click();
    await driver.actions().sendKeys(Key.F5).perform();
    await driver.actions().keyDown(Key.CONTROL).sendKeys('r').keyUp(Key.CONTROL).perform();
    await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('r').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await driver.sleep(500);
    assert.equal(await driver.executeScript('return window.__stillHere;'), 42);
    await buttonNamed('跟随系统').click();
  });

  it('switches the theme to 宣纸 and writes it to app-config.json at once', async () => {
    await driver.findElement(By.xpath("//button[contains(@class,'theme-card')][.//span[.='宣纸']]")).click();
    const file = path.join(copy.dir, 'UserData', 'config', 'app-config.json');
    await waitFor(() => fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8')).theme === 'cream', 5000, 'the theme in app-config.json');
    assert.match(fs.readFileSync(file, 'utf8'), /"theme": "cream"/);
    assert.equal(await driver.executeScript('return document.documentElement.dataset.theme;'), 'cream');
    await driver.sleep(300);
    await shoot('settings-cream.png');
  });

  it('picks the data folder through the file dialog and reports a broken import in words', async () => {
    await driver.findElement(By.xpath("//button[@role='tab' and contains(.,'存储数据')]")).click();
    await driver.wait(until.elementLocated(By.css('.st-pathrow')), 3000);
    await driver.findElement(By.xpath("(//div[@class='st-pathrow'])[1]//button[contains(.,'选择文件夹')]")).click();
    const archive = css('input[aria-label="数据保存目录"]');
    await driver.wait(async () => (await archive.getAttribute('value')) === picked, 5000);
    await buttonNamed('导入配置').click();
    assert.match(await toast(), /^导入失败：/);
    await shoot('settings-data.png');
    await buttonNamed('取消').click();
    await driver.wait(async () => (await driver.findElements(By.css('.st-modal'))).length === 0, 3000);
    await css('.toast-close').click();
  });

  it('checks the API models in 环境监测: none chosen, then a configured site', async () => {
    const page = async (body, ...args) => {
      const r = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const a = window.__orvaAutomation;
         const args = Array.from(arguments).slice(0, -1);
         (async () => { ${body} })().then((v) => done({ v }), (e) => done({ failed: String(e) }));`,
        ...args,
      );
      assert.equal(r.failed, undefined, r.failed);
      return r.v;
    };
    const rows = () =>
      driver.executeScript(
        `return Array.from([...document.querySelectorAll('.st-block')].at(-1).querySelectorAll('.st-item'), (li) => [...li.querySelectorAll('span')].map((s) => s.textContent.trim()));`,
      );
    const check = async () => {
      await buttonNamed('开始检测').click();
      await waitFor(async () => (await rows()).every((r) => r[2] !== '未检测') && (await texts('.st-row-head .btn'))[0] === '开始检测', 15000, 'the check to end');
      return rows();
    };
    await css('.lv-settings').click();
    await driver.wait(until.elementLocated(By.css('.st-modal')), 5000);
    await driver.findElement(By.xpath("//button[@role='tab' and contains(.,'环境监测')]")).click();
    await driver.wait(until.elementLocated(By.css('.st-row-head')), 3000);
    assert.deepEqual(await check(), [
      ['图片', '未选择模型', '✕ 未选择图片模型，请先到「API 站点」设置'],
      ['视频', '未选择模型', '✕ 未选择视频模型，请先到「API 站点」设置'],
      ['文本', '未选择模型', '✕ 未选择文本模型，请先到「API 站点」设置'],
    ]);
    // A site with its key saved in the keyring and its text and image models chosen.
    await page(`
      const sites = a.store('apiSites');
      if (!sites.ready) await sites.init();
      await sites.setEnabled('openai-compatible', true);
      await sites.setInputValues('openai-compatible', { baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'sk-e2e-env-0123456789' });
      sites.setActiveModel('text', { siteId: 'openai-compatible', modelName: 'chat' });
      sites.setActiveModel('image', { siteId: 'openai-compatible', modelName: 'image' });
    `);
    const [image, video, text] = await check();
    assert.deepEqual(image, ['图片', 'OpenAI 兼容接口 / 图片生成', '✓ 图片配置已就绪，实际请求在生成时验证']);
    assert.deepEqual(video, ['视频', '未选择模型', '✕ 未选择视频模型，请先到「API 站点」设置']);
    assert.deepEqual(text, ['文本', 'OpenAI 兼容接口 / 对话模型', '✓ 文本配置已就绪，实际请求在生成时验证']);
    await shoot('settings-env.png');
    await buttonNamed('取消').click();
    await driver.wait(async () => (await driver.findElements(By.css('.st-modal'))).length === 0, 3000);
  });

  it('opens no menu on a right-click on plain text, and its own menu in a text field', async () => {
    await driver.actions().contextClick(css('.lv-sub')).perform();
    await driver.sleep(300);
    assert.equal((await driver.findElements(By.css('[role="menu"]'))).length, 0);
    await css('.lv-settings').click();
    await driver.wait(until.elementLocated(By.css('.st-modal')), 3000);
    await buttonNamed('自定义代理').click();
    const field = await reveal(await driver.wait(until.elementLocated(By.css('.proxy-grid input')), 3000));
    await driver.actions().contextClick(field).perform();
    await driver.wait(until.elementLocated(By.css('[role="menu"]')), 3000);
    assert.deepEqual(await texts('[role="menuitem"]'), ['剪切', '复制', '粘贴', '全选']);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css('[role="menu"]'))).length === 0, 3000);
    // The menu took the Escape: the settings centre is still open.
    assert.equal((await driver.findElements(By.css('.st-modal'))).length, 1);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css('.st-modal'))).length === 0, 3000);
  });

  it('goes back to the cover from the logo', async () => {
    await css('.lv-brand').click();
    await driver.wait(until.elementLocated(By.css('.cover')), 5000);
  });

  it('mounts one registered view alone on the harness route', async () => {
    // The cover has just mounted again: let its clip start before the page goes.
    await driver.wait(until.elementLocated(By.css('.cv-media.on')), 10000);
    await reloadPage(driver, '#/harness/settings');
    await driver.wait(until.elementLocated(By.css('[data-harness="settings"]')), 10000);
    const html = await driver.executeScript('return document.body.innerHTML.slice(0, 400);');
    await driver.wait(until.elementLocated(By.css('[data-harness="settings"] .st-modal')), 5000, html);
    assert.equal((await driver.findElements(By.css('.launcher, .cover'))).length, 0);
  });
});
