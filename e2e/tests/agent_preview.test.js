// The chat's preview pane in the real window: with a working folder chosen
// through the file dialog, the model's answer names a file nested in it; a
// click on that chip opens the pane, reveals the file in the tree and shows
// it rendered; an HTML page picked in the tree shows in its sandboxed frame,
// and a name the folder does not hold is reported in words. An HTML page's
// scripts run in an origin of their own and reach neither the program's page,
// its bridge nor local files. The folder menu then creates a blank working
// folder, whose empty tree the pane shows. The tree's right-click menu copies
// a file's full path and deletes a file; an open-work request from elsewhere
// in the page lands on that work's latest production conversation. Saves
// build/e2e-shots/agent_preview.png, agent_preview_html.png and
// agent_tree_menu.png. An edit by the model shows side by side in the
// review tab (agent_preview_review.png) and rolls back from there.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, waitFor } from '../lib/harness.js';
import { openAssistant, USE_FAKE_TEXT_MODEL } from '../lib/assistant.js';
import { pageTools } from '../lib/page.js';
import { startModelServer } from '../../scripts/fakes/model-server.mjs';

const KEY = 'sk-e2e-preview-0123456789abcdef';

// An HTML page whose inline script marks its body, shows its origin, and
// tries the page's scheme, the bridge (a write into the working folder),
// the local files and the parent document; each try lists what it got.
const htmlProbe = (work) => `<!doctype html><html><head><meta charset="utf-8"><title>镜头清单</title><style>
body{margin:0;padding:18px 20px;font:14px/1.6 system-ui,sans-serif;color:#1d2330;background:#f5f6fa}
h1{margin:0 0 4px;font-size:18px}p{margin:0 0 12px;color:#5b6475}
ul{margin:0;padding:0;list-style:none}li{margin:0 0 6px;padding:6px 10px;border-radius:6px;background:#fff;border:1px solid #e2e5ee}
li.ok{border-color:#b7e0c2;background:#eefaf1}li.no{border-color:#f1c2bd;background:#fdf1ef}
</style></head><body><h1>第二集 · 镜头清单</h1><p>预览页里的脚本自检</p><ul id="checks"></ul><script>
const list = document.getElementById('checks');
const note = (id, text, ok) => { const li = document.createElement('li'); li.id = id; li.className = ok ? 'ok' : 'no'; li.textContent = text; list.append(li); };
note('marker', '脚本已运行', true);
note('origin', '来源：' + self.origin, self.origin === 'null');
const tries = [
  ['app', '读取程序页面', () => fetch('app://localhost/index.html')],
  ['ipc', '调用宿主命令', () => fetch('ipc://localhost/fs_write_text', { method: 'POST', headers: { 'Content-Type': 'text/plain' },
    body: JSON.stringify({ root: ${JSON.stringify(work)}, rel: 'leaked.txt', content: 'x' }) })],
  ['asset', '读取本地文件', () => fetch(location.href)],
  ['parent', '读取上层页面', async () => parent.document.title],
];
for (const [id, label, run] of tries) {
  Promise.resolve().then(run).then(
    (r) => note(id, label + '：' + (r && typeof r.status === 'number' ? '状态 ' + r.status : '可达'), false),
    () => note(id, label + '：已拦截', true));
}
</script></body></html>`;

