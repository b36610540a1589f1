// The skill manager in the plug-in panel's 技能 tab (harness route): the user skills with
// their front matter, the built-in badge, importing a folder through the file
// dialog (a valid skill and a folder without SKILL.md) and deleting a skill
// after confirming, which removes its folder on disk; a visual template imported
// from the 导入模版 dialog becomes the open work's employee.
// Screenshots: skill-manager.png, skill-manager-template.png, skill-manager-template-imported.png.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { privateHomeEnv, programCopy, reloadPage, startSession, startXvfb, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';

function writeTree(root, files) {
  for (const [rel, text] of Object.entries(files)) {
    const full = path.join(root, rel);
    fs.mkdirSync(path.dirname(full), { recursive: true });
    fs.writeFileSync(full, text);
  }
}

describe('the skill manager', () => {
  let xvfb;
  let copy;
  let session;
  let driver;
  let fixtures;
  let skills;

  const { texts, buttonNamed, shoot, page } = pageTools(() => driver, { settleMs: 300 });
  const toastStarting = (prefix) =>
    waitFor(async () => (await texts('.toast-msg')).find((t) => t.startsWith(prefix)), 8000, `a toast starting ${prefix}`);
  const itemNames = () => texts('.skill-item .skill-name');

  before(async () => {
    xvfb = await startXvfb();
    copy = programCopy('orva-e2e-skills-');
    skills = path.join(copy.dir, 'UserData', 'skills');
    writeTree(skills, {
      'writer/SKILL.md':
        '---\nname: writer\ndescription: >\n  长篇连载的写作助手，\n  按章节推进情节\noutputs: [图片, "视频"]\n---\n\n# 写作助手\n',
      'manhh/SKILL.md': '---\nname: manhh\ndescription: 旧版留下的漫画技能\n---\n',
      'quiet/SKILL.md': '---\nname: quiet\ndescription: 不显示\nhidden: true\n---\n',
    });
    fixtures = fs.mkdtempSync(path.join(os.tmpdir(), 'orva-e2e-skill-src-'));
    writeTree(fixtures, {
      'storyboard/SKILL.md': '---\nname: storyboard\ndescription: 分镜拆解助手\n---\n\n# 分镜\n',
      'not-a-skill/readme.md': '没有技能文档',
    });
    const answers = path.join(copy.dir, 'dialog-answers.json');
    fs.writeFileSync(answers, JSON.stringify([path.join(fixtures, 'storyboard'), path.join(fixtures, 'not-a-skill')]));
    session = await startSession({
      display: xvfb.display,
      ...copy,
      env: { ...privateHomeEnv(copy.dir), ORVA_TEST_DIALOG_ANSWERS: answers },
    });
    driver = session.driver;
    await driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 30000);
  });

  after(async () => {
    await session?.stop();
    await xvfb?.stop();
    copy?.cleanup();
    if (fixtures) fs.rmSync(fixtures, { recursive: true, force: true });
  });

  it('shows, imports and deletes user skills', async () => {
    await reloadPage(driver, '#/harness/plugin-panel?line=comic&tab=skills');
    await driver.wait(until.elementLocated(By.css('[data-harness="plugin-panel"] .skill-item')), 15000);
    await waitFor(async () => (await texts('.sm-count'))[0] === '共 2 个', 8000, 'the count of two skills');
    assert.deepEqual((await itemNames()).sort(), ['manhh', 'writer']);

    assert.deepEqual(await texts('[data-skill="writer"] .skill-desc'), ['长篇连载的写作助手， 按章节推进情节']);
    assert.deepEqual(await texts('[data-skill="writer"] .skill-outputs'), ['分类：图片 / 视频']);
    assert.deepEqual(await texts('[data-skill="writer"] .skill-source'), ['软件技能库']);
    assert.deepEqual(await texts('[data-skill="manhh"] .skill-badge'), ['内置']);
    assert.deepEqual(await texts('[data-skill="manhh"] button'), []);
    assert.deepEqual(await texts('[data-skill="writer"] button'), ['删除']);
    assert.equal((await texts('.sm-switch .sm-switch-text'))[0], '已关闭');
    assert.equal((await texts('.sm-path'))[0], skills);

    await buttonNamed('导入目录').click();
    await toastStarting('已复制导入技能「storyboard」');
    await waitFor(async () => (await texts('.sm-count'))[0] === '共 3 个', 8000, 'the imported skill listed');
    assert.ok(fs.existsSync(path.join(skills, 'storyboard', 'SKILL.md')));

    await buttonNamed('导入目录').click();
    await toastStarting('导入失败：该文件夹缺少 SKILL.md，不是有效技能');

    // The toast sits over the bar; the screenshot shows the view itself.
    await driver.findElement(By.css('.toast-close')).click();
    await waitFor(async () => (await texts('.toast-msg')).length === 0, 3000, 'the toast dismissed');
    await shoot('skill-manager.png');

    await driver.findElement(By.css('[data-skill="writer"] .skill-delete')).click();
    await driver.wait(until.elementLocated(By.css('.dialog')), 5000);
    assert.equal((await texts('.dialog-message'))[0], '确定删除技能「writer」？删除后可重新导入。');
    await driver.findElement(By.css('.dialog .btn.primary')).click();
    await toastStarting('已删除技能「writer」');
    await waitFor(async () => !(await itemNames()).includes('writer'), 8000, 'writer gone from the list');
    assert.equal(fs.existsSync(path.join(skills, 'writer')), false);
    assert.ok(fs.existsSync(path.join(skills, 'manhh')));
  });

  it('imports a template from the skills tab and makes it the open work\'s employee', async () => {
    // A comic work with a plan, opened in the page (the tab is the same line).
    await page(
      `await a.projects.create('分格作品', false, 'comic');
       a.plans.set(a.projects.current, { productType: 'comic', aspectRatio: '3:4' });
       await a.projects.persist();`,
    );
    await buttonNamed('导入模版').click();
    await driver.wait(until.elementLocated(By.css('[data-testid="uvt-name"]')), 8000);
    await driver.findElement(By.css('[data-testid="uvt-name"]')).sendKeys('分格法');
    await driver.findElement(By.css('[data-testid="uvt-method"]')).sendKeys('每页先定分格：主格放情绪高点，小格交代动作。');
    await shoot('skill-manager-template.png');
    await driver.findElement(By.css('[data-testid="uvt-import"]')).click();
    await toastStarting('已导入模版「分格法」并切换为当前项目技能包');
    const ref = await page(`return a.plans.of(a.projects.current).videoPromptEmployeeRef;`);
    assert.equal(ref.skillPackageId, 'app:_自定义视觉模版');
    const registration = JSON.parse(fs.readFileSync(path.join(skills, '_自定义视觉模版', ref.employeeId, '员工注册.json'), 'utf8'));
    assert.match(JSON.stringify(registration), /分格法/);
    // The work on disk names the template too.
    const folder = await page(`return a.invoke('ws_default_root', { name: '分格作品', customRoot: '', create: false, line: 'comic' });`);
    const stored = JSON.parse(fs.readFileSync(path.join(folder, 'project.json'), 'utf8'));
    assert.deepEqual(stored.spec.videoPromptEmployeeRef, ref);
    await shoot('skill-manager-template-imported.png');
  });
});
