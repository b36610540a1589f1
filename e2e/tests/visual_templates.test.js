// The custom visual template dialog in the real window (harness route): a
// Latin-only name keeps saving off; importing a method with variable slots
// writes the four files and the container document under the user skills
// folder and reports the cleared slot; "改" refills the form; "删" after
// confirming removes the folder; Escape closes the dialog.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, reloadPage, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';

describe('the custom visual template dialog', () => {
  let main;
  let driver;
  let container;

  const { texts, buttonNamed, shoot } = pageTools(() => driver, { settleMs: 300 });
  const enabled = async (testId) => driver.findElement(By.css(`[data-testid="${testId}"]`)).isEnabled();
  const toastStarting = (prefix) =>
    waitFor(async () => (await texts('.toast-msg')).find((t) => t.startsWith(prefix)), 8000, `a toast starting ${prefix}`);
  // Sets a field's value the way typing does (input event), also for Chinese text.
  const fill = (testId, value) =>
    driver.executeScript(
      'const el = document.querySelector(`[data-testid="${arguments[0]}"]`); el.value = arguments[1]; el.dispatchEvent(new Event("input"));',
      testId,
      value,
    );
  const value = (testId) => driver.executeScript('return document.querySelector(`[data-testid="${arguments[0]}"]`).value;', testId);

  before(async () => {
    main = await openMainWindow('orva-e2e-vt-', { env: (copy) => privateHomeEnv(copy.dir) });
    ({ driver } = main);
    container = path.join(main.copy.dir, 'UserData', 'skills', '_自定义视觉模版');
  });

  after(async () => {
    await main?.close();
  });

  it('imports, edits and deletes a template', async () => {
    await reloadPage(driver, '#/harness/visual-templates?line=palvo');
    await driver.wait(until.elementLocated(By.css('[data-testid="visual-template-modal"]')), 15000);
    assert.deepEqual(await texts('.uvt-chip'), ['图片', '视频', '图片视频']);
    await waitFor(async () => (await texts('.uvt-empty')).length === 1, 5000, 'the empty list note');

    const method = '按节拍切镜，画幅 {{画幅}} 写清主体动作。\n<<换镜>>\n每镜写一段完整提示词。';
    await fill('uvt-name', 'Writer');
    await fill('uvt-method', method);
    assert.equal(await enabled('uvt-import'), false);
    assert.equal(await enabled('uvt-save'), false);

    await fill('uvt-name', '测试模版');
    await driver.findElement(By.css('.uvt-chip[data-delivery="image-video"]')).click();
    assert.equal(await enabled('uvt-import'), true);
    await buttonNamed('确认导入').click();
    await toastStarting('已导入模版「测试模版」；已清掉 1 处变量槽，变量和字段由软件导入后自动加上');
    await waitFor(async () => (await texts('.uvt-item-name')).includes('测试模版'), 8000, 'the template listed');
    const cleaned = '按节拍切镜，画幅 写清主体动作。\n\n每镜写一段完整提示词。';
    assert.equal(await value('uvt-method'), cleaned);

    const ids = fs.readdirSync(container).filter((n) => n.startsWith('custom-'));
    assert.equal(ids.length, 1);
    const folder = path.join(container, ids[0]);
    // Markdown files carry the host's byte-order mark; the texts follow it.
    const noMark = (t) => t.replace(/^\uFEFF/, '');
    const read = (f) => noMark(fs.readFileSync(path.join(folder, f), 'utf8'));
    assert.equal(
      noMark(fs.readFileSync(path.join(container, 'SKILL.md'), 'utf8')),
      '---\nname: "自定义视觉模版"\ndescription: "用户导入的自定义视觉模版容器，不是可对话技能。"\nhidden: true\n---\n\n# 自定义视觉模版\n\n本目录只作自定义视觉模版容器，不是可对话技能。每个子目录是一份用户导入的视觉模版员工。\n',
    );
    assert.equal(read('方法原文.md'), cleaned);
    assert.equal(
      read('SKILL.md'),
      '---\nname: "测试模版"\ndescription: "用户导入的自定义视觉模版；整份流水线产出。"\n---\n\n# 测试模版\n\n本文件只作员工扫描身份。创作方法见「方法原文.md」；交差格式见「整份模板.md」。\n',
    );
    assert.deepEqual(JSON.parse(read('员工注册.json')), {
      schema_version: 1,
      id: ids[0],
      display_name: '测试模版',
      department: '视觉部',
      group: '自定义模版',
      catalog: 'video-prompt',
      role: 'primary',
      invocation: 'selectable',
      selectable: true,
      platform: 'custom-template',
      style: 'project',
      generation_type: 'custom-template',
      delivery: 'image-video',
      sort_order: 600,
      bundle_template: '整份模板.md',
    });
    assert.equal(read('员工注册.json'), JSON.stringify(JSON.parse(read('员工注册.json')), null, 2));
    const bundle = read('整份模板.md');
    assert.ok(
      bundle.startsWith(
        `---\n类型: 整份模板\n员工id: ${ids[0]}\n平台: custom-template\n交付: image-video\n分隔符:\n  文档起: "<<分镜开始>>"\n  文档止: "<<分镜结束>>"\n  换镜: "<<换镜>>"\n  换域: "<<换域>>"\n字段映射: [gridPrompt, content]\n---\n`,
      ),
    );
    assert.ok(bundle.includes('\n' + cleaned + '\n'));
    assert.ok(bundle.includes('图片视频交付两段（段序必须与字段映射一致）：图片提示词 / 视频提示词。'));

    // "改" refills the form from disk.
    await fill('uvt-name', '');
    await fill('uvt-method', '');
    await driver.findElement(By.css(`.uvt-item[data-id="${ids[0]}"] [data-action="edit"]`)).click();
    await waitFor(async () => (await value('uvt-name')) === '测试模版', 5000, 'the name refilled');
    assert.equal(await value('uvt-method'), cleaned);
    assert.deepEqual(await texts('.uvt-chip.on'), ['图片视频']);
    assert.deepEqual(await texts('.uvt-item.editing .uvt-item-name'), ['测试模版']);

    await driver.findElement(By.css('.toast-close')).click().catch(() => undefined);
    await waitFor(async () => (await texts('.toast-msg')).length === 0, 8000, 'the toast gone');
    await shoot('visual-templates.png');

    await driver.findElement(By.css(`.uvt-item[data-id="${ids[0]}"] [data-action="delete"]`)).click();
    await driver.wait(until.elementLocated(By.css('.dialog')), 5000);
    assert.equal((await texts('.dialog-message'))[0], '删除模版「测试模版」？删了就找不回来了。');
    await driver.findElement(By.css('.dialog .btn.primary')).click();
    await toastStarting('已删除「测试模版」');
    await waitFor(async () => (await texts('.uvt-empty')).length === 1, 8000, 'the list empty again');
    assert.equal(fs.existsSync(folder), false);
    assert.equal(await value('uvt-name'), '');

    await driver.findElement(By.css('body')).sendKeys(Key.ESCAPE);
    await driver.wait(until.elementLocated(By.css('[data-testid="uvt-reopen"]')), 5000);
  });
});