describe('agent chat preview pane', () => {
  let main;
  let driver;
  let fake;
  let work;

  const { texts, page, shoot } = pageTools(() => driver, { settleMs: 400 });

  // The right-click is dispatched in the page: the driver's own pointer actions
  // leave this window's later typed text garbled (non-ASCII keys dropped).
  async function rightClick(element) {
    await driver.executeScript("const r = arguments[0].getBoundingClientRect(); arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 40, clientY: r.bottom - 2 }));", element);
    await driver.wait(until.elementLocated(By.css('.ctx-menu [role="menuitem"]')), 5000);
  }

  before(async () => {
    fake = await startModelServer({ key: KEY });
    // The working folder and the file dialog's answer, laid beside the program copy before it starts.
    const env = (copy) => {
      work = path.join(copy.dir, 'work');
      const put = (rel, text) => {
        fs.mkdirSync(path.dirname(path.join(work, rel)), { recursive: true });
        fs.writeFileSync(path.join(work, rel), text);
      };
      put('outputs/第二集/分镜.md', '# 第二集分镜\n\n| 镜头 | 画面 |\n\n- **镜 1**：雨夜街口，主角回头\n- **镜 2**：霓虹倒影里的伞\n\n> 台词不超过 20 字');
      put('outputs/第一集/分镜.md', '# 第一集分镜');
      put('outputs/第十集/分镜.md', '# 第十集分镜');
      put('site/index.html', '<!doctype html><body style="font:16px sans-serif;padding:16px"><h1 id="t">预告页</h1><script>document.getElementById("t").textContent += " · 已运行"</script></body>');
      put('site/probe.html', htmlProbe(work));
      put('project.json', '{}');
      put('notes.txt', '素材清单');
      const answers = path.join(copy.dir, 'dialog-answers.json');
      fs.writeFileSync(answers, JSON.stringify([work]));
      return { ...privateHomeEnv(copy.dir), ORVA_TEST_DIALOG_ANSWERS: answers };
    };
    main = await openMainWindow('orva-e2e-preview-', { env });
    ({ driver } = main);
  });

  after(async () => {
    await main?.close();
    await fake?.stop();
  });

  it('opens a file named in an answer in the preview pane and previews HTML in its frame', async () => {
    await openAssistant(driver);
    await page(USE_FAKE_TEXT_MODEL, fake.url, KEY);
    await driver.findElement(By.xpath("//button[normalize-space(.)='选择工作文件夹']")).click();
    await waitFor(async () => (await texts('.cv-bar .cv-folder'))[0] === '工作目录：work', 10000, 'the chosen folder');

    fake.setScript([{ text: '第二集的分镜在 `分镜.md` 旁边有三份，先看 `outputs/第二集/分镜.md`；旧稿 `草稿/旧分镜.md` 已删。' }]);
    const input = await driver.findElement(By.css('textarea.cv-input'));
    await input.sendKeys('第二集分镜在哪', Key.ENTER);
    await waitFor(async () => (await driver.findElements(By.css('.ml-row.assistant [data-file="outputs/第二集/分镜.md"]'))).length === 1, 30000, 'the file chip');

    await driver.findElement(By.css('.ml-row.assistant [data-file="outputs/第二集/分镜.md"]')).click();
    await driver.wait(until.elementLocated(By.css('.pp .pp-body[data-kind="markdown"][aria-busy="false"] h1')), 10000);
    assert.equal((await texts('.pp-body h1'))[0], '第二集分镜');
    // The tree shows the folder opened down to the file, folders first, numerals in order, work records hidden.
    assert.deepEqual(await texts('.pp-rows [role="treeitem"] .pp-name'), ['outputs', '第一集', '第二集', '分镜.md', '第十集', 'site', 'notes.txt']);
    assert.deepEqual(await texts('.pp-rows [aria-selected="true"]'), ['分镜.md']);

    // A name the folder does not hold is reported in words.
    await driver.findElement(By.css('.ml-row.assistant [data-file="草稿/旧分镜.md"]')).click();
    await waitFor(async () => (await texts('.toast-msg')).some((t) => t.startsWith('工作目录里没有「旧分镜.md」')), 8000, 'the missing-file toast');

    await driver.findElement(By.xpath("//li[@data-rel='site']/button")).click();
    await driver.wait(until.elementLocated(By.css("li[data-rel='site/index.html']")), 8000);
    await driver.findElement(By.xpath("//li[@data-rel='site/index.html']/button")).click();
    const frame = await driver.wait(until.elementLocated(By.css('.pp-body[data-kind="html"] iframe')), 8000);
    assert.equal(await frame.getAttribute('sandbox'), 'allow-scripts allow-popups allow-forms');
    await driver.switchTo().frame(frame);
    // The page shows inside the frame, its inline script run.
    await waitFor(async () => (await driver.findElement(By.css('h1')).getText()) === '预告页 · 已运行', 8000, 'the page in the frame');
    await driver.switchTo().defaultContent();
    assert.deepEqual(await texts('.pp-ptab [role="tab"]'), ['分镜.md', 'index.html']);

    // Back to the rendered plan for the picture.
    await driver.findElement(By.xpath("//span[contains(@class,'pp-ptab')]/button[normalize-space(.)='分镜.md']")).click();
    await driver.wait(until.elementLocated(By.css('.pp-body[data-kind="markdown"] h1')), 8000);
    for (const close of await driver.findElements(By.css('.toast-close'))) await close.click().catch(() => {});
    await shoot('agent_preview.png');
  });

  it('runs an HTML page\'s scripts in an origin of its own, with no reach into the program', async () => {
    if ((await driver.findElements(By.css("li[data-rel='site/probe.html']"))).length === 0) {
      await driver.findElement(By.xpath("//li[@data-rel='site']/button")).click();
    }
    await driver.wait(until.elementLocated(By.css("li[data-rel='site/probe.html']")), 8000).then((li) => li.findElement(By.css('button')).click());
    const frame = await driver.wait(until.elementLocated(By.css('.pp-body[data-kind="html"] iframe')), 8000);
    const src = await frame.getAttribute('src');
    assert.equal(src, 'asset://localhost/' + encodeURIComponent(path.join(work, 'site', 'probe.html')));
    assert.equal(await frame.getAttribute('sandbox'), 'allow-scripts allow-popups allow-forms');

    // What the page's script saw, read inside a frame.
    const checksIn = async (el) => {
      await driver.switchTo().frame(el);
      try {
        await waitFor(async () => (await driver.findElements(By.css('#checks li'))).length === 6, 8000, 'the probe results');
        return Object.fromEntries(
          await driver.executeScript('return [...document.querySelectorAll("#checks li")].map((li) => [li.id, li.textContent]);'),
        );
      } finally {
        await driver.switchTo().defaultContent();
      }
    };
    const refused = {
      marker: '脚本已运行',
      origin: '来源：null',
      app: '读取程序页面：已拦截',
      ipc: '调用宿主命令：已拦截',
      asset: '读取本地文件：已拦截',
      parent: '读取上层页面：已拦截',
    };
    assert.deepEqual(await checksIn(frame), refused);
    assert.equal(fs.existsSync(path.join(work, 'leaked.txt')), false);

    // The host's answer sandboxes the file by itself: framed without the sandbox attribute it is still isolated.
    const bare = await driver.executeScript(
      'const f = document.createElement("iframe"); f.id = "bare-probe"; f.src = arguments[0]; f.style.cssText = "position:fixed;left:0;top:0;width:320px;height:240px"; document.body.append(f); return f;',
      src,
    );
    try {
      assert.deepEqual(await checksIn(bare), refused);
    } finally {
      await driver.executeScript('document.getElementById("bare-probe")?.remove();');
    }
    assert.equal(fs.existsSync(path.join(work, 'leaked.txt')), false);

    // A local file never becomes the window's top document: the page stays.
    await driver.executeScript('location.href = arguments[0];', src);
    await driver.sleep(1500);
    assert.match(await driver.getCurrentUrl(), /^app:\/\/localhost\//);
    assert.equal((await driver.findElements(By.css('.pp-body[data-kind="html"] iframe'))).length, 1);

    for (const close of await driver.findElements(By.css('.toast-close'))) await close.click().catch(() => {});
    await shoot('agent_preview_html.png');
  });

  it("copies a file's full path and deletes a file from the tree's menu", async () => {
    // A folder's menu, marked on its row, for the picture; Esc closes it.
    await rightClick(await driver.findElement(By.xpath("//li[@data-rel='outputs/第一集']/button")));
    assert.deepEqual(await texts('.ctx-menu [role="menuitem"]'), ['复制路径', '在系统中打开', '删除']);
    assert.deepEqual(await texts('.pp-row.ctx'), ['第一集']);
    for (const close of await driver.findElements(By.css('.toast-close'))) await close.click().catch(() => {});
    await shoot('agent_tree_menu.png');
    await driver.executeScript("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));");
    await waitFor(async () => (await driver.findElements(By.css('.ctx-menu'))).length === 0, 5000, 'the closed menu');
    assert.deepEqual(await texts('.pp-row.ctx'), []);

    await rightClick(await driver.findElement(By.xpath("//li[@data-rel='notes.txt']/button")));
    assert.deepEqual(await texts('.ctx-menu [role="menuitem"]'), ['复制路径', '在文件夹中显示', '添加到对话', '删除']);

    await driver.findElement(By.xpath("//div[contains(@class,'ctx-menu')]/button[normalize-space(.)='复制路径']")).click();
    await waitFor(async () => (await texts('.toast-msg')).includes('路径已复制'), 8000, 'the copy notice');
    assert.equal(await page(`return a.invoke('plugin:clipboard-manager|read_text', {});`), path.join(work, 'notes.txt'));

    await rightClick(await driver.findElement(By.xpath("//li[@data-rel='notes.txt']/button")));
    await driver.findElement(By.xpath("//div[contains(@class,'ctx-menu')]/button[normalize-space(.)='删除']")).click();
    await waitFor(async () => (await texts('.dialog .dialog-message'))[0] === '删除「notes.txt」？删除后无法恢复。', 8000, 'the confirmation');
    await driver.findElement(By.css('.dialog .modal-foot .btn.primary')).click();
    await waitFor(async () => (await texts('.toast-msg')).includes('已删除'), 8000, 'the deletion notice');
    await waitFor(async () => (await driver.findElements(By.css('.dialog'))).length === 0, 8000, 'the closed confirmation');
    await waitFor(async () => (await driver.findElements(By.css("li[data-rel='notes.txt']"))).length === 0, 8000, 'the re-read tree');
    assert.equal(fs.existsSync(path.join(work, 'notes.txt')), false);
    assert.equal(fs.existsSync(path.join(work, 'outputs/第二集/分镜.md')), true);
  });

  it('reviews an edit side by side and rolls it back', async () => {
    const file = path.join(work, 'outputs/第二集/分镜.md');
    const original = fs.readFileSync(file, 'utf8');
    fake.setScript([
      { toolCalls: [{ name: 'str_replace', arguments: { path: 'outputs/第二集/分镜.md', old: '- **镜 2**：霓虹倒影里的伞', new: '- **镜 2**：霓虹倒影里的红伞\n- **镜 3**：列车驶过，灯光扫过脸' } }] },
      { text: '已把镜 2 改成红伞，并补了镜 3。' },
    ]);
    const input = await driver.findElement(By.css('textarea.cv-input'));
    await input.sendKeys('镜 2 改红伞，再补一镜', Key.ENTER);
    await waitFor(async () => (await texts('.ml-row.assistant .md')).some((t) => t.includes('补了镜 3')), 30000, 'the answer after the edit');
    assert.match(fs.readFileSync(file, 'utf8'), /红伞\n- \*\*镜 3\*\*/);

    await driver.findElement(By.xpath("//div[@role='tablist']/button[starts-with(normalize-space(.),'审查')]")).click();
    await driver.wait(until.elementLocated(By.css('.pp-diff .pp-diff-row')), 8000);
    assert.deepEqual(await texts('.pp-change .pp-name'), ['outputs/第二集/分镜.md']);
    // Each row: left number and text, right number and text; the untouched head is one gap row.
    const rows = await driver.executeScript(
      'return [...document.querySelectorAll(".pp-diff-row")].map((r) => r.className.replace("pp-diff-row", "").trim() + " " + [...r.querySelectorAll(".pp-no, [role=cell]")].map((c) => c.textContent).join("|"));',
    );
    assert.deepEqual(rows, [
      'gap ⋯ 略 2 行未改 ⋯',
      'ctx 3|| 镜头 | 画面 ||3|| 镜头 | 画面 |',
      'ctx 4||4|',
      'ctx 5|- **镜 1**：雨夜街口，主角回头|5|- **镜 1**：雨夜街口，主角回头',
      'pair 6|- **镜 2**：霓虹倒影里的伞|6|- **镜 2**：霓虹倒影里的红伞',
      'add ||7|- **镜 3**：列车驶过，灯光扫过脸',
      'ctx 7||8|',
      'ctx 8|> 台词不超过 20 字|9|> 台词不超过 20 字',
    ]);
    for (const close of await driver.findElements(By.css('.toast-close'))) await close.click().catch(() => {});
    await shoot('agent_preview_review.png');

    await driver.findElement(By.xpath("//div[contains(@class,'pp-diff')]/button[normalize-space(.)='回滚']")).click();
    await waitFor(async () => (await texts('.toast-msg')).includes('已撤销：outputs/第二集/分镜.md 已恢复到本次编辑前'), 8000, 'the rollback notice');
    assert.equal(fs.readFileSync(file, 'utf8').replace(/^\uFEFF/, ''), original);
    await waitFor(async () => (await texts('.pp-change .pp-tag')).includes('已回滚'), 8000, 'the rolled-back mark');
    await driver.findElement(By.xpath("//div[@role='tablist']/button[normalize-space(.)='文件']")).click();
  });

  it('creates a blank working folder from the folder menu', async () => {
    await driver.findElement(By.css('.cv-pick')).click();
    assert.deepEqual(await texts('[role="menu"] [role="menuitemradio"][aria-checked="true"]'), ['work']);
    await driver.findElement(By.xpath("//div[@role='menu']//button[normalize-space(.)='新建空白工作目录']")).click();
    const field = await driver.wait(until.elementLocated(By.css('[role="dialog"] input.field')), 8000);
    await field.sendKeys('第二季:样片', Key.ENTER);
    await waitFor(async () => (await texts('.toast-msg')).includes('已创建并打开空白项目「第二季_样片」'), 8000, 'the created folder');
    assert.deepEqual(await texts('.cv-bar .cv-folder'), ['工作目录：第二季_样片']);
    await waitFor(async () => (await texts('.pp-tree .pp-empty'))[0] === '空目录（产物落盘后出现）', 8000, 'the empty tree');
    const made = await driver.executeScript('return localStorage.getItem("pv.agentCwd");');
    assert.ok(fs.statSync(made).isDirectory());
    assert.match(made, /[\\/]\.agent[\\/]第二季_样片$/);
  });

  it("lands an open-work request on the work's latest production conversation", async () => {
    const workId = await page(`
      const works = a.projects;
      const id = await works.create('雨夜片场', false, 'palvo');
      a.plans.set(works.current, { productType: 'palvo', sourceKind: 'script', aspectRatio: '9:16', shotDurationSec: 4, artStyle: '冷色写实' });
      if (!(await works.persistProject(works.current))) throw new Error('the plan was not saved');
      const sessions = a.store('sessions');
      const said = (text) => ({ line: 'workspace', chatMessages: [{ id: 'u-' + text, role: 'user', content: text }, { id: 'a-' + text, role: 'assistant', content: '收到：' + text, thinking: '', toolCalls: [] }] });
      await sessions.upsert('ws-old', 'chat', '先排分镜', said('先排分镜'), id, null);
      await new Promise((r) => setTimeout(r, 20));
      await sessions.upsert('ws-new', 'chat', '改第二场', said('第二场改成雨夜'), id, null);
      await sessions.flushSessionWrite('ws-new');
      works.closeCurrent();
      return id;`);
    // Still on the general line, the request comes from elsewhere in the page.
    assert.deepEqual(await texts('.cv-lines [aria-selected="true"]'), ['通用工作台']);
    await page(`a.store('chatViewRequests').requestOpenProject(args[0]);`, workId);
    await waitFor(async () => (await texts('.cv-session.on .cv-session-title'))[0] === '改第二场', 10000, 'the latest session of the work');
    assert.deepEqual(await texts('.cv-lines [aria-selected="true"]'), ['创作产线']);
    await waitFor(async () => (await texts('.ml-row.user .ml-bubble'))[0] === '第二场改成雨夜', 8000, 'its messages');
    assert.equal(await page(`return a.projects.current?.id ?? null;`), workId);
  });

  it('asks for the plan window once a work without a plan shows on the production line', async () => {
    const id = await page(`const w = a.projects; const id = await w.create('无计划样片', false, 'palvo'); await w.closeCurrent(); return id;`);
    await page(`a.store('chatViewRequests').requestOpenProject(args[0]);`, id);
    await waitFor(async () => (await page(`return a.projects.current?.id ?? null;`)) === id, 10000, 'the opened work');
    await driver.wait(until.elementLocated(By.css('.pp-modal')), 10000);
    assert.equal(await page(`return a.store('chatViewRequests').openPlanRequest;`), false);
  });
});
