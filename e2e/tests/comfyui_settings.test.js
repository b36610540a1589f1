// The ComfyUI tab of the settings centre in the real window, against the
// loopback fakes of ComfyUI and of the cloud-GPU service (with its image's
// panel): a local server is added and tested, the developer token is bound,
// a stopped machine is started, and a built-in workflow job claims a cloud
// machine and runs through its panel.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { By, Key, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, repoRoot, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';

const TOKEN = 'fake-dev-token-0001';

function startFake(script, args) {
  const child = spawn(process.execPath, [path.join(repoRoot, 'scripts/fakes', script), ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve) => {
    createInterface({ input: child.stdout }).once('line', (line) => resolve({ child, ports: line.trim().split(/\s+/).map(Number) }));
  });
}

async function cloudLog(port) {
  const res = await fetch(`http://127.0.0.1:${port}/__fake/log`);
  return res.json();
}

describe('the ComfyUI and cloud-GPU settings', () => {
  let main;
  let comfy;
  let cloud;
  let driver;

  const { css, texts, buttonNamed, shoot } = pageTools(() => driver);
  const toast = (text) => waitFor(async () => (await texts('.toast-msg')).includes(text), 10000, `the toast ${text}`);

  before(async () => {
    comfy = await startFake('fake-comfyui.mjs', ['--models', 'checkpoints=a.safetensors']);
    cloud = await startFake('fake-cloud-gpu.mjs', ['--comfy', `http://127.0.0.1:${comfy.ports[0]}`, '--panel']);
    const base = `http://127.0.0.1:${cloud.ports[0]}`;
    main = await openMainWindow('orva-cloud-gpu-', {
      env: (copy) => ({
        ...privateHomeEnv(copy.dir),
        ORVA_TEST_CLOUD_GPU_API_BASE: base,
        ORVA_TEST_CLOUD_GPU_MARKET_BASE: base,
        ORVA_TEST_CLOUD_GPU_WEB_BASE: base,
        ORVA_TEST_CLOUD_GPU_MARKET_WEB_BASE: base,
      }),
    });
    driver = main.driver;
  });

  after(async () => {
    await main?.close();
    comfy?.child.kill('SIGTERM');
    cloud?.child.kill('SIGTERM');
  });

  it('adds a local server, binds the token, starts a machine and runs a job through the panel', async () => {
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(until.elementLocated(By.css('.launcher')), 5000);
    await css('.lv-settings').click();
    await driver.wait(until.elementLocated(By.css('.st-modal')), 5000);
    await css('#st-tab-comfyui').click();
    await driver.wait(until.elementLocated(By.css('.cs')), 8000);
    await driver.wait(until.elementLocated(By.css('input[placeholder="粘贴 Token"]')), 8000);

    // A local server: the proposed address replaced by the fake's, Enter saves.
    await buttonNamed('添加').click();
    const address = await driver.wait(until.elementLocated(By.css('.ci-form input[placeholder="http://127.0.0.1:8188"]')), 5000);
    assert.equal(await address.getAttribute('value'), 'http://127.0.0.1:8188');
    await address.clear();
    await address.sendKeys(`http://127.0.0.1:${comfy.ports[0]}`);
    await buttonNamed('保存并测试').click();
    await toast('已保存，正在测试连接');
    await waitFor(async () => (await texts('.ci-row .ci-state'))[0] === '已连接', 10000, 'the server connected');
    assert.deepEqual(await texts('.ci-row .ci-name'), ['ComfyUI-1']);

    // The token: a password field, bound with Enter.
    const field = css('input[placeholder="粘贴 Token"]');
    assert.equal(await field.getAttribute('type'), 'password');
    await field.sendKeys(TOKEN);
    await shoot('comfyui-settings-bind.png');
    await field.sendKeys(Key.ENTER);
    await toast('已绑定，2 台实例');
    await driver.wait(until.elementLocated(By.css('[data-machine="fake-m-stopped"]')), 5000);
    assert.equal((await texts('[data-machine]')).length, 2);
    assert.match((await texts('.ad-available'))[0], /^可用额度¥17\.34$/);
    assert.equal((await texts('.cs-hint'))[0], 'fake••••0001');
    assert.equal(await driver.executeScript('return document.body.innerText.includes(arguments[0])', TOKEN), false);
    await buttonNamed('设置').click();
    await driver.wait(until.elementLocated(By.css('.ad-hosting')), 5000);

    await buttonNamed('开机', `//*[@data-machine="fake-m-stopped"]`).click();
    await toast('已开机');
    const powerOn = (await cloudLog(cloud.ports[0])).filter((e) => e.path.endsWith('/power_on'));
    assert.equal(powerOn.length, 1);
    assert.equal(powerOn[0].headers.authorization, TOKEN);
    assert.deepEqual(JSON.parse(powerOn[0].body), { instance_uuid: 'fake-m-stopped', payload: 'gpu', gpu_spec_uuid: '5090-p' });
    await waitFor(async () => (await texts('.ad-count'))[0] === '运行中 2/2', 5000, 'both machines running');

    await shoot('comfyui-settings.png');

    // A built-in workflow job takes a cloud machine and runs through its panel.
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__orvaAutomation.media.executeActiveVideo({
        modelRef: { siteId: '_comfyui', modelName: 'u17-omni-ref' },
        videoConfig: { prompt: '云卡上的一段测试', duration: 5, resolution: '768p', aspectRatio: '9:16' },
      }).then((uri) => done({ uri: uri.slice(0, 30) }), (e) => done({ error: String(e && e.message ? e.message : e) }));
    `);
    assert.equal(result.error, undefined);
    assert.equal(result.uri, 'data:video/mp4;base64,AAAAGGZ0');
    const panel = (await cloudLog(cloud.ports[0])).filter((e) => e.port === 'panel');
    const prompt = panel.find((e) => e.path === '/api/comfy/proxy/prompt');
    assert.ok(prompt, 'the panel got the prompt');
    assert.equal(JSON.parse(prompt.body).prompt['7'].inputs.value, '云卡上的一段测试');
    assert.ok(panel.some((e) => e.path === '/api/comfy/proxy/free'));
    assert.equal(panel.some((e) => 'authorization' in e.headers), false);
  });
});
