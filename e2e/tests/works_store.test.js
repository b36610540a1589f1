// The projects store in the real window: a new work reaches its folder as
// compact JSON, and a save that would drop a shot added on disk is refused,
// leaves the file as it was, is shown and is logged.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { buildDir, openMainWindow, privateHomeEnv, waitFor } from '../lib/harness.js';
import { pageRunner } from '../lib/page.js';

/** Runs `body` (an async function's source, given `projects` and `invoke`) in the page. */
const inPage = (driver, body, ...args) => pageRunner(driver)(body, ...args);

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

describe('works in the window', () => {
  let main;
  let driver;

  before(async () => {
    main = await openMainWindow('orva-works-', { env: (copy) => privateHomeEnv(copy.dir) });
    ({ driver } = main);
  });

  after(async () => {
    await main?.close();
  });

  it('creates a work on disk and refuses a stale save without touching the file', async () => {
    const created = await inPage(driver, 'return projects.create("测试");');
    assert.equal(created.error, undefined);
    const id = created.value;
    const folder = (
      await inPage(driver, 'return invoke("ws_default_root", { name: "测试", customRoot: "", create: false, line: "palvo" });')
    ).value;
    assert.match(folder, /\/skill-data\/\.palvo\/测试$/);
    assert.ok(folder.startsWith(main.copy.dir), 'the work lives in the test\'s own home');
    const file = path.join(folder, 'project.json');
    const text = fs.readFileSync(file, 'utf8');
    assert.equal(text, JSON.stringify(JSON.parse(text)), 'compact JSON');
    assert.equal(JSON.parse(text).id, id);

    // Another writer adds a shot on disk; the page's copy is now older.
    const disk = JSON.parse(text);
    disk.shots.push({ id: 'fromdisk', index: 1, content: '磁盘上新加的镜头' });
    fs.writeFileSync(file, JSON.stringify(disk));
    const before = sha256(file);

    const saved = await inPage(driver, 'const ok = await projects.persist(); return [ok, projects.getLastPersistError(projects.current.id)];');
    assert.deepEqual(saved.value, [
      false,
      '项目磁盘上有比当前内存更新的分集/分镜/资产，当前对象是旧版本，已拒绝保存以防止覆盖新内容（如 7/8/9 集）。请重新打开项目确认最新数据后再重试。',
    ]);
    assert.equal(sha256(file), before);

    const log = path.join(folder, '..', '..', '.logs', 'errors.log');
    const lines = await waitFor(
      () => fs.existsSync(log) && fs.readFileSync(log, 'utf8').split('\n').filter((l) => l.includes('项目落盘: ')),
      5000,
      'the errors.log line',
    );
    assert.ok(lines.length >= 1);
    assert.match(lines[0], /^\[\d{4}-\d\d-\d\dT[\d:.]+Z\] 项目落盘: 项目磁盘上有比当前内存更新的分集/);

    const toast = await driver.wait(until.elementLocated(By.css('.toast.err .toast-msg')), 5000);
    await driver.wait(until.elementIsVisible(toast), 5000);
    assert.match(await toast.getText(), /已拒绝保存/);
    // Let the toast reach the screen before it is photographed.
    await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    fs.mkdirSync(path.join(buildDir, 'e2e-shots'), { recursive: true });
    fs.writeFileSync(path.join(buildDir, 'e2e-shots', 'works-store.png'), Buffer.from(await driver.takeScreenshot(), 'base64'));
  });

  it('saves with allowStructuralLoss and reads the work back after the list is refreshed', async () => {
    const outcome = await inPage(
      driver,
      `const ok = await projects.persistProject(projects.current, { allowStructuralLoss: true });
       const id = projects.current.id;
       projects.closeCurrent();
       await projects.refresh();
       const opened = await projects.open(id);
       return [ok, opened, projects.list.map((e) => e.name), projects.current.shots.length];`,
    );
    assert.deepEqual(outcome.value, [true, true, ['测试'], 0]);
  });
});
