// The creator's road for a webtoon comic, as a new user walks it in the real
// window, all by clicks and typing: the model fake set up as the text model
// in 设置 › API 接口, a comic work created from the works list, its plan
// handed over to the assistant (交给 AiMirel), a first conversation; then a
// second comic work whose plan hand-over opens that work's own, fresh
// conversation with its quick starts, never the first work's. Screenshots
// at each stop: build/e2e-shots/creator-road-comic-*.png.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';
import { setUpTextSiteInSettings } from '../lib/settingsSites.js';
import { startModelServer } from '../../scripts/fakes/model-server.mjs';

const SOURCE = '第一章 雾港\n清晨的雾从海面漫上码头，林夏提着灯走过湿滑的石阶。她在旧灯塔下停住，听见雾里有人喊她的名字。';
const SECOND_SOURCE = '第一章 潮汐\n潮水退去，沙滩上露出一只漂流瓶。少年沈舟把它捡起，瓶里卷着一张泛黄的航海图。';

describe('the creator road of a webtoon comic', () => {
  let main;
  let driver;
  let model;
  const { css, texts, text, buttonNamed, shoot } = pageTools(() => driver, { settleMs: 400 });
  const toast = (prefix) => waitFor(async () => (await texts('.toast-msg')).find((t) => t.startsWith(prefix)), 10000, `a toast starting ${prefix}`);
  const gone = (selector) => waitFor(async () => (await driver.findElements(By.css(selector))).length === 0, 8000, `${selector} to go`);
  // The stored conversations with messages, as the sessions store lists them: [work id, title].
  const savedChats = () =>
    driver.executeScript("return window.__orvaAutomation.store('sessions').list.filter((e) => e.hasMessages).map((e) => [e.projectId, e.title]);");
  const bubbles = () => texts('.chat-view .ml-row.user .ml-bubble');
  const reply = (name) =>
    waitFor(async () => (await texts('.chat-view .ml-row.assistant')).some((t) => t.includes('按话改文')), 30000, 'the reply').catch(async (e) => {
      await shoot(`creator-road-comic-${name}-no-reply.png`);
      throw new Error(`${e.message}: ${model.requests.length} model requests; ${(await texts('.chat-view .ml-row')).join(' | ')}`);
    });

  before(async () => {
    model = await startModelServer({ script: [{ text: '收到。我先读立项决策书，再按话改文。' }], key: 'sk-road-comic' });
    main = await openMainWindow('orva-e2e-road-comic-', {
      env: (copy) => privateHomeEnv(copy.dir),
    });
    driver = main.driver;
  });

  after(async () => {
    await main?.close();
    await model?.stop();
  });

  /** From the launcher: the comic works list, a new work named `name`, its plan dialog. */
  async function newComicWork(name, source) {
    await driver.findElement(By.xpath("//span[@class='mc-title' and .='漫画']/ancestor::button")).click();
    await driver.wait(until.elementLocated(By.css('.home-view')), 8000);
    await driver.findElement(By.xpath("//button[.//span[.='新建项目']]")).click();
    const field = await driver.wait(until.elementLocated(By.css('#home-name-field')), 5000);
    await field.sendKeys(name);
    await css('.nd-confirm').click();
    // A new work without a plan opens the plan dialog over its episodes.
    await driver.wait(until.elementLocated(By.css('.pp-modal')), 8000);
    assert.match(await text('.pp-modal .modal-title'), /^漫画 · 立项准备$/);
    await css('.pp-modal textarea.pp-text').sendKeys(source);
    // A comic plan has no ratio until one is chosen.
    await css('.pp-modal button[aria-label="画面比例"]').click();
    await driver.wait(until.elementLocated(By.xpath("//div[contains(@class,'pvsel-option')][.//span[.='3:4 漫画竖幅']]")), 3000).click();
    // The default page employee writes for a platform the user names.
    const platform = await driver.wait(until.elementLocated(By.css('.pp-modal button[aria-label="提示词执行平台"]')), 15000);
    await platform.click();
    const platforms = await driver.wait(until.elementsLocated(By.css('.pvsel-option')), 3000);
    await platforms[platforms.length > 1 ? 1 : 0].click();
    await waitFor(async () => (await text('.pp-ready')) === '规格已就绪', 20000, 'the plan to be ready').catch(async (e) => {
      await shoot('creator-road-comic-plan-not-ready.png');
      throw new Error(`${e.message}: ${await text('.pp-ready')}`);
    });
    assert.equal(await text('.pp-commit'), '交给 AiMirel');
  }

  it('sets the model fake up as the text model in the settings', async () => {
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(until.elementLocated(By.css('.launcher')), 8000);
    await setUpTextSiteInSettings(driver, { siteId: 'openai-compatible', baseUrl: `${model.url}/v1`, apiKey: 'sk-road-comic', modelId: 'fake-model' });
    await shoot('creator-road-comic-1-settings.png');
    await buttonNamed('保存设置').click();
    await gone('.st-modal');
    // Saved keys never show in the page.
    assert.doesNotMatch(await driver.executeScript('return document.body.innerText;'), /sk-road-comic/);
  });

  it('creates a comic work, hands its plan over to the assistant and holds a first conversation', async () => {
    await newComicWork('雾港', SOURCE);
    await shoot('creator-road-comic-2-plan.png');
    await css('.pp-commit').click();
    await toast('立项规格已保存');
    await gone('.pp-modal');

    // The assistant opens on the work's own fresh conversation with the comic quick starts.
    await driver.wait(until.elementLocated(By.css('.chat-view[data-ready="true"]')), 15000);
    await waitFor(async () => ((await text('.chat-view .cv-empty p')) ?? '').includes('当前作品「雾港」'), 10000, 'the work named in the chat');
    assert.deepEqual(await texts('.chat-view .cv-quick .cv-card strong'), ['立项策划', '改文 + 画面提示词', '改稿出图', '一键全自动']);
    await shoot('creator-road-comic-3-chat.png');

    // The first message asks for a model: the picker opens and the fake's model is picked.
    const input = await css('.chat-view textarea.cv-input');
    await input.sendKeys('先帮我把第一话改成漫画脚本', Key.ENTER);
    await toast('请先选择模型');
    await driver.wait(until.elementLocated(By.css('.mp-pop .mp-row')), 5000);
    await driver.findElement(By.xpath("//button[contains(@class,'mp-row')][.//span[contains(@class,'mp-label') and contains(.,'OpenAI 兼容接口')]]")).click();
    await reply('first');
    assert.deepEqual(await bubbles(), ['先帮我把第一话改成漫画脚本']);
    await waitFor(async () => (await savedChats()).length === 1, 10000, 'the saved conversation');
    await shoot('creator-road-comic-4-reply.png');
  });

  it("hands a second work's plan over to its own fresh conversation, never the first work's", async () => {
    // Back to the launcher, then the second work.
    await css('.chat-view .pv-head .pv-iconbtn').click();
    await driver.wait(until.elementLocated(By.css('.launcher')), 8000);
    await newComicWork('潮汐', SECOND_SOURCE);
    await css('.pp-commit').click();
    await toast('立项规格已保存');
    await gone('.pp-modal');

    await waitFor(async () => ((await text('.chat-view .cv-empty p')) ?? '').includes('当前作品「潮汐」'), 10000, 'the second work in the chat');
    assert.deepEqual(await bubbles(), []);
    assert.deepEqual(await texts('.chat-view .cv-quick .cv-card strong'), ['立项策划', '改文 + 画面提示词', '改稿出图', '一键全自动']);
    assert.equal(await driver.executeScript('return document.querySelector(".chat-view .cv-session.on") === null;'), true, 'no stored conversation is marked as shown');
    await shoot('creator-road-comic-5-second-chat.png');

    // A message typed here belongs to the second work; the first work's conversation keeps its one message.
    await css('.chat-view textarea.cv-input').sendKeys('潮汐这部也先改第一话', Key.ENTER);
    await reply('second');
    assert.deepEqual(await bubbles(), ['潮汐这部也先改第一话']);
    const works = await driver.executeScript('return window.__orvaAutomation.projects.list.map((e) => [e.name, e.id]);');
    const idOf = Object.fromEntries(works);
    await waitFor(async () => (await savedChats()).length === 2, 10000, 'two saved conversations');
    assert.deepEqual((await savedChats()).sort(), [[idOf['雾港'], '先帮我把第一话改成漫画脚本'], [idOf['潮汐'], '潮汐这部也先改第一话']].sort());
    await shoot('creator-road-comic-6-second-reply.png');
  });
});
