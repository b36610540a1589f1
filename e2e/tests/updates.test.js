// Application updates, announcements and the close guard in the real
// program: a loopback HTTPS update service (CA made here, trusted through the
// test-only setting) offers 9.9.9 signed with the build's development key; a
// loopback http announcement service; the launcher's close button.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { buildDir, openMainWindow, tovessaWindows, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';
import { startMakerService } from '../../scripts/fakes/maker_service.mjs';

// A CA and a certificate for 127.0.0.1 signed by it, in `dir`.
function makeCertificates(dir) {
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
  run('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=orva-e2e-update-ca');
  run('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'srv.key', '-out', 'srv.csr', '-subj', '/CN=127.0.0.1');
  fs.writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\n');
  run('x509', '-req', '-in', 'srv.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'srv.pem', '-days', '2', '-extfile', 'ext.cnf');
}

describe('updates, announcements and the close guard', () => {
  let work;
  let updates;
  let notices;
  let win;
  let driver;
  let archive;
  let signature;

  const { shoot, text, buttonNamed: button } = pageTools(() => driver, { settleMs: 1200 });
  const stage = (name) => driver.wait(until.elementLocated(By.css(`.update-modal[data-stage="${name}"]`)), 20000);

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'orva-e2e-updates-'));
    makeCertificates(work);
    const pkg = path.join(work, 'pkg');
    fs.mkdirSync(path.join(pkg, 'resources'), { recursive: true });
    fs.writeFileSync(path.join(pkg, 'orva'), '#!/bin/sh\necho 9.9.9\n', { mode: 0o755 });
    fs.writeFileSync(path.join(pkg, 'resources', 'release.txt'), 'release 9.9.9\n');
    archive = path.join(work, 'orva-9.9.9.tar.gz');
    execFileSync('tar', ['-czf', archive, '-C', pkg, 'orva', 'resources']);
    execFileSync('minisign', ['-S', '-s', path.join(buildDir, 'updater-dev.key'), '-m', archive, '-x', `${archive}.minisig`], {
      stdio: 'ignore',
    });
    signature = fs.readFileSync(`${archive}.minisig`, 'utf8');

    updates = await startMakerService({
      cert: fs.readFileSync(path.join(work, 'srv.pem')),
      key: fs.readFileSync(path.join(work, 'srv.key')),
    });
    // First a tampered archive under the good signature.
    const tampered = Buffer.from(fs.readFileSync(archive));
    tampered[tampered.length >> 1] ^= 0x01;
    updates.routes.set('/archive.tar.gz', { type: 'application/gzip', body: tampered });
    updates.routes.set('/updates.json', {
      body: JSON.stringify({
        version: '9.9.9',
        notes: '新增更新检查与系统公告。',
        pub_date: '2026-12-01T00:00:00Z',
        'linux-x86_64': { url: `${updates.url}/archive.tar.gz`, signature },
      }),
    });
    notices = await startMakerService();
    notices.routes.set('/api/announcements', {
      body: JSON.stringify({ status: 200, data: [{ id: 'e2e-1', title: '<b>维护通知</b>', content: '今晚 23:00 起维护一小时。', publishedAt: '2026-12-01T08:00:00Z' }] }),
    });

    win = await openMainWindow('orva-e2e-updates-prog-', {
      env: {
        ORVA_TEST_UPDATER_ENDPOINT: `${updates.url}/updates.json`,
        ORVA_TEST_CA_FILE: path.join(work, 'ca.pem'),
        ORVA_TEST_ANNOUNCEMENT_BASE: notices.url,
      },
    });
    driver = win.driver;
  });

  after(async () => {
    await win?.close();
    await updates?.stop();
    await notices?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  it('offers the new version after the start, refuses a tampered archive and installs a good one', async () => {
    await stage('available');
    assert.equal(await text('.update-modal .modal-title'), '发现新版本');
    assert.equal(await driver.findElement(By.css('.update-modal .um-sub')).getAttribute('textContent'), ' 当前 v1.1.97 → 新版本 v9.9.9');
    assert.ok(updates.requests.some((r) => r.path === '/updates.json'));
    const before = fs.readFileSync(path.join(win.copy.dir, 'orva'));

    await button('立即更新').click();
    await stage('error');
    assert.equal(await text('.update-modal .modal-title'), '更新失败');
    assert.equal(await text('.update-modal .um-error'), '更新包签名校验失败');
    assert.ok(fs.readFileSync(path.join(win.copy.dir, 'orva')).equals(before), 'the program file is unchanged');
    assert.equal(fs.existsSync(path.join(win.copy.dir, 'resources', 'release.txt')), false);

    updates.routes.set('/archive.tar.gz', { type: 'application/gzip', body: fs.readFileSync(archive) });
    await button('重试').click();
    await stage('ready');
    assert.equal(await text('.update-modal .modal-title'), '更新已就绪');
    assert.match(await text('.update-modal .um-text'), /新版本 v9\.9\.9 已下载完成，重启后生效。/);
    assert.equal(fs.readFileSync(path.join(win.copy.dir, 'orva'), 'utf8'), '#!/bin/sh\necho 9.9.9\n');
    assert.equal(fs.readFileSync(path.join(win.copy.dir, 'resources', 'release.txt'), 'utf8'), 'release 9.9.9\n');
    assert.ok(fs.readFileSync(path.join(win.copy.dir, '.update-backup', 'orva')).equals(before), 'the old program is kept aside');
    await shoot('update.png');
    await button('稍后重启').click();
    await driver.wait(async () => (await driver.findElements(By.css('.update-modal'))).length === 0, 5000);
  });

  it('opens the announcements once the cover is left, showing the title as text', async () => {
    assert.equal((await driver.findElements(By.css('.announcement-modal'))).length, 0, 'not over the cover');
    await driver.findElement(By.css('body')).sendKeys(Key.ENTER);
    await driver.wait(until.elementLocated(By.css('.announcement-modal')), 10000);
    assert.equal(await text('.announcement-modal .am-title'), '<b>维护通知</b>');
    assert.equal((await driver.findElements(By.css('.announcement-modal .am-title b'))).length, 0);
    const request = notices.requests.find((r) => r.path === '/api/announcements');
    assert.equal(request.headers['x-client-type'], 'desktop');
    assert.match(String(request.headers['x-device-id']), /^desktop_\d+_/);
    await shoot('announcements.png');
    await driver.findElement(By.css('.announcement-modal .pv-iconbtn')).click();
    await driver.wait(async () => (await driver.findElements(By.css('.announcement-modal'))).length === 0, 5000);
    assert.equal((await driver.findElements(By.css('.announcement-btn .lv-dot'))).length, 0, 'read after opening');
  });

  it('asks before closing: cancel keeps the window, exit ends the program', async () => {
    const close = () => driver.findElement(By.css('.launcher .pv-winbtn.close')).click();
    await close();
    await driver.wait(until.elementLocated(By.xpath("//*[contains(normalize-space(.), '确定退出Tovessa？正在进行的出图、出片会中断。')]")), 5000);
    await button('取消').click();
    await driver.sleep(800);
    assert.equal(tovessaWindows(win.display).length, 1);
    await close();
    await driver.wait(until.elementLocated(By.xpath("//button[normalize-space(.)='退出']")), 5000);
    try {
      await button('退出').click();
    } catch {
      // The window may be gone before the click's answer.
    }
    await waitFor(() => tovessaWindows(win.display).length === 0, 15000, 'the window to go');
  });
});
