// What the screen says matches what happened, on a walk through one comic
// drama in the real window with the preset media site (oiovideo) pointed at
// the provider fake: an episode with shots never shows 空 and shows 已出片
// once every shot has its video; a shot's failure mark goes when a later run
// of it succeeds; the asset column and the 已引用 row agree and short names
// are never cut; the model bar's selects show the values requests carry; the
// player lists the clips' real lengths.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';
import { PAGE_SHOT_RECORD } from '../lib/works.js';
import { startProviderSite } from '../../scripts/fakes/provider-site.mjs';

const WORK = '雨巷';

describe('the screen tells what happened', () => {
  let main;
  let driver;
  let fake;
  const { css, texts, text, buttonNamed, page, shoot } = pageTools(() => driver, { settleMs: 300 });
  const gone = (selector) => waitFor(async () => (await driver.findElements(By.css(selector))).length === 0, 8000, `${selector} to go`);
  const hubStatus = () => texts('.hub-view .hub-status');
  const badge = (id) => driver.executeScript('const b = document.querySelector(`.wsc-card[data-shot-id="${arguments[0]}"] .wsc-badge`); return b ? b.textContent.trim() : "";', id);
  const selectShot = async (id) => {
    await css(`.wsc-card[data-shot-id="${id}"]`).click();
    await driver.wait(until.elementLocated(By.css(`.ws-shot[data-shot="${id}"]`)), 5000);
  };
  const posts = (suffix) => fake.requests.filter((r) => r.method === 'POST' && r.path.endsWith(suffix)).map((r) => ({ ...r, json: JSON.parse(r.body) }));
  /** The shown value of the model bar's select labelled `label` in the image or video half. */
  const barValue = (half, label) =>
    driver.executeScript(
      `const rows = document.querySelectorAll('.ws-view .mb .mb-row');
       const labels = [...rows[arguments[0] === 'image' ? 0 : 1].querySelectorAll('label')];
       const l = labels.find((x) => x.firstChild && x.firstChild.textContent.trim() === arguments[1]);
       const s = l && l.querySelector('select');
       return s ? (s.selectedIndex >= 0 ? s.options[s.selectedIndex].textContent.trim() : '') : null;`,
      half,
      label,
    );

  before(async () => {
    fake = await startProviderSite();
    main = await openMainWindow('orva-e2e-truth-', { env: (copy) => privateHomeEnv(copy.dir) });
    driver = main.driver;
    // The preset media site against the fake, its image and video models chosen.
    await page(`
      await a.store('config').init();
      const sites = a.store('apiSites');
      if (!sites.ready) await sites.init();
      await sites.setEnabled('oiovideo', true);
      await sites.setInputValues('oiovideo', { baseUrl: args[0] + '/v1', apiKey: 'sk-truth' });
      sites.setActiveModel('image', { siteId: 'oiovideo', modelName: 'image' });
      sites.setActiveModel('video', { siteId: 'oiovideo', modelName: 'video' });
    `, fake.url);
  });

  after(async () => {
    await main?.close();
    await fake?.stop();
  });

  it('an episode with shots never shows 空', async () => {
    // A new work's plan, committed without text, leaves an empty first episode.
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(until.elementLocated(By.css('.launcher')), 8000);
    await driver.findElement(By.xpath("//span[@class='mc-title' and .='漫剧']/ancestor::button")).click();
    await driver.wait(until.elementLocated(By.css('.home-view')), 8000);
    await driver.findElement(By.xpath("//button[.//span[.='新建项目']]")).click();
    await (await driver.wait(until.elementLocated(By.css('#home-name-field')), 5000)).sendKeys(WORK);
    await css('.nd-confirm').click();
    await driver.wait(until.elementLocated(By.css('.pp-modal')), 8000);
    const employee = await css('.pp-modal button[aria-label="全套技能包"]');
    await waitFor(async () => (await employee.getAttribute('disabled')) === null, 15000, 'the employees');
    await employee.click();
    const options = await driver.wait(until.elementsLocated(By.css('.pvsel-option')), 3000);
    await options[1].click();
    await waitFor(async () => (await text('.pp-ready')) === '规格已就绪', 15000, 'the plan to be ready').catch(async (e) => {
      throw new Error(`${e.message}: ${await text('.pp-ready')}`);
    });
    await css('.pp-commit').click();
    await gone('.pp-modal');
    await driver.wait(until.elementLocated(By.css('.hub-view')), 8000);
    assert.deepEqual(await hubStatus(), ['空']);

    // Six shots arrive (as an import writes them), with one character card.
    await page(`
      ${PAGE_SHOT_RECORD}
      const p = a.projects.current;
      const ep = p.episodes[0].id;
      p.assets.push({ id: 'lx', name: '林夏', type: 'character', role: '主角', imagePrompt: '短发少女', imageKey: '', status: 'idle' });
      const texts = ['@林夏 撑伞走进雨巷', '巷口的灯亮起', '@林夏 回头', '雨水顺着屋檐落下', '远处传来脚步声', '灯灭了'];
      p.shots.push(...texts.map((content, i) => shotRecord({ id: 's' + (i + 1), index: i + 1, epIndex: i + 1, episodeId: ep, duration: '5秒', content, gridPrompt: i === 1 ? '@林夏 站在巷口的灯下' : '雨夜的青石巷' })));
      await a.projects.persist();
    `);
    await waitFor(async () => (await hubStatus()).join() === '有分镜', 5000, 'the episode status with shots');
    await shoot('screen-truth-episode-storyboard.png');
  });

  it("the selects show what requests carry, and a shot's failure mark goes when it later succeeds", async () => {
    await driver.findElement(By.xpath("(//*[contains(@class,'hub-')]//button[.='进入创作'])[1]")).click();
    await driver.wait(until.elementLocated(By.css('.ws-view .ws-shot[data-shot="s1"]')), 8000);
    // Every select names a value; the requests below carry exactly these.
    await waitFor(async () => (await barValue('video', '时长')) === '5s', 8000, 'the video duration shown').catch(async (e) => {
      await shoot('screen-truth-model-bar-failed.png');
      const bar = await driver.executeScript("return [...document.querySelectorAll('.ws-view .mb select')].map((s) => s.value + '/' + s.selectedIndex + '/' + [...s.options].map((o) => o.value).join(';'));");
      throw new Error(`${e.message}: ${bar.join(' | ')}`);
    });
    const shown = {
      size: await barValue('image', '尺寸'),
      imageRatio: await barValue('image', '比例'),
      duration: await barValue('video', '时长'),
      resolution: await barValue('video', '分辨率'),
      videoRatio: await barValue('video', '比例'),
    };
    assert.deepEqual(shown, { size: '1K', imageRatio: '9:16', duration: '5s', resolution: '720p', videoRatio: '9:16' });
    await shoot('screen-truth-model-bar.png');

    await css('.ws-shot[data-shot="s1"] .wsp-gen-image').click();
    await waitFor(() => posts('/images/generations').length === 1, 20000, 'the image request');
    assert.equal(posts('/images/generations')[0].json.size, '576x1024');
    await waitFor(() => page("return a.projects.current.shots[0].gridStatus === 'done';"), 20000, 'the image');

    // A failed video marks the card; a later run that succeeds clears the mark at once.
    fake.setScenario({ fail: true });
    await css('.ws-shot[data-shot="s1"] .wsp-gen-video').click();
    await waitFor(async () => (await badge('s1')) === '生成失败', 20000, 'the failure mark').catch(async (e) => {
      await shoot('screen-truth-failure-missing.png');
      const s1 = await page("const s = a.projects.current.shots[0]; return [s.status, s.err, s.gridStatus, s.gridErr].join(' / ');");
      throw new Error(`${e.message}: badge "${await badge('s1')}", shot ${s1}; toasts ${(await texts('.toast-msg')).join(' | ')}`);
    });
    fake.setScenario({ fail: false, videoAs: 'h264', videoClip: { seconds: 3 } });
    await driver.wait(until.elementLocated(By.css('.ws-shot[data-shot="s1"] .wsp-gen-video')), 10000).click();
    await waitFor(() => page("return a.projects.current.shots[0].status === 'done';"), 30000, 'the video');
    assert.equal(await badge('s1'), '');
    const sent = posts('/videos').at(-1).json;
    assert.deepEqual([sent.duration, sent.resolution, sent.aspect_ratio], [5, '720p', '9:16']);
    await shoot('screen-truth-failure-cleared.png');
  });

  it('the asset column and the 已引用 row agree, and short names are whole', async () => {
    await selectShot('s3');
    await waitFor(async () => (await texts('.ws-shot[data-shot="s3"] .sa-card .sa-name')).join() === '林夏', 5000, 'the referenced card');
    assert.deepEqual(await texts('.ws-shot[data-shot="s3"] .wsp-video .ame-chip'), ['林夏']);
    const cut = await driver.executeScript('const n = document.querySelector(".ws-shot .sa-card .sa-name"); return n.scrollWidth > n.clientWidth;');
    assert.equal(cut, false, 'the name fits');
    await shoot('screen-truth-assets.png');

    // A mention in the image prompt alone is not a reference of the shot: both sides say so.
    await selectShot('s2');
    await waitFor(async () => (await texts('.ws-shot[data-shot="s2"] .sa-empty span')).includes('本镜暂无引用资产。'), 5000, 'the empty column');
    assert.deepEqual(await texts('.ws-shot[data-shot="s2"] .ame-chip'), []);
    assert.deepEqual(await texts('.ws-shot[data-shot="s2"] .wsp-image .ame-elsewhere'), ['本镜引用以视频提示词里的 @资产名为准']);
  });

  it("the episode shows 已出片 once every shot has its video, and the player lists the clips' real lengths", async () => {
    fake.setScenario({ fail: false, videoAs: 'h264', videoClip: { seconds: 3 } });
    await buttonNamed('批量操作').click();
    await driver.wait(until.elementLocated(By.css('.wbm-menu button[data-kind="video"]')), 3000).click();
    await driver.wait(until.elementLocated(By.css('.wbd-start')), 5000).click();
    await waitFor(
      () => page("return a.projects.current.shots.every((s) => s.videoKey && s.status === 'done');"),
      90000,
      'six videos',
    );
    assert.deepEqual(
      await Promise.all(['s1', 's2', 's3', 's4', 's5', 's6'].map(badge)),
      ['', '', '', '', '', ''],
    );

    await css('.ws-player').click();
    await waitFor(async () => (await texts('.plm-item .plm-dur')).join() === Array(6).fill('3秒').join(), 20000, "the clips' lengths").catch(async (e) => {
      const probe = await page("const p = a.projects.current; try { return await a.invoke('probe_video_duration', { root: await a.invoke('ws_default_root', { name: p.name, customRoot: '', create: false, line: 'palvo' }), videoRel: 'assets/' + p.shots[0].videoKey }); } catch (err) { return String(err); }");
      throw new Error(`${e.message}: ${(await texts('.plm-item .plm-dur')).join()} probe: ${probe}`);
    });
    await shoot('screen-truth-player.png');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await gone('.plm');

    await driver.executeScript("document.querySelector('.ws-view .pv-head button').click();");
    await driver.wait(until.elementLocated(By.css('.hub-view')), 8000);
    await waitFor(async () => (await hubStatus()).join() === '已出片', 5000, 'the finished episode');
    await shoot('screen-truth-episode-media.png');
  });
});
