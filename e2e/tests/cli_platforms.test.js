// The command-line platforms in the real window, with the fake clients: the
// settings centre's "cli" tab, the Dreamina view's device-code login, the
// LibTV view, a user site answering a picture through the Dreamina bridge,
// and a LibTV video request answered, then one aborted while it runs.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { privateHomeEnv, programCopy, repoRoot, startSession, startXvfb, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';
import { startCliVendor } from '../../scripts/fakes/fake-cli-vendor.mjs';

const fakes = path.join(repoRoot, 'scripts', 'fakes');
const siteFixtures = path.join(repoRoot, 'e2e', 'fixtures', 'sites');

function scenarioFor(vendorUrl) {
  const expires = new Date(Date.now() + 10 * 60_000).toISOString();
  return {
    'fake-dreamina': {
      user_credit: [{ exit: 1, stderr: '未登录：请先执行 dreamina login\n' }],
      'user_credit?loggedIn': [{ stdout: '{"total_credit":321,"user_id":"9001","user_name":"测试用户","vip_level":"高级会员"}\n' }],
      login: [
        {
          stdout: `verification_uri: ${vendorUrl}/device?code=WDQX-7284\nuser_code: WDQX-7284\ndevice_code: dev-e2e\npoll_interval: 5\nexpires_at: ${expires}\n`,
        },
      ],
      // The first poll waits a little (the login box is photographed meanwhile), then succeeds.
      'login checklogin': [{ sleepMs: 4000, stdout: 'OAuth 登录成功\n', setFlag: 'loggedIn' }],
      text2image: [{ stdout: '{"submit_id":"e2e-sub-1","gen_status":"querying"}\n' }],
      query_result: [
        {
          stdout: '{"submit_id":"e2e-sub-1","gen_status":"success","images":[{"path":"{download_dir}/e2e-sub-1.png"}]}\n',
          files: [{ path: '{download_dir}/e2e-sub-1.png', kind: 'png' }],
        },
      ],
    },
    'fake-libtv': {
      '--version': [{ stdout: 'libtv 0.9.3\n' }],
      'account info': [{ stdout: '{"activeAccount":{"accountId":"acc-e2e","accountName":"画布用户","memberAccount":{"memberName":"专业版"}}}\n' }],
      'project list': [{ stdout: '{"projectMetaList":[]}\n' }],
      'project create': [{ stdout: '{"projectMeta":{"uuid":"canvas-e2e"}}\n' }],
      'project use': [{ stdout: 'bound\n' }],
      'node create': [
        { stdout: 'creating node…\n{"nodeKey":"node-1","taskId":"task-1"}\n' },
        // The second generation hangs until it is cancelled.
        { sleepMs: 60000, stdout: '{"nodeKey":"node-2"}\n' },
      ],
      node: [{ stdout: '{"data":{"url":["https://cdn.invalid/node-1.mp4"]}}\n' }],
      download: [{ stdout: 'saved 1 file\n', files: [{ path: '{download_dir}/node-1.mp4', kind: 'mp4' }] }],
    },
  };
}

