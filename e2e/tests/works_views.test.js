// The works views in the real window, one window for the file: a new work
// from the launcher reaches its folder, a pinned work's card shows its name
// whole beside the "置顶" mark, a work found on disk opens its
// episode hub, and the workspace's asset library adds a card
// and shows thumbnails made in the page, and its "提示词" dialog sets the
// asset templates and prefix; a new comic work's plan dialog,
// untouched but for its default page employee, closes without asking.
// Screenshots go to build/e2e-shots/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, reloadPage, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';
import { rgbPng } from '../lib/png.js';

/** A small RGB PNG with a diagonal gradient. */
function png(width, height) {
  return rgbPng(width, height, (x, y) => [(x * 255) / width, 90 + (y * 120) / height, 160]);
}

describe('the works views', () => {
  let main;
  let driver;
  let works;

  const { shoot, css, buttonNamed, texts, call } = pageTools(() => driver, { settleMs: 1200 });
  // Opening a work without a plan shows the plan dialog; these walks close it.
  const closePlan = async () => {
    await driver.wait(until.elementLocated(By.css('.pp-modal')), 5000);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css('.pp-modal'))).length === 0, 5000);
  };
  const readWork = (name) => JSON.parse(fs.readFileSync(path.join(works, '.palvo', name, 'project.json'), 'utf8'));

  before(async () => {
    main = await openMainWindow('orva-views-', { env: (copy) => privateHomeEnv(copy.dir) });
    ({ driver } = main);
    const folder = (await call('ws_default_root', { name: '旧作', customRoot: '', create: true, line: 'palvo' })).ok;
    works = path.dirname(path.dirname(folder));
    // A work written by an earlier session: two episodes, shots and one card with an image.
    fs.mkdirSync(path.join(folder, 'assets', '资产', '角色'), { recursive: true });
    fs.writeFileSync(path.join(folder, 'assets', '资产', '角色', '青石_1.png'), png(640, 480));
    const now = Date.now();
    fs.writeFileSync(
      path.join(folder, 'project.json'),
      JSON.stringify({
        id: 'seedwork',
        name: '旧作',
        productType: 'palvo',
        updatedAt: now - 60_000,
        episodes: [
          { id: 'ep1', index: 1, title: '雨夜', status: 'storyboard', updatedAt: now },
          { id: 'ep2', index: 2, title: '归乡', status: 'script', updatedAt: now },
        ],
        currentEpisodeId: 'ep1',
        shots: [
          { id: 's1', index: 1, episodeId: 'ep1', content: '雨夜长街', shotType: '远景' },
          { id: 's2', index: 2, episodeId: 'ep1', content: '青石回头', shotType: '近景' },
          { id: 's3', index: 3, episodeId: 'ep2', content: '渡口', shotType: '全景' },
        ],
        assets: [
          {
            id: 'a1', type: 'character', name: '青石', role: '背剑的少年', gender: '男', voiceProfile: '', imagePrompt: '少年剑客，青衣',
            imageKey: '资产/角色/青石_1.png', imageKeys: ['资产/角色/青石_1.png'], refKey: '', status: 'done', err: '', createdAt: now, importance: 'lead',
          },
          { id: 'a2', type: 'scene', name: '长街', role: '雨夜的长街', gender: '', voiceProfile: '', imagePrompt: '', imageKey: '', refKey: '', status: 'idle', err: '', createdAt: now },
        ],
        voiceProfiles: [],
      }),
    );
  });

  after(async () => {
    await main?.close();
  });

  it('creates a work from the launcher and lists it beside a work found on disk', async () => {
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(until.elementLocated(By.css('.launcher')), 5000);
    await driver.findElement(By.xpath("//span[@class='mc-title' and .='漫剧']/ancestor::button")).click();
    await driver.wait(until.elementLocated(By.css('.home-view')), 5000);
    await waitFor(async () => (await texts('.hv-name')).includes('旧作'), 5000, 'the work from disk');

    await buttonNamed('新建项目').click();
    const field = await driver.wait(until.elementLocated(By.css('#home-name-field')), 3000);
    assert.equal(await css('.nd-confirm').getAttribute('disabled'), 'true');
    await field.sendKeys('山海');
    await css('.nd-confirm').click();
    await driver.wait(until.elementLocated(By.css('.hub-view')), 5000);
    await closePlan();
    const created = readWork('山海');
    assert.equal(created.name, '山海');
    assert.equal(created.productType, 'palvo');

    await css('.hub-view .wk-back').click();
    await driver.wait(until.elementLocated(By.css('.home-view')), 5000);
    await waitFor(async () => (await texts('.hv-name')).length === 2, 5000, 'both works');
    assert.deepEqual(await texts('.hv-name'), ['山海', '旧作']);
    await shoot('home.png');
  });

  it("shows a pinned work's name whole beside its 置顶 mark", async () => {
    const card = await driver.findElement(By.xpath("//article[contains(@class,'hv-card')][.//h3[.='旧作']]"));
    await driver.actions().move({ origin: card }).perform();
    await card.findElement(By.css('button[aria-label="置顶"]')).click();
    await waitFor(async () => (await texts('.hv-card.pinned .hv-pin-mark')).join() === '置顶', 5000, 'the pinned mark');
    const box = await driver.executeScript(`
      const card = document.querySelector('.hv-card.pinned');
      const r = (sel) => card.querySelector(sel).getBoundingClientRect();
      const name = card.querySelector('.hv-name');
      return {
        name: r('.hv-name'), mark: r('.hv-pin-mark'), time: r('.hv-time'), card: card.getBoundingClientRect(),
        clipped: name.scrollHeight > name.clientHeight + 1 || name.scrollWidth > name.clientWidth + 1,
      };`);
    const detail = JSON.stringify(box);
    assert.equal(box.clipped, false, `the name is not cut: ${detail}`);
    assert.ok(box.name.bottom <= box.time.top, `the name above the time: ${detail}`);
    assert.ok(box.mark.left >= box.name.right - 1, `the mark beside the name: ${detail}`);
    const middle = (b) => (b.top + b.bottom) / 2;
    assert.ok(Math.abs(middle(box.mark) - middle(box.name)) < 4, `the mark on the name's line: ${detail}`);
    // The same rows as an unpinned card: the name sits at the same height in both.
    const other = await driver.executeScript(`
      const card = document.querySelector('.hv-card:not(.pinned)');
      return card.querySelector('.hv-name').getBoundingClientRect().top - card.getBoundingClientRect().top;`);
    assert.ok(Math.abs(box.name.top - box.card.top - other) < 1, `the name at the same height as on an unpinned card: ${detail}`);
    await shoot('home-pinned.png');
  });

  it('opens the work from disk into its episode hub', async () => {
    await driver.findElement(By.xpath("//article[contains(@class,'hv-card')][.//h3[.='旧作']]")).click();
    await driver.wait(until.elementLocated(By.css('.hub-view')), 5000);
    await closePlan();
    await waitFor(async () => (await texts('.hub-card .hub-name')).length === 2, 5000, 'the episodes');
    assert.deepEqual(await texts('.hub-card .hub-name'), ['雨夜', '归乡']);
    // An episode stored as 有剧本 that holds a shot shows at least 有分镜.
    assert.deepEqual(await texts('.hub-card .hub-meta'), ['有分镜2 镜', '有分镜1 镜']);
    await shoot('episode-hub.png');
  });

  it('adds a character in the asset library of the workspace, with thumbnails made in the page', async () => {
    await driver.findElement(By.xpath("(//article[contains(@class,'hub-card')])[1]//button[.='进入创作']")).click();
    await driver.wait(until.elementLocated(By.css('.ws-view')), 5000);
    await css('.ws-assets').click();
    await driver.wait(until.elementLocated(By.css('.alm')), 5000);
    const thumb = await waitFor(
      async () => {
        const imgs = await driver.findElements(By.css('.asset-card[data-id="a1"] img'));
        const src = imgs.length ? await imgs[0].getAttribute('src') : '';
        return src.startsWith('blob:') ? src : '';
      },
      // Encoding thumbnails in the page is slow on a loaded machine.
      20000,
      'a WebP thumbnail made in the page',
    );
    assert.match(thumb, /^blob:/);

    await css('.alm-add').click();
    const name = await driver.wait(until.elementLocated(By.css('.aem input.aem-name')), 3000);
    await name.sendKeys('林夏');
    await css('.aem textarea.aem-prompt').sendKeys('短发少女，白衬衫，背着画板');
    await shoot('asset-editor.png');
    await css('.aem-head button[aria-label="关闭"]').click();
    await waitFor(() => readWork('旧作').assets.some((a) => a.name === '林夏'), 5000, 'the card in project.json');
    const card = readWork('旧作').assets.find((a) => a.name === '林夏');
    assert.equal(card.type, 'character');
    assert.equal(card.imagePrompt, '短发少女，白衬衫，背着画板');
    await waitFor(async () => (await texts('.asset-card .ac-name')).includes('林夏'), 3000, 'the card in the library');
    await shoot('asset-library.png');
  });

  it('stores a card in the global library and shows it there, and lists cards in rows', async () => {
    await css('.asset-card[data-id="a1"] button[aria-label="资产操作"]').click();
    await buttonNamed('存入全局').click();
    await waitFor(async () => (await texts('.toast-msg')).includes('已加入全局资产库：青石'), 5000, 'the stored toast');
    const index = path.join(works, '.global', 'assets', 'global-assets.json');
    const [entry] = JSON.parse(fs.readFileSync(index, 'utf8'));
    assert.equal(entry.name, '青石');
    assert.ok(fs.existsSync(path.join(works, entry.imageKey)), 'the image is copied into the library');

    await buttonNamed('全局资产库').click();
    await waitFor(async () => (await texts('.asset-card .ac-name')).join() === '青石', 5000, 'the global entry');
    await waitFor(async () => {
      const imgs = await driver.findElements(By.css('.asset-card img'));
      return imgs.length > 0 && (await imgs[0].getAttribute('naturalWidth')) > 0;
    }, 5000, 'the global image shown');
    await shoot('asset-library-global.png');

    await buttonNamed('本项目资产').click();
    await css('button[aria-label="一排小卡片"]').click();
    await waitFor(async () => (await driver.findElements(By.css('.asset-card.list'))).length === 3, 3000, 'the rows');
    await shoot('asset-library-list.png');
  });

  it("sets the asset prompts: a type's default template, a custom template from the editor, the format guide and the prefix", async () => {
    const configFile = path.join((await call('config_dir')).ok, 'app-config.json');
    const stored = () => JSON.parse(fs.readFileSync(configFile, 'utf8'));
    const choices = () => stored().apiSites.generationScopes.asset?.assetImageTemplates ?? {};
    const toast = (t) => waitFor(async () => (await texts('.toast-msg')).includes(t), 5000, `the toast ${t}`);
    const caption = async (type) => (await texts(`.apc-type[data-type="${type}"] .apc-type-id`))[0];
    const dialog = '[data-testid="asset-prompt-config"]';

    await buttonNamed('提示词').click();
    await driver.wait(until.elementLocated(By.css(dialog)), 5000);
    assert.deepEqual(await texts(`${dialog} .apc-type-name`), ['角色', '场景', '道具']);
    assert.deepEqual(await texts(`${dialog} .apc-type-id`), ['character-turnaround', 'scene-concept', 'prop-design-sheet']);
    assert.deepEqual(await texts('.apc-empty p'), ['暂无自定义模板', '点「新增模板」写一份完整的出图模版，整篇替代内置模板。']);

    // A default template for characters, stored in the asset scope.
    await css('button[aria-label="角色默认模板"]').click();
    await driver.findElement(By.xpath("//div[@role='option'][normalize-space(.)='单人全身立绘']")).click();
    await waitFor(() => choices().character === 'character-fullbody-portrait', 5000, 'the character choice in app-config.json');
    assert.equal(await caption('character'), 'character-fullbody-portrait');
    await css('.apc-affix textarea').sendKeys('  高清细节，干净背景  ');

    // The editor: an unknown variable blocks saving until it goes.
    await buttonNamed('新增模板').click();
    await waitFor(async () => (await texts(`${dialog} .modal-title`))[0] === '新增自定义模板', 3000, 'the editor');
    await css('.apc-name').sendKeys('水墨场景');
    await css('.apc-seg-btn[data-type="scene"]').click();
    const body = css('#apc-body');
    await body.sendKeys('水墨山水长卷，{asset_prompt}，{style_prompt}{mood}');
    await waitFor(async () => (await texts('.apc-unknown'))[0] === '这些变量认不出来：{mood}，出图时会被清空，保存前先改掉。', 3000, 'the unknown variable');
    assert.equal(await css('.apc-save').getAttribute('disabled'), 'true');
    await body.sendKeys(...Array(6).fill(Key.BACK_SPACE));
    await waitFor(async () => (await texts('.apc-unknown')).length === 0, 3000, 'the warning to go');
    assert.deepEqual(await texts('.apc-var'), ['{asset_prompt}', '{style_prompt}']);
    await shoot('asset-prompt-editor.png');
    await css('.apc-save').click();
    await toast('已新增自定义模板');

    // Listed, chosen for scenes and written to the configuration.
    await waitFor(async () => (await texts('.apc-item-name')).join() === '水墨场景', 3000, 'the listed template');
    assert.deepEqual(await texts('.apc-item .apc-chip'), ['场景']);
    assert.deepEqual(await texts('.apc-item .apc-item-len'), ['完整模版 36 字']);
    assert.equal(await caption('scene'), '水墨场景');
    assert.equal((await texts('button[aria-label="场景默认模板"] .pvsel-text'))[0], '水墨场景');
    const [own] = stored().userAssetImageTemplates;
    assert.match(own.id, /^custom-scene-[0-9a-z]+$/);
    assert.deepEqual(
      { name: own.name, assetTypes: own.assetTypes, promptTemplate: own.promptTemplate, builtin: own.builtin },
      { name: '水墨场景', assetTypes: ['scene'], promptTemplate: '水墨山水长卷，{asset_prompt}，{style_prompt}', builtin: false },
    );
    assert.equal(choices().scene, own.id);
    // The pointer rests on the title, not on the row that took the save button's place.
    await driver.actions().move({ origin: css(`${dialog} .modal-title`) }).perform();
    await shoot('asset-prompt-config.png');

    // The format guide reaches the clipboard, or the body field when the clipboard cannot take it.
    await buttonNamed('新增模板').click();
    await buttonNamed('复制格式说明').click();
    const said = await waitFor(async () => {
      const all = await texts('.toast-msg');
      return all.find((t) => t === '格式说明已复制，贴给 AI 让它整理你的提示词' || t === '剪贴板用不了，已把格式说明填进正文框');
    }, 5000, 'the copy toast');
    const guide = said.startsWith('格式说明已复制')
      ? (await call('plugin:clipboard-manager|read_text', {})).ok
      : await driver.executeScript('return document.querySelector("#apc-body").value;');
    assert.ok(guide.startsWith('# 资产出图模版格式说明（贴给 AI，让它把你的要求整理成这个格式）\n'), guide.slice(0, 80));
    for (const part of ['## 可用变量（这 9 个是全部，没有别的）', '## 画风：二选一，别两个都要', '## 四条硬规则', '## 我的要求']) assert.ok(guide.includes(part), part);
    await buttonNamed('返回').click();
    await waitFor(async () => (await texts('.apc-item-name')).length === 1, 3000, 'the list again');

    // Deleting asks first, then clears the template and its choice.
    await css('.apc-item button[data-action="delete"]').click();
    await waitFor(async () => (await texts('.dialog-message'))[0] === '删除自定义模板「水墨场景」？删了就找不回来了。', 3000, 'the question');
    await css('.dialog .btn.primary').click();
    await toast('已删除自定义模板');
    await waitFor(async () => (await texts('.apc-empty p')).length === 2, 3000, 'the empty list');
    assert.equal(await caption('scene'), 'scene-concept');
    await waitFor(() => (stored().userAssetImageTemplates ?? []).length === 0 && !choices().scene, 5000, 'the deletion in app-config.json');

    await buttonNamed('全部恢复默认').click();
    assert.equal(await caption('character'), 'character-turnaround');
    await waitFor(() => Object.keys(choices()).length === 0, 5000, 'no choices in app-config.json');

    // Closing stores the trimmed prefix and returns to the library.
    await buttonNamed('完成').click();
    await waitFor(async () => (await driver.findElements(By.css(dialog))).length === 0, 3000, 'the dialog to close');
    await waitFor(() => stored().assetPromptPrefix === '高清细节，干净背景', 5000, 'the prefix in app-config.json');
    assert.equal(stored().assetPromptSuffix, '');
    assert.equal((await driver.findElements(By.css('.alm'))).length, 1);
  });

  it("closes an untouched comic work's new plan dialog without asking to discard changes", async () => {
    // A fresh page life that does not return to the last view.
    await driver.executeScript('localStorage.clear();');
    await reloadPage(driver, '#/');
    await driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 30000);
    await driver.wait(until.elementLocated(By.css('.cover, .launcher')), 10000);
    if (await driver.executeScript('return !!document.querySelector(".cover");')) await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(until.elementLocated(By.css('.launcher')), 5000);
    await driver.findElement(By.xpath("//span[@class='mc-title' and .='漫画']/ancestor::button")).click();
    await driver.wait(until.elementLocated(By.css('.home-view')), 5000);
    await buttonNamed('新建项目').click();
    const field = await driver.wait(until.elementLocated(By.css('#home-name-field')), 3000);
    await field.sendKeys('页码');
    await css('.nd-confirm').click();
    await driver.wait(until.elementLocated(By.css('.pp-modal')), 8000);
    // Once the employees are read, the first page employee is chosen for the user.
    const employee = () => texts('.pp-modal button[aria-label="页面提示词员工"] .pvsel-text');
    await waitFor(async () => {
      const [t] = await employee();
      return t && !t.startsWith('请选择') && !t.startsWith('正在');
    }, 10000, 'the default page employee');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css('.pp-modal'))).length === 0, 5000);
    assert.equal((await driver.findElements(By.xpath("//*[normalize-space(text())='放弃未保存修改？']"))).length, 0, 'no discard question');
  });
});
