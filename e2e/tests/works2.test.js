// Storyboard import, the project plan and the cover studio in the real
// window (one window for the file): a storyboard file picked through the
// dialog seam lands in project.json after a two-press overwrite, the plan
// of a work takes a style from the style library and commits its decision
// document as a registered work output, and the cover studio refuses to
// generate without a model, then generates one cover through the provider
// fake and shows it in the run log. Screenshots go to build/e2e-shots/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, repoRoot, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';
import { backToLauncherFromWorkspace, openWorkCard, pickFirstPlanEmployee } from '../lib/works.js';
import { startProviderSite } from '../../scripts/fakes/provider-site.mjs';

// The key under which project.json keeps a work's plan record.
const STORYBOARD = ['| 镜号 | 视频提示词 | 时长 |', '| --- | --- | --- |', '| 1 | 雨夜长街，少年撑伞回头 | 5 |', '| 2 | 渡口薄雾，船影渐近 | 1:05 |', ''].join('\n');

describe('storyboard import, project plan and cover studio', () => {
  let main;
  let driver;
  let fake;
  let home;
  let folder;

  const { shoot, css, buttonNamed, texts, call, page, waitToast } = pageTools(() => driver, { settleMs: 1000 });
  // A work record with its plan put in (or read back) the way the page stores it.
  const recordWithPlan = (record, plan) => page('a.plans.set(args[0], args[1]); return args[0];', record, plan);
  const planIn = (record) => page('return a.plans.of(args[0]) ?? null;', record);
  const toast = (text) => waitToast((t) => t.startsWith(text), 10000, text);
  const work = () => JSON.parse(fs.readFileSync(path.join(folder, 'project.json'), 'utf8'));
  // The run log's day files, wherever the works root puts its ".logs/runs" folder.
  const runLines = () => {
    const found = [];
    const walk = (dir, depth) => {
      if (depth > 6 || !fs.existsSync(dir)) return;
      for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
        const p = path.join(dir, e.name);
        if (!e.isDirectory()) continue;
        if (e.name === 'runs' && path.basename(dir) === '.logs') {
          for (const f of fs.readdirSync(p)) found.push(...fs.readFileSync(path.join(p, f), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)));
        } else walk(p, depth + 1);
      }
    };
    walk(home, 0);
    return found;
  };

  before(async () => {
    fake = await startProviderSite();
    main = await openMainWindow('orva-works2-', {
      env: (copy) => {
        const env = privateHomeEnv(copy.dir);
        home = env.HOME;
        const file = path.join(copy.dir, 'storyboard.md');
        fs.writeFileSync(file, STORYBOARD);
        const answers = path.join(copy.dir, 'dialog-answers.json');
        fs.writeFileSync(answers, JSON.stringify([file]));
        return { ...env, ORVA_TEST_DIALOG_ANSWERS: answers };
      },
    });
    ({ driver } = main);
    folder = (await call('ws_default_root', { name: '旧作', customRoot: '', create: true, line: 'palvo' })).ok;
    const now = Date.now();
    const seed = await recordWithPlan(
      {
        id: 'seedwork',
        name: '旧作',
        productType: 'palvo',
        updatedAt: now - 60_000,
        episodes: [{ id: 'ep1', index: 1, title: '雨夜', status: 'storyboard', updatedAt: now }],
        currentEpisodeId: 'ep1',
        shots: [
          { id: 's1', index: 1, episodeId: 'ep1', epIndex: 1, content: '旧的第一镜', shotType: '远景', gridKey: '', characters: [], sceneProps: [] },
          { id: 's2', index: 2, episodeId: 'ep1', epIndex: 2, content: '旧的第二镜', shotType: '近景', gridKey: '', characters: [], sceneProps: [] },
        ],
        assets: [],
        voiceProfiles: [],
      },
      { productType: 'palvo', sourceKind: 'novel', aspectRatio: '9:16', shotDurationSec: 10, narrativePlan: { mode: 'auto' }, lockedAt: now - 60_000 },
    );
    fs.writeFileSync(path.join(folder, 'project.json'), JSON.stringify(seed));
  });

  after(async () => {
    await main?.close();
    await fake?.stop();
  });

  it('imports a storyboard file into the current episode, asking before it overwrites', async () => {
    await openWorkCard(driver, '漫剧', '旧作');
    await driver.wait(until.elementLocated(By.css('.hub-view')), 5000);
    await driver.findElement(By.xpath("(//article[contains(@class,'hub-card')])[1]//button[.='进入创作']")).click();
    await driver.wait(until.elementLocated(By.css('.ws-view')), 5000);

    await css('.ws-import').click();
    await driver.wait(until.elementLocated(By.css('.si-grid')), 5000);
    await buttonNamed('选择').click();
    await waitFor(async () => (await texts('.si-table tbody tr')).length === 2, 8000, 'the two proofed shots');
    assert.deepEqual(await texts('.si-chip-name'), ['storyboard.md']);
    assert.deepEqual(await texts('.si-table td.d'), ['5秒', '65秒']);
    assert.deepEqual(await texts('.si-badge'), ['2 镜', '覆盖 2']);
    await shoot('storyboard-import.png');

    // The first press only asks; the second writes.
    await css('.si-import').click();
    await waitFor(async () => (await texts('.si-confirm')).length === 1, 3000, 'the overwrite question');
    assert.equal(work().shots.find((s) => s.id === 's1').content, '旧的第一镜');
    await buttonNamed('确认覆盖并导入 2 镜').click();
    await toast('已导入 2 个分镜');
    await waitFor(() => work().shots.find((s) => s.id === 's2')?.duration === '65秒', 5000, 'the shots in project.json');
    const saved = work().shots.filter((s) => s.episodeId === 'ep1');
    assert.deepEqual(saved.map((s) => [s.epIndex, s.content, s.duration]), [
      [1, '雨夜长街，少年撑伞回头', '5秒'],
      [2, '渡口薄雾，船影渐近', '65秒'],
    ]);
    assert.equal(saved[0].shotType, '远景');
  });

  it('opens the plan of the work, chooses an employee and commits the decision document', async () => {
    await css('.ws-plan').click();
    await driver.wait(until.elementLocated(By.css('.pp-modal')), 5000);
    assert.match((await texts('.pp-modal .modal-title'))[0], /立项书 · 查看 \/ 修改$/);
    const area = await css('.pp-modal textarea.pp-text');
    await area.sendKeys('第一章 雨夜\n少年在长街上撑伞回头，远处渡口的灯一盏盏亮起。');
    // The employee list is read from the skills of the packaged pack.
    await pickFirstPlanEmployee(driver, '全套技能包');
    // The style comes from the style library opened by the picker button.
    await css('.pp-modal .spb').click();
    // The label is read from the DOM text: the modal may still be fading in, when visible text reads empty.
    let label = '';
    await waitFor(async () => {
      const first = (await texts('.slm .slm-card:not(.slm-none) .slm-label'))[0] ?? '';
      label = first.replace(/(内置|自定义)$/, '').trim();
      return label !== '';
    }, 10000, 'the style presets');
    const card = await driver.findElement(By.css('.slm .slm-card:not(.slm-none)'));
    await driver.wait(until.elementIsVisible(card), 5000);
    await card.click();
    await waitFor(async () => (await driver.findElements(By.css('.slm'))).length === 0, 10000, 'the style library to close');
    await waitFor(async () => (await texts('.pp-modal .spb-label'))[0] === label, 10000, `the chosen style ${label}`);
    await waitFor(async () => (await texts('.pp-ready'))[0] === '规格已就绪', 5000, 'the plan to be ready');
    await shoot('project-plan.png');

    await css('.pp-commit').click();
    await toast('立项规格已保存');
    const decisionRel = 'outputs/01_策划部/01_立项/旧作_立项决策书.md';
    const decision = path.join(folder, decisionRel);
    await waitFor(() => fs.existsSync(decision), 5000, 'the decision document');
    assert.match(fs.readFileSync(decision, 'utf8'), /旧作 · 立项决策书/);
    assert.match(fs.readFileSync(path.join(folder, 'outputs', '02_编辑部', '00_原文', '原文.md'), 'utf8'), /少年在长街上撑伞回头/);
    // Both are registered in the work's output manifest.
    const manifest = JSON.parse(fs.readFileSync(path.join(folder, '.作品.json'), 'utf8'));
    const rels = manifest.outputs.map((o) => o.rel);
    assert.ok(rels.includes(decisionRel) && rels.includes('outputs/02_编辑部/00_原文/原文.md'), rels.join(','));
    const saved = work();
    const plan = await planIn(saved);
    assert.ok(plan.videoPromptEmployeeRef.employeeId);
    assert.equal(saved.generationStyle.label, label);
    assert.equal(saved.generationStyle.styleId, plan.styleId);
    assert.equal(saved.generationStyle.enabled, true);
    await driver.wait(async () => (await driver.findElements(By.css('.pp-modal'))).length === 0, 5000);
  });

  it('refuses to generate a cover without a model, then generates one through an image site', async () => {
    // The plan's toast sits over the back button; the script presses it beneath.
    // Back leads to the episodes, their back to the works, and theirs to the launcher.
    await backToLauncherFromWorkspace(driver);
    await driver.findElement(By.xpath("//span[@class='mc-title' and .='封面']/ancestor::button")).click();
    await driver.wait(until.elementLocated(By.css('.cs-view')), 5000);
    const covers = path.join(home, 'KSPV-data', 'Palvoria-存档', 'covers');

    await css('.cs-settings input[maxlength="16"]').sendKeys('归乡');
    await css('.cs-generate').click();
    await toast('请先选择图片模型：在 API 设置里配好站点后回到本页选择');
    assert.equal(fs.existsSync(path.join(covers, 'index.json')), false);

    const source = fs.readFileSync(path.join(repoRoot, 'e2e', 'fixtures', 'sites', 'fakeimg.ts'), 'utf8');
    const setup = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const a = window.__orvaAutomation;
       (async () => {
         const sites = a.store('apiSites');
         if (!sites.ready) await sites.init();
         await sites.installSource('fakeimg', arguments[0]);
         await sites.setEnabled('fakeimg', true);
         await sites.setInputValues('fakeimg', { baseUrl: arguments[1] });
         sites.setActiveModel('image', { siteId: 'fakeimg', modelName: 'img' });
       })().then(() => done({}), (e) => done({ failed: String(e && e.message || e) }));`,
      source,
      fake.url,
    );
    assert.equal(setup.failed, undefined);
    await waitFor(async () => (await texts('.cs-settings button[aria-label="模型选择"]'))[0]?.includes('Fake Img'), 5000, 'the image model');

    await driver.findElement(By.css('.cs-tpl[data-scheme="face"]')).click();
    await css('.cs-generate').click();
    await toast('已生成 1 张封面').catch(async (e) => {
      await shoot('cover-studio-failed.png');
      throw new Error(`${e.message}; covers: ${fs.existsSync(covers) ? fs.readdirSync(covers).join(',') : '-'}; requests: ${fake.requests.map((r) => r.path).join(',')}`);
    });
    const index = JSON.parse(fs.readFileSync(path.join(covers, 'index.json'), 'utf8'));
    assert.equal(index.length, 1);
    assert.match(index[0].key, /^情绪面部特写-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z_1\.png$/);
    assert.deepEqual([index[0].title, index[0].ratio, index[0].model], ['归乡', '3:4', 'fakeimg::img']);
    assert.ok(fs.statSync(path.join(covers, index[0].key)).size > 0);
    await waitFor(
      () => driver.executeScript("const i = document.querySelector('.cs-hcard img'); return !!i && i.complete && i.naturalWidth > 0;"),
      5000,
      'the cover image loaded in the history',
    );
    assert.equal((await fake.requests.filter((r) => r.path === '/v1/images/generations')).length, 1);
    await shoot('cover-studio.png');

    // The generation is one finished record of the run log, on disk and in the studio's run-log dialog.
    await waitFor(() => runLines().some((r) => r.projectId === 'covers' && r.status === 'ok'), 5000, 'the run record on disk');
    const rec = runLines().find((r) => r.projectId === 'covers' && r.status === 'ok');
    assert.deepEqual([rec.kind, rec.assetName, rec.projectName, rec.siteId, rec.modelName, rec.outputKey], ['asset', '封面·情绪面部特写', '封面工作台', 'fakeimg', 'img', index[0].key]);
    await css('.cs-runs').click();
    await driver.wait(until.elementLocated(By.css('.rlm')), 5000);
    await waitFor(async () => (await texts('.rlm .rlm-target')).some((t) => t.includes('封面·情绪面部特写')), 5000, 'the cover run in the dialog');
    await shoot('cover-run-log.png');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await driver.findElements(By.css('.rlm'))).length === 0, 3000, 'the run log to close');
  });
});