describe('command-line platforms', () => {
  let xvfb;
  let copy;
  let session;
  let driver;
  let vendor;
  let work;
  let runLog;
  let opened;

  const { texts, text, buttonNamed, shoot } = pageTools(() => driver);
  const runs = () =>
    fs
      .readFileSync(runLog, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l));

  before(async () => {
    vendor = await startCliVendor({ version: '1.0.0' });
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'orva-e2e-cli-'));
    const bin = path.join(work, 'bin');
    fs.mkdirSync(bin);
    fs.symlinkSync(path.join(fakes, 'fake-dreamina'), path.join(bin, 'dreamina'));
    // The system opener stand-in: records what the program asked to open.
    opened = path.join(work, 'opened.txt');
    fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
    const scenario = path.join(work, 'scenario.json');
    fs.writeFileSync(scenario, JSON.stringify(scenarioFor(vendor.url)));
    runLog = path.join(work, 'runs.jsonl');
    fs.writeFileSync(runLog, '');
    // A local client newer than the published one still counts as "versions differ".
    const homeEnv = privateHomeEnv(work);
    fs.mkdirSync(path.join(homeEnv.HOME, '.dreamina_cli'), { recursive: true });
    fs.writeFileSync(path.join(homeEnv.HOME, '.dreamina_cli', 'version.json'), '{"version":"1.1.0"}');
    xvfb = await startXvfb();
    copy = programCopy();
    session = await startSession({
      display: xvfb.display,
      ...copy,
      env: {
        ...homeEnv,
        PATH: `${bin}:${process.env.PATH}`,
        LIBTV_EXE: path.join(fakes, 'fake-libtv'),
        FAKE_CLI_SCENARIO: scenario,
        FAKE_CLI_LOG: runLog,
        ORVA_TEST_DREAMINA_VERSION_URL: vendor.versionUrl,
        ORVA_TEST_DREAMINA_INSTALL_SCRIPT_URL: vendor.scriptUrl,
      },
    });
    driver = session.driver;
    await driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 30000);
  });

  after(async () => {
    await session?.stop();
    await xvfb?.stop();
    copy?.cleanup();
    await vendor?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  it('opens the Dreamina view from the cli tab and logs in with the device code', async () => {
    // The cover takes Enter once it listens; press again until the launcher shows.
    await waitFor(
      async () => {
        if ((await driver.findElements(By.css('.launcher'))).length) return true;
        await driver.actions().sendKeys(Key.ENTER).perform();
        await driver.sleep(800);
        return false;
      },
      15000,
      'the launcher',
    );
    await driver.findElement(By.css('.lv-settings')).click();
    await driver.wait(until.elementLocated(By.css('.st-modal')), 5000);
    await driver.findElement(By.css('#st-tab-cli')).click();
    await driver.wait(until.elementLocated(By.css('.cli-card[data-platform="jimeng"]')), 8000);
    assert.equal(await text('.cli-card[data-platform="jimeng"] .cli-card-foot'), '需上传站点 TS · 配置 →');
    await driver.sleep(600); // the settings centre fades in
    await shoot('cli-platforms.png');

    await driver.findElement(By.css('.cli-card[data-platform="jimeng"]')).click();
    await waitFor(async () => (await text('.cv-status')) === 'CLI 已安装 · 未登录', 10000, 'the logged-out status');
    await waitFor(async () => (await texts('.cv-actions button'))[0] === '检测', 10000, 'the end of the detection');
    assert.deepEqual(vendor.requests, ['GET /version.json']);
    assert.deepEqual(await texts('.cv-chip'), ['有新版1.0.0', '未登录']);
    assert.equal(await buttonNamed('更新到 1.0.0').isEnabled(), true);

    await buttonNamed('登录').click();
    await waitFor(async () => (await text('.cv-code-value')) === 'WDQX-7284', 8000, 'the user code');
    // The folded QR section, opened for the picture.
    await driver.executeScript("document.querySelector('.cv-qr').open = true");
    const qr = await driver.wait(until.elementLocated(By.css('.cv-qr img')), 5000);
    assert.match(await qr.getAttribute('src'), /^data:image\/png;base64,/);
    assert.match(await text('.cv-countdown'), /^· \d+s 后过期$/);
    await shoot('cli-dreamina-login.png');

    await waitFor(async () => (await text('.cv-notice')) === '登录成功：测试用户 · 积分 321', 15000, 'the login success');
    assert.equal(await text('.cv-status'), 'CLI 已登录');
    assert.deepEqual(await texts('.cv-chip'), ['积分321', '会员高级会员', '账号测试用户', '有新版1.0.0']);
    assert.equal(fs.readFileSync(opened, 'utf8').trim(), `${vendor.url}/device?code=WDQX-7284`);
    const checks = runs().filter((r) => r[0] === 'login' && r[1] === 'checklogin');
    assert.deepEqual(checks, [['login', 'checklogin', '--device_code=dev-e2e', '--poll=25']]);
    await driver.sleep(300);
    await shoot('cli-dreamina.png');
  });

  it('shows the LibTV account', async () => {
    await driver.findElement(By.css('[aria-label="返回 CLI 平台列表"]')).click();
    await driver.findElement(By.css('.cli-card[data-platform="libtv"]')).click();
    await waitFor(async () => (await text('.cv-status')) === 'CLI 已登录', 10000, 'the LibTV account');
    assert.deepEqual(await texts('.cv-chip'), ['会员专业版', '账号画布用户', 'IDacc-e2e']);
    const install = await buttonNamed('更新 CLI');
    assert.equal(await install.isEnabled(), false);
    await shoot('cli-libtv.png');
  });

  it('answers a picture of a user site through the Dreamina bridge', async () => {
    const source = fs.readFileSync(path.join(siteFixtures, 'dreamina.ts'), 'utf8');
    const result = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
      (async () => {
        const a = window.__orvaAutomation;
        const sites = a.store('apiSites');
        await sites.installSource('dreamina', arguments[0]);
        await sites.setEnabled('dreamina', true);
        return a.media.executeActiveImage({ imageConfig: { prompt: '雨夜的猫', aspectRatio: '1:1' }, modelRef: { siteId: 'dreamina', modelName: 'dreamina-4.0' } });
      })().then((list) => done({ list }), (e) => done({ failed: String((e && e.message) || e) }));`,
      source,
    );
    assert.equal(result.failed, undefined, result.failed);
    assert.equal(result.list.length, 1);
    assert.match(result.list[0], /^data:image\/png;base64,iVBORw0KGgo/);
    assert.equal(runs().filter((r) => r[0] === 'text2image').length, 1);
    // The installed site now counts as the user's.
    await driver.findElement(By.css('[aria-label="返回 CLI 平台列表"]')).click();
    await waitFor(async () => (await text('.cli-card[data-platform="jimeng"] .cli-card-foot')) === '站点已安装 · 配置 →', 5000, 'the site footer');
  });

  it('answers a LibTV video, and cancels the run of an aborted one', async () => {
    const source = fs.readFileSync(path.join(siteFixtures, 'libtv.ts'), 'utf8');
    const call = `
      const a = window.__orvaAutomation;
      window.__cliCall = (signal) => a.media.executeActiveVideo({
        videoConfig: { prompt: '海浪', duration: 5, resolution: '720p' },
        modelRef: { siteId: 'libtv', modelName: 'libtv-video' },
        signal,
      });`;
    const first = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
      ${call}
      (async () => {
        const sites = window.__orvaAutomation.store('apiSites');
        await sites.installSource('libtv', arguments[0]);
        await sites.setEnabled('libtv', true);
        return window.__cliCall();
      })().then((uri) => done({ uri }), (e) => done({ failed: String((e && e.message) || e) }));`,
      source,
    );
    assert.equal(first.failed, undefined, first.failed);
    assert.match(first.uri, /^data:video\/mp4;base64,/);

    await driver.executeScript(`
      window.__cliAbort = new AbortController();
      window.__cliSecond = window.__cliCall(window.__cliAbort.signal).then((uri) => ({ uri }), (e) => ({ failed: String((e && e.message) || e), name: e && e.name }));`);
    await waitFor(async () => runs().filter((r) => r[0] === 'node' && r[1] === 'create').length === 2, 10000, 'the second node run');
    const started = Date.now();
    const second = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__cliAbort.abort();
      window.__cliSecond.then(done);`);
    assert.ok(Date.now() - started < 15000, 'the hung run ended with the abort');
    assert.equal(second.uri, undefined);
    assert.match(second.failed, /已停止：用户中止/);
    // No poll of the cancelled node followed.
    assert.equal(runs().filter((r) => r[0] === 'node' && r[1] === 'node-2').length, 0);
  });
});
