// The creator's main road in the real window, as a new user walks it, all by
// clicks and typing: the preset media site set up in 设置 › API 接口 against
// the provider fake and the Jianying draft folder chosen in 存储数据; a new
// 漫剧 work and its plan; a storyboard CSV with dialogue imported; a character
// with an uploaded picture and a scene with an uploaded 参考图 (its image
// generated from it); the first shot's image generated with the character
// @-mentioned, its video, playback and the Jianying export, whose every
// material path must exist. Then a cover generated with a linked card and an
// uploaded 素材. Every picture given as a reference must reach the fake byte
// for byte, in a strictly parsed multipart body. Screenshots:
// build/e2e-shots/creator-road-*.png; the draft folder and the works archive
// are copied to build/e2e-out/creator_road/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { buildDir, openMainWindow, privateHomeEnv, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';
import { rgbPng } from '../lib/png.js';
import { backToLauncherFromWorkspace } from '../lib/works.js';
import { startProviderSite } from '../../scripts/fakes/provider-site.mjs';

const outDir = path.join(buildDir, 'e2e-out', 'creator_road');
const WORK = '雨巷归人';
const SITE_KEY = 'sk-road-7d1c5e9a3b';
const STORYBOARD = [
  '镜号,景别,画面描述,台词,时长',
  '1,远景,雨夜长街，路灯昏黄，林夏撑伞站在巷口,林夏：你还会回来吗,5',
  '2,近景,林夏回头望向渡口,阿川：我不走,5',
  '3,特写,油纸伞落在积水里,,5',
].join('\n');

// Pictures with their own colours, so that every reference has its own bytes.
const picture = (rgb) => rgbPng(48, 64, (x, y) => rgb.map((c, i) => (c + x * (i + 1) + y) % 256));
const CHARACTER_PNG = picture([200, 90, 60]);
const SCENE_REF_PNG = picture([40, 120, 200]);
const COVER_REF_PNG = picture([90, 200, 110]);

