// The assistant's plug-in panel in the real window: a server "fake" whose
// command runs the repository's MCP fixture server is added in the MCP tab
// (its JSON-like and comma arguments survive the save), and "测试连接" lists
// the tools it exposes. Then the personalisation dialog saves a note that
// lands in the archive's ".memory.json". In the chat, the model's call of the
// server's tool "echo" waits in the approval bar under exec mode "auto" and
// finishes once approved.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, reloadPage, waitFor } from '../lib/harness.js';
import { openAssistant, USE_FAKE_TEXT_MODEL } from '../lib/assistant.js';
import { pageTools } from '../lib/page.js';
import { startModelServer } from '../../scripts/fakes/model-server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtureServer = path.resolve(here, '../../tests/mcp/fixtures/mcp_fixture_server.py');
const KEY = 'sk-e2e-plugins-0123456789abcdef';

describe('the plug-in panel and personalisation', () => {
  let main;
  let driver;
  let home;
  let fake;

  const { texts, buttonNamed, shoot } = pageTools(() => driver, { settleMs: 300 });
  const toastStarting = (prefix) =>
    waitFor(async () => (await texts('.toast-msg')).find((t) => t.startsWith(prefix)), 10000, `a toast starting ${prefix}`);
  const dismissToasts = async () => {
    for (const close of await driver.findElements(By.css('.toast-close'))) await close.click().catch(() => {});
    await waitFor(async () => (await texts('.toast-msg')).length === 0, 8000, 'the toasts dismissed');
  };
  const typeInto = async (selector, ...keys) => {
    // The server form fades in: clearing a field before it shows fails in the web view.
    const el = await driver.wait(until.elementLocated(By.css(selector)), 5000);
    await driver.wait(until.elementIsVisible(el), 5000);
    await driver.wait(until.elementIsEnabled(el), 5000);
    await el.clear();
    await el.sendKeys(...keys);
  };

  before(async () => {
    fake = await startModelServer({ key: KEY });
    main = await openMainWindow('orva-e2e-plugins-', {
      env: (copy) => {
        const env = privateHomeEnv(copy.dir);
        home = env.HOME;
        return env;
      },
    });
    ({ driver } = main);
  });

  after(async () => {
    await main?.close();
    await fake?.stop();
  });

  it('adds the fixture MCP server and tests its tools', async () => {
    await reloadPage(driver, '#/harness/plugin-panel?tab=mcp');
    await driver.wait(until.elementLocated(By.css('[data-harness="plugin-panel"] .plugin-center[aria-busy="false"]')), 15000);
    assert.deepEqual(await texts('.pp-head [role="tab"]'), ['技能', '进化', '个性化', 'MCP 插件中心']);
    assert.deepEqual(await texts('.pp-head [role="tab"][aria-selected="true"]'), ['MCP 插件中心']);
    assert.equal((await texts('.plugin-center .ap-empty'))[0], '还没有 MCP server。点击「添加 server」接入本地工具扩展。');

    await buttonNamed('添加 server').click();
    await typeInto('input[name="name"]', 'fake');
    await typeInto('input[name="command"]', 'python3');
    // Typed as a user types: one argument, Enter, the next.
    await typeInto('textarea[name="args"]', fixtureServer, Key.ENTER, 'basic');
    await typeInto('textarea[name="secretEnv"]', 'FAKE_TOKEN=tok-e2e-1');
    await typeInto('textarea[name="publicEnv"]', 'REGION=cn');
    await buttonNamed('保存').click();
    await toastStarting('MCP server 已保存');
    await waitFor(async () => (await texts('[data-server="fake"] .pc-cmd'))[0] === `python3 ${fixtureServer} basic`, 8000, 'the server row');

    const stored = JSON.parse(await driver.executeScript('return localStorage.getItem("palvo.mcp.servers")'));
    assert.deepEqual(stored.map((s) => [s.name, s.args, s.env, s.publicEnvKeys]), [['fake', [fixtureServer, 'basic'], { REGION: 'cn' }, ['REGION']]]);

    await buttonNamed('测试连接', `//li[@data-server='fake']`).click();
    await waitFor(async () => (await texts('[data-server="fake"] .ap-ok'))[0] === '已暴露 5 个工具', 20000, 'the tool count');
    assert.deepEqual(await texts('[data-server="fake"] .ap-chip'), ['a', 'b', 'c', 'd', 'e']);

    // The tab strip answers the keyboard: left from the last tab goes to 个性化.
    await driver.findElement(By.css('.pp-head [role="tab"][aria-selected="true"]')).sendKeys(Key.ARROW_LEFT);
    await waitFor(async () => (await texts('.pp-head [role="tab"][aria-selected="true"]'))[0] === '个性化', 5000, 'the arrow key');
    await driver.findElement(By.css('.pp-head [role="tab"][aria-selected="true"]')).sendKeys(Key.ARROW_RIGHT);
    await waitFor(async () => (await driver.findElements(By.css('[data-server="fake"]'))).length === 1, 8000, 'the MCP tab again');
    await buttonNamed('测试连接', `//li[@data-server='fake']`).click();
    await waitFor(async () => (await texts('[data-server="fake"] .ap-ok'))[0] === '已暴露 5 个工具', 20000, 'the tool count again');
    await dismissToasts();
    await shoot('plugin_center.png');
  });

  it('collects material in the evolve tab and reports a distillation without a text model in words', async () => {
    await reloadPage(driver, '#/harness/plugin-panel?tab=evolve');
    await driver.wait(until.elementLocated(By.css('.evolve-panel[data-ready="true"]')), 15000);
    await buttonNamed('编辑部').click();
    await waitFor(async () => (await texts('.evolve-panel [role="tab"][aria-selected="true"]'))[0] === '编辑部', 5000, 'the department');
    // The edit department's own distillation skill is preselected.
    await waitFor(async () => (await texts('.evolve-panel .ap-head .pvsel-text')).some((t) => t.includes('编剧手法蒸馏')), 8000, 'the default skill');
    await typeInto('input[name="feed-title"]', '第一集复盘');
    await typeInto('textarea[name="feed-body"]', '观众在第一分钟流失最多：冲突要放在开场三秒内。');
    await buttonNamed('添加养料').click();
    await toastStarting('已添加养料');
    await waitFor(async () => (await texts('.ev-feed')).length === 1, 8000, 'the material listed');
    const manifest = JSON.parse(fs.readFileSync(path.join(main.copy.dir, 'UserData', 'skills', '_漫剧养料库', 'manifest.json'), 'utf8').replace(/^\uFEFF/, ''));
    assert.deepEqual(manifest.feeds.map((f) => [f.title, f.source]), [['第一集复盘', '手动粘贴']]);
    await buttonNamed('开始蒸馏').click();
    await toastStarting('编辑部蒸馏失败：');
    await waitFor(async () => (await texts('.ev-task .ap-error')).length === 1, 8000, 'the failure kept on the task');
    await dismissToasts();
    await shoot('evolve.png');
  });

  it('saves a personalisation note into .memory.json', async () => {
    await reloadPage(driver, '#/harness/memory');
    await driver.wait(until.elementLocated(By.css('.memory-modal[data-loaded="true"]')), 15000);
    assert.deepEqual(await texts('.memory-modal [role="tab"]'), ['笔记 0', '用户画像 0', '搜索历史']);
    await typeInto('textarea[name="memory-add"]', '分镜一律竖屏 9:16，台词不超过 20 字');
    await buttonNamed('添加').click();
    await waitFor(async () => (await texts('.mm-entry .mm-text'))[0] === '分镜一律竖屏 9:16，台词不超过 20 字', 8000, 'the note listed');
    await typeInto('textarea[name="memory-add"]', '偏好冷色调');
    await buttonNamed('添加').click();
    await waitFor(async () => (await texts('.mm-entry')).length === 2, 8000, 'the second note');
    assert.deepEqual(await texts('.memory-modal [role="tab"][aria-selected="true"]'), ['笔记 2']);

    const file = path.join(home, 'KSPV-data', 'Palvoria-存档', '.memory.json');
    await waitFor(async () => fs.existsSync(file), 8000, '.memory.json written');
    const memory = JSON.parse(fs.readFileSync(file, 'utf8').replace(/^\uFEFF/, ''));
    assert.deepEqual(memory.notes.map((n) => [n.text, n.source]), [
      ['偏好冷色调', 'user'],
      ['分镜一律竖屏 9:16，台词不超过 20 字', 'user'],
    ]);
    assert.equal(memory.enabled, true);
    await shoot('memory.png');
  });
  it('asks before the model calls the MCP tool in exec mode "auto" and finishes the card once approved', async () => {
    // The same server, now started in the fixture's one-tool mode.
    await reloadPage(driver, '#/harness/plugin-panel?tab=mcp');
    await driver.wait(until.elementLocated(By.css('[data-harness="plugin-panel"] .plugin-center[aria-busy="false"]')), 15000);
    await buttonNamed('编辑', `//li[@data-server='fake']`).click();
    await typeInto('textarea[name="args"]', fixtureServer, Key.ENTER, 'echo');
    await buttonNamed('保存').click();
    await toastStarting('MCP server 已保存');
    await buttonNamed('测试连接', `//li[@data-server='fake']`).click();
    await waitFor(async () => (await texts('[data-server="fake"] .ap-ok'))[0] === '已暴露 1 个工具', 20000, 'the one tool');
    await dismissToasts();

    await reloadPage(driver, '#/');
    await driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 30000);
    await openAssistant(driver);
    const setup = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const a = window.__orvaAutomation;
       const args = [arguments[0], arguments[1]];
       (async () => { ${USE_FAKE_TEXT_MODEL} })().then(() => done(''), (e) => done(String((e && e.message) || e)));`,
      fake.url,
      KEY,
    );
    assert.equal(setup, '');
    assert.deepEqual(await texts('.cv-mode .pvsel-text'), ['自动']);

    fake.setScript([
      { toolCalls: [{ name: 'mcp__fake__echo', arguments: { text: '你好' } }] },
      { text: '回显完成。' },
    ]);
    const input = await driver.findElement(By.css('textarea.cv-input'));
    await input.sendKeys('用 echo 回显你好', Key.ENTER);
    await waitFor(async () => (await texts('.cv-ask[role="alert"] span'))[0] === '批准 fake:echo？', 30000, 'the approval bar');
    const cards = () => driver.executeScript('return [...document.querySelectorAll(".ml-card")].map((c) => c.dataset.tool + ":" + c.dataset.status);');
    assert.notDeepEqual(await cards(), ['mcp__fake__echo:done']);
    await shoot('plugin_approval.png');
    await buttonNamed('批准', "//div[contains(@class,'cv-ask')]").click();
    await waitFor(async () => (await texts('.ml-row.assistant .md')).some((t) => t.includes('回显完成')), 30000, 'the answer');
    assert.deepEqual(await cards(), ['mcp__fake__echo:done']);
    // The bar and the card name the tool by its server and tool names.
    assert.deepEqual(await texts('.ml-card .ml-card-name'), ['fake:echo']);
    assert.equal((await driver.findElements(By.css('.cv-ask[role="alert"]'))).length, 0);
    // The tool's answer reached the model as the call's result.
    const result = fake.requests.at(-1).body.messages.find((m) => m.role === 'tool');
    assert.deepEqual(JSON.parse(result.content), { text: '你好' });
  });
});
