// The plan dialog of an e-commerce work in the real window: "批量导入"
// takes two text files (one holding two product sections, one plain) and a
// product image picked through the dialog seam, fills the product rows with
// their statistics and thumbnail, and the commit writes one file per product
// and the product list under the work's outputs, which the plan reads back
// as stored when it is opened again. Screenshots go to
// build/e2e-shots/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';
import { rgbPng } from '../lib/png.js';
import { openWorkCard, pickFirstPlanEmployee } from '../lib/works.js';

const WORK = '双品';
const SECTIONS = ['# 两款新品', '', '## 产品：净盾灯', '紫外杀菌，三档亮度，夜里起身不刺眼。', '', '## 产品：暖手宝', '一万毫安，双面发热，充一次用一整天。', ''].join('\n');
const REVIEW = '用户评价：放在卧室一整晚，孩子起夜不再摸黑。';

describe('the products of an e-commerce plan', () => {
  let main;
  let driver;
  let folder;

  const { shoot, css, buttonNamed, texts, call, waitToast } = pageTools(() => driver, { settleMs: 500 });
  const toast = (text) => waitToast((t) => t === text, 10000, text);
  const rows = () =>
    driver.executeScript(`return [...document.querySelectorAll('.pp-product')].map((r) => [
      r.querySelector('.pp-id').textContent.trim(), r.querySelector('input').value, r.querySelector('.pp-stats').textContent.trim()]);`);

  before(async () => {
    main = await openMainWindow('orva-plan-products-', {
      env: (copy) => {
        const env = privateHomeEnv(copy.dir);
        // The files the user picks, laid beside the program copy.
        const picked = [
          ['新品资料.md', SECTIONS],
          ['净盾灯-评价.txt', REVIEW],
          ['暖手宝.png', rgbPng(96, 96, (x, y) => (Math.hypot(x - 48, y - 48) < 36 ? [214, 92, 40] : [246, 236, 220]))],
        ].map(([name, content]) => {
          const file = path.join(copy.dir, name);
          fs.writeFileSync(file, content);
          return file;
        });
        const answers = path.join(copy.dir, 'dialog-answers.json');
        fs.writeFileSync(answers, JSON.stringify([picked]));
        return { ...env, ORVA_TEST_DIALOG_ANSWERS: answers };
      },
    });
    ({ driver } = main);
    folder = (await call('ws_default_root', { name: WORK, customRoot: '', create: true, line: 'ecom' })).ok;
    const now = Date.now();
    fs.writeFileSync(
      path.join(folder, 'project.json'),
      JSON.stringify({ id: 'ecomwork', name: WORK, productType: 'ecom', updatedAt: now, episodes: [], shots: [], assets: [], voiceProfiles: [] }),
    );
  });

  after(async () => {
    await main?.close();
  });

  it('imports product texts and an image with 批量导入, then commits one file per product', async () => {
    await openWorkCard(driver, '电商', WORK);
    // A work without a plan opens its plan dialog.
    await driver.wait(until.elementLocated(By.css('.pp-modal')), 5000);
    assert.deepEqual(await rows(), [['p1', '', '未贴资料 · 0 图']]);
    assert.equal((await texts('.pp-ready'))[0], '还需填写：产品名、视频提示词技能包');

    await buttonNamed('批量导入').click();
    await toast('已归档 3 个文件');
    const lamp = `紫外杀菌，三档亮度，夜里起身不刺眼。\n\n${REVIEW}`;
    assert.deepEqual(await rows(), [
      ['p1', '净盾灯', `已填 ${lamp.length} 字 · 0 图`],
      ['p2', '暖手宝', '已填 18 字 · 1 图'],
    ]);
    // The image's thumbnail is drawn in its row.
    await waitFor(
      () => driver.executeScript("const i = document.querySelectorAll('.pp-product')[1].querySelector('.pp-thumb img'); return !!i && i.complete && i.naturalWidth > 0;"),
      5000,
      'the product thumbnail',
    );
    assert.equal(fs.existsSync(path.join(folder, 'assets', '产品图', 'p2', '暖手宝_1.png')), true);

    await pickFirstPlanEmployee(driver, '视频提示词技能包');
    await waitFor(async () => (await texts('.pp-ready'))[0] === '规格已就绪', 5000, 'the plan to be ready');
    await shoot('plan-ecom-products.png');

    await css('.pp-commit').click();
    await toast('立项规格已保存，产品资料已按产品分开写入');
    await driver.wait(async () => (await driver.findElements(By.css('.pp-modal'))).length === 0, 5000);
    const products = path.join(folder, 'outputs', '02_编辑部', '00_原文', '产品');
    const written = fs.readdirSync(products).sort();
    assert.deepEqual(written, [`${WORK}_p1-净盾灯.md`, `${WORK}_p2-暖手宝.md`]);
    const read = (name) => fs.readFileSync(path.join(products, name), 'utf8').replace(/^\uFEFF/, '');
    assert.equal(read(written[0]), lamp);
    assert.equal(read(written[1]), '一万毫安，双面发热，充一次用一整天。');
    const list = fs.readFileSync(path.join(folder, 'outputs', '02_编辑部', '00_原文', '产品清单.md'), 'utf8');
    assert.match(list, /\| p1 \| 净盾灯 \| .*p1-净盾灯\.md \|/);
    assert.match(list, /\| p2 \| 暖手宝 \| .*p2-暖手宝\.md \|/);
    const record = JSON.parse(fs.readFileSync(path.join(folder, 'project.json'), 'utf8'));
    assert.match(JSON.stringify(record), /"imageKeys":\["产品图\/p2\/暖手宝_1\.png"\]/);

    // The commit leads into the workspace; the plan opened again reads the materials back as stored.
    await driver.wait(until.elementLocated(By.css('.ws-plan')), 5000).click();
    await driver.wait(until.elementLocated(By.css('.pp-modal')), 5000);
    await waitFor(async () => (await rows())[0]?.[2] === `已入库 ${lamp.length} 字 · 0 图`, 5000, 'the stored materials');
    assert.deepEqual(await rows(), [
      ['p1', '净盾灯', `已入库 ${lamp.length} 字 · 0 图`],
      ['p2', '暖手宝', '已入库 18 字 · 1 图'],
    ]);
    await waitFor(
      () => driver.executeScript("const i = document.querySelector('.pp-product .pp-thumb img'); return !!i && i.complete && i.naturalWidth > 0;"),
      5000,
      'the stored product thumbnail',
    );
    await shoot('plan-ecom-products-stored.png');
  });
});