describe("the creator's road", () => {
  let fake;
  let main;
  let driver;
  let files;
  let drafts;
  let workDir;

  const { css, texts, buttonNamed, call, shoot, waitToast } = pageTools(() => driver, { settleMs: 800 });
  const stop = (name) => shoot(`creator-road-${name}.png`);
  const toast = (re, ms = 15000) =>
    waitToast((t) => re.test(t), ms, String(re)).catch(async (e) => {
      await stop('failure');
      throw e;
    });
  // waitFor that leaves a screenshot of the window when it gives up.
  const wait = (check, ms, what) =>
    waitFor(check, ms, what).catch(async (e) => {
      await stop('failure');
      throw e;
    });
  const gone = (selector) => waitFor(async () => (await driver.findElements(By.css(selector))).length === 0, 8000, `${selector} to close`);
  const readWork = () => JSON.parse(fs.readFileSync(path.join(workDir, 'project.json'), 'utf8'));
  const pictureParts = (predicate) =>
    fake.requests
      .filter((r) => r.method === 'POST' && r.path === '/v1/images/edits' && predicate(r))
      .flatMap((r) => r.parts ?? [])
      .filter((p) => p.filename !== undefined);
  /** Asserts that one image part of the edits requests carries exactly `bytes`. */
  const assertSent = (bytes, what, predicate = () => true) => {
    const parts = pictureParts(predicate);
    assert.ok(
      parts.some((p) => p.name === 'image[]' && Buffer.from(p.base64, 'base64').equals(bytes)),
      `${what} reached the provider byte for byte (parts: ${JSON.stringify(parts.map((p) => [p.name, p.filename, p.contentType, p.base64.length]))}; refused: ${fake.requests.filter((r) => r.multipartError).map((r) => r.multipartError).join(', ') || 'none'})`,
    );
  };
  const option = (selectLabel, words) => driver.findElement(By.xpath(`//select[@aria-label='${selectLabel}']/option[contains(., '${words}')]`));

  before(async () => {
    fake = await startProviderSite();
    fake.setScenario({ videoAs: 'h264', videoClip: { size: '320x180', rate: 10, seconds: 3 } });
    main = await openMainWindow('orva-road-', {
      env: (copy) => {
        files = path.join(copy.dir, '素材');
        drafts = path.join(copy.dir, 'drafts');
        fs.mkdirSync(files, { recursive: true });
        fs.mkdirSync(drafts, { recursive: true });
        fs.writeFileSync(path.join(files, '林夏.png'), CHARACTER_PNG);
        fs.writeFileSync(path.join(files, '长街参考.png'), SCENE_REF_PNG);
        fs.writeFileSync(path.join(files, '封面素材.png'), COVER_REF_PNG);
        // The one native dialog of the road: the Jianying draft folder.
        const answers = path.join(copy.dir, 'dialog-answers.json');
        fs.writeFileSync(answers, JSON.stringify([drafts]));
        return { ...privateHomeEnv(copy.dir), ORVA_TEST_DIALOG_ANSWERS: answers };
      },
    });
    ({ driver } = main);
  });

  after(async () => {
    fs.rmSync(outDir, { recursive: true, force: true });
    fs.mkdirSync(outDir, { recursive: true });
    if (drafts && fs.existsSync(drafts)) fs.cpSync(drafts, path.join(outDir, 'drafts'), { recursive: true });
    if (workDir && fs.existsSync(workDir)) fs.cpSync(workDir, path.join(outDir, 'work'), { recursive: true });
    await main?.close();
    await fake?.stop();
  });

  it('sets up the preset site, makes a work and walks it from storyboard to Jianying draft', async () => {
    // 设置 › API 接口: the preset media site against the fake.
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(until.elementLocated(By.css('.launcher')), 8000);
    await css('.lv-settings').click();
    await driver.wait(until.elementLocated(By.css('.st-modal')), 5000);
    await css('#st-tab-api').click();
    await driver.wait(until.elementLocated(By.css('[data-site-id="oiovideo"]')), 10000).click();
    await driver.wait(until.elementLocated(By.css('[data-site-id="oiovideo"].sel')), 5000);
    await driver.wait(until.elementIsEnabled(css('#in-oiovideo-baseUrl')), 5000);
    // Switched on unless it already is (the switch waits while the detail is busy).
    const switchedOn = async () => (await texts('.dt-actions .switch span'))[0] === '已启用';
    await wait(async () => {
      if (await switchedOn()) return true;
      const input = await css('.dt-actions .switch input');
      if (await input.isEnabled()) await input.click();
      return false;
    }, 8000, 'the site switched on');
    await driver.wait(until.elementIsEnabled(css('#in-oiovideo-baseUrl')), 5000).sendKeys(`${fake.url}/v1`);
    await css('#in-oiovideo-apiKey').sendKeys(SITE_KEY);
    await css('.dt-save button').click();
    await toast(/^已保存「oiovideo 媒体站」站点配置/);
    await stop('settings');

    // 存储数据: the Jianying draft folder through the folder dialog.
    await css('#st-tab-data').click();
    await driver.wait(until.elementLocated(By.xpath("//section[contains(@class,'st-block')][h3[normalize-space(.)='剪映草稿目录']]//button[normalize-space(.)='选择文件夹']")), 5000).click();
    await wait(async () => (await css('input[aria-label="剪映草稿目录"]').getAttribute('value')) === drafts, 5000, 'the draft folder').catch(async (e) => {
      await stop('failure');
      throw new Error(`${e.message}: ${await css('input[aria-label="剪映草稿目录"]').getAttribute('value')}; toasts: ${(await texts('.toast-msg')).join(' | ')}`);
    });
    await buttonNamed('保存设置').click();
    await toast(/^设置已保存$/);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await gone('.st-modal');

    // A new 漫剧 work; its plan opens first.
    await driver.findElement(By.xpath("//span[@class='mc-title' and .='漫剧']/ancestor::button")).click();
    await driver.wait(until.elementLocated(By.css('.home-view')), 5000);
    await buttonNamed('新建项目').click();
    await driver.wait(until.elementLocated(By.css('#home-name-field')), 3000).sendKeys(WORK);
    await css('.nd-confirm').click();
    await driver.wait(until.elementLocated(By.css('.pp-modal')), 8000);
    workDir = (await call('ws_default_root', { name: WORK, customRoot: '', create: false, line: 'palvo' })).ok;
    await css('.pp-modal textarea.pp-text').sendKeys('雨夜，林夏在长街巷口等阿川。阿川说他不走了，伞落进积水里。');
    const employees = await css('.pp-modal button[aria-label="全套技能包"]');
    await wait(async () => (await employees.getAttribute('disabled')) === null, 15000, 'the employees');
    await employees.click();
    await driver.wait(until.elementLocated(By.css('.pvsel-option')), 3000);
    await (await driver.findElements(By.css('.pvsel-option')))[1].click();
    await css('.pp-modal .spb').click();
    const style = await driver.wait(until.elementLocated(By.css('.slm .slm-card:not(.slm-none)')), 10000);
    await driver.wait(until.elementIsVisible(style), 5000);
    await style.click();
    await gone('.slm');
    await wait(async () => (await texts('.pp-ready'))[0] === '规格已就绪', 10000, 'the plan to be ready');
    await stop('plan');
    await css('.pp-commit').click();
    await toast(/^立项规格已保存/);
    await gone('.pp-modal');

    // The committed plan leads into the first episode's workspace; the preset's models are chosen in its model bar.
    await driver.wait(until.elementLocated(By.css('.ws-view')), 10000);
    await option('图片模型', '图片生成').click();
    await option('视频模型', '视频生成').click();
    await wait(async () => {
      const chosen = await driver.executeScript(
        'return ["图片模型", "视频模型"].map((l) => { const s = document.querySelector(`select[aria-label="${l}"]`); return s ? s.selectedOptions[0]?.textContent ?? "" : ""; });',
      );
      return chosen[0].includes('图片生成') && chosen[1].includes('视频生成');
    }, 5000, 'the chosen models');

    // 导入分镜: the CSV typed in; the proof names where 台词 and 景别 go.
    await css('.ws-import').click();
    await driver.wait(until.elementLocated(By.css('.si-grid')), 5000);
    await css('.si-input textarea').sendKeys(STORYBOARD.split('\n').join(Key.ENTER));
    await wait(async () => (await texts('.si-badge')).includes('3 镜'), 8000, 'the proof of three shots');
    assert.deepEqual(await texts('.si-table td.w'), [
      '台词已写入视频提示词末尾（台词：…），也存入声音建议',
      '台词已写入视频提示词末尾（台词：…），也存入声音建议',
      '',
    ]);
    const notes = await texts('.si-warnings li');
    assert.ok(notes.includes('「台词」列存入声音建议，并以「台词：…」行写入视频提示词末尾'), notes.join(' | '));
    assert.ok(notes.includes('这些列存入镜头资料，不写入提示词：「景别」→ 景别'), notes.join(' | '));
    await stop('import');
    await css('.si-import').click();
    await toast(/^已导入 3 个分镜$/);
    const imported = await wait(() => {
      const shots = fs.existsSync(path.join(workDir, 'project.json')) ? readWork().shots : [];
      return shots.length === 3 ? shots : null;
    }, 8000, 'three shots in project.json');
    const first = imported.find((s) => s.epIndex === 1);
    assert.deepEqual(
      [first.shotType, first.voiceSuggestions, first.content, first.duration],
      ['远景', '林夏：你还会回来吗', '台词：林夏：你还会回来吗', '5秒'],
    );

    // The asset library: a character with an uploaded picture.
    await css('.ws-assets').click();
    await driver.wait(until.elementLocated(By.css('.alm')), 5000);
    await css('.alm-add').click();
    await driver.wait(until.elementLocated(By.css('.aem input.aem-name')), 3000).sendKeys('林夏');
    await css('.aem textarea.aem-prompt').sendKeys('短发少女，白衬衫，撑油纸伞');
    await css('.aem-media-tools input[type="file"]').sendKeys(path.join(files, '林夏.png'));
    await toast(/^已替换资产图$/);
    const character = await wait(() => readWork().assets.find((a) => a.name === '林夏' && a.imageKey), 5000, 'the character picture in project.json');
    assert.ok(fs.readFileSync(path.join(workDir, 'assets', character.imageKey)).equals(CHARACTER_PNG), 'the picture is stored as uploaded');
    await css('.aem-head button[aria-label="关闭"]').click();
    await gone('.aem');

    // A scene whose image is generated from an uploaded 参考图.
    await css('.alm-add').click();
    await driver.wait(until.elementLocated(By.css('.aem input.aem-name')), 3000).sendKeys('渡口');
    await css('.aem button[aria-label="分类"]').click();
    await driver.wait(until.elementLocated(By.xpath("//*[contains(@class,'pvsel-option')][normalize-space(.)='场景']")), 3000).click();
    await css('.aem textarea.aem-prompt').sendKeys('雨夜的旧渡口，木栈桥，昏黄灯笼');
    await css('.aem-ref input[type="file"]').sendKeys(path.join(files, '长街参考.png'));
    await toast(/^已设置参考图$/);
    fake.requests.length = 0;
    await buttonNamed('生成图片', "//section[contains(@class,'aem')]").click();
    await wait(() => readWork().assets.find((a) => a.name === '渡口')?.status === 'done', 30000, 'the scene image').catch(async (e) => {
      await stop('failure');
      throw new Error(`${e.message}; asset: ${JSON.stringify(readWork().assets.find((a) => a.name === '渡口'))}`);
    });
    assertSent(SCENE_REF_PNG, 'the scene 参考图');
    await stop('assets');
    await css('.aem-head button[aria-label="关闭"]').click();
    await gone('.aem');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await gone('.alm');

    // Shot 1: the character @-mentioned in its image prompt, then its image.
    const shot = '.ws-shot .wsp-image .ame-box';
    await driver.wait(until.elementLocated(By.css(shot)), 5000).click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).sendKeys('，@林夏').perform();
    await wait(async () => (await texts('.ws-shot .wsp-image .mention-pill')).join() === '@林夏', 5000, 'the mention pill');
    // A 漫剧 shot's references are the cards its video prompt mentions: there too.
    await css('.ws-shot .wsp-video .ame-box').click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).sendKeys('@林夏 撑伞回头。').perform();
    await wait(async () => (await texts('.ws-shot .wsp-video .mention-pill')).join() === '@林夏', 5000, 'the mention pill of the video prompt');
    await wait(async () => (await texts('.ws-shot .sa-card')).join() === '林夏', 5000, 'the character in the shot\'s asset column');
    await stop('mention');
    fake.requests.length = 0;
    await css('.wsp-gen-image').click();
    const withImage = await wait(() => {
      const s = readWork().shots.find((x) => x.epIndex === 1);
      return s?.gridKey ? s : null;
    }, 30000, 'the shot image').catch(async (e) => {
      await stop('failure');
      throw new Error(`${e.message}; shot: ${JSON.stringify(readWork().shots.find((x) => x.epIndex === 1))}`);
    });
    assert.match(withImage.gridPrompt, /@林夏/);
    assertSent(CHARACTER_PNG, "the character's picture");
    const prompt = fake.requests.find((r) => r.path === '/v1/images/edits')?.parts.find((p) => p.name === 'prompt')?.value ?? '';
    assert.match(prompt, /林夏/);
    await wait(
      () => driver.executeScript('const i = document.querySelector(".ws-view .wsv img"); return !!i && i.complete && i.naturalWidth > 0;'),
      8000,
      'the shot image shown',
    );
    await stop('image');

    // Its video, then playback in the shot's player.
    await css('.wsp-gen-video').click();
    const withVideo = await wait(() => {
      const s = readWork().shots.find((x) => x.epIndex === 1);
      return s?.videoKey ? s : null;
    }, 60000, 'the shot video').catch(async (e) => {
      await stop('failure');
      throw new Error(`${e.message}; shot: ${JSON.stringify(readWork().shots.find((x) => x.epIndex === 1))}; requests: ${fake.requests.map((r) => `${r.method} ${r.path}`).join(', ')}`);
    });
    assert.ok(fs.statSync(path.join(workDir, 'assets', withVideo.videoKey)).size > 1000, 'the clip on disk');
    const submitted = JSON.parse(fake.requests.find((r) => r.method === 'POST' && r.path === '/v1/videos').body);
    assert.match(submitted.prompt, /@林夏\s+撑伞回头。台词：林夏：你还会回来吗$/, submitted.prompt);
    // Centred first: the time line strip below the shot may cover the button's middle.
    const play = await driver.wait(until.elementLocated(By.css('.wvp-play')), 10000);
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" });', play);
    await play.click();
    await wait(() => driver.executeScript('const v = document.querySelector(".wsv-video"); return !!v && v.currentTime > 0;'), 15000, 'the clip to play');
    await stop('playback');

    // Jianying export; every material of the draft exists on disk.
    await css('.ws-export').click();
    await driver.wait(until.elementLocated(By.css('[data-testid="export-jianying"]')), 5000);
    await wait(async () => (await texts('.ejm-path'))[0] === drafts, 5000, 'the draft folder in the dialog');
    await css('.ejm-start').click();
    await toast(/^导出成功：/, 30000);
    await driver.wait(until.elementLocated(By.css('[data-testid="ejm-done"]')), 5000);
    await stop('export');
    const name = (await texts('[data-testid="ejm-done"]'))[0].replace(/^导出完成：|，重新打开剪映查看$/g, '');
    const draft = JSON.parse(fs.readFileSync(path.join(drafts, name, 'draft_content.json'), 'utf8'));
    const materialPaths = [];
    const collect = (value) => {
      if (Array.isArray(value)) value.forEach(collect);
      else if (value && typeof value === 'object') {
        for (const [k, v] of Object.entries(value)) {
          if (k === 'path' && typeof v === 'string' && v) materialPaths.push(v);
          else collect(v);
        }
      }
    };
    collect(draft.materials);
    // Only shot 1 has media; its clip is the draft's one material.
    assert.deepEqual(materialPaths.map((p) => path.basename(p)), [path.basename(withVideo.videoKey)]);
    for (const p of materialPaths) assert.ok(fs.existsSync(p), `the draft's material ${p} exists`);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await gone('[data-testid="export-jianying"]');
  });

  it('generates a cover from the work\'s card and an uploaded 素材, both sent byte for byte', async () => {
    // Back to the launcher: episodes, works, lines.
    await backToLauncherFromWorkspace(driver);
    await driver.findElement(By.xpath("//span[@class='mc-title' and .='封面']/ancestor::button")).click();
    await driver.wait(until.elementLocated(By.css('.cs-view')), 5000);

    await css('.cs-settings input[maxlength="16"]').sendKeys('雨巷');
    await css('.cs-link').click();
    await driver.wait(until.elementLocated(By.xpath(`//div[contains(@class,'cs-pop')]//button[normalize-space(.)='${WORK}']`)), 8000).click();
    await wait(async () => (await texts('.cs-link'))[0] === `已关联：${WORK}`, 8000, 'the linked work');
    await driver.findElement(By.xpath("//aside[contains(@class,'cs-settings')]//button[contains(., '选择/管理素材')]")).click();
    await driver.wait(until.elementLocated(By.css('.cs-pop input[type="file"]')), 5000).sendKeys(path.join(files, '封面素材.png'));
    await wait(async () => (await driver.findElements(By.css('.cs-pop-uploads .cs-ref'))).length === 1, 5000, 'the uploaded 素材');
    await driver.wait(until.elementLocated(By.xpath("//ul[contains(@class,'cs-pop-cards')]//button[.//span[normalize-space(.)='林夏']]")), 5000).click();
    // The same button closes its pop-up.
    await driver.findElement(By.xpath("//aside[contains(@class,'cs-settings')]//button[contains(., '选择/管理素材')]")).click();
    await gone('.cs-pop');
    await wait(async () => (await driver.findElements(By.css('.cs-settings .cs-refs .cs-ref:not(.empty)'))).length === 2, 5000, 'two 素材 chosen');

    await css('.cs-settings button[aria-label="模型选择"]').click();
    await driver.wait(until.elementLocated(By.xpath("//*[contains(@class,'pvsel-option')][contains(., '图片生成')]")), 3000).click();
    await driver.findElement(By.css('.cs-tpl[data-scheme="face"]')).click();
    fake.requests.length = 0;
    await css('.cs-generate').click();
    await toast(/^已生成 1 张封面$/, 30000);
    assertSent(COVER_REF_PNG, 'the uploaded 素材');
    assertSent(CHARACTER_PNG, "the linked card's picture");
    await wait(
      () => driver.executeScript("const i = document.querySelector('.cs-hcard img'); return !!i && i.complete && i.naturalWidth > 0;"),
      8000,
      'the cover in the history',
    );
    await stop('cover');
  });
});
