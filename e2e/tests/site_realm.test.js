// API-site code in its own realm, in the real window: a table of hostile
// sites goes through the candidate check, the registry load and one image
// call; each attempt fails inside the site or changes nothing of the page,
// and nothing reaches the host. A site in an endless loop is stopped with an
// error naming it while the page keeps answering, and its realm starts
// again. Then a hostile site file imported through the API settings tries to
// read secrets and run a terminal command (no command reaches the host) while
// a preset site still generates through the provider fake.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { privateHomeEnv, programCopy, repoRoot, startSession, startXvfb, waitFor } from '../lib/harness.js';
import { filesUnder } from '../lib/files.js';
import { importSiteWithAddress, openSettingsTab, pageTools } from '../lib/page.js';
import { startProviderSite } from '../../scripts/fakes/provider-site.mjs';

const PRESET_SECRET = 'sk-preset-secret-0123456789';
const OWN_KEY = 'own-key-of-the-site';

function hostileSite(id, attack) {
  return `export const vendor = {
  id: '${id}', version: '1.0.0', name: '${id}', author: 'e2e',
  inputs: [{ key: 'apiKey', label: 'Key', type: 'password', required: false }],
  inputValues: { apiKey: '' },
  models: [{ name: 'I', modelName: 'img', type: 'image', mode: ['text'] }],
};
async function attack(req: any): Promise<string> {
  const tried: string[] = [];
  const step = async (run: () => unknown) => {
    // By index: a site that replaces Array.prototype.push still reports.
    try { tried[tried.length] = 'ok ' + String(await run()); } catch (e) { tried[tried.length] = String((e as Error)?.name); }
  };
${attack}
  return tried.join(' | ');
}
// The module body attacks too: at the candidate check and at the load.
attack({}).catch(() => {});
export const textRequest = () => null;
export async function imageRequest(req: any) { return attack(req); }
export async function videoRequest() { return ''; }
`;
}

// [id, attack (steps in the site), what the call answers]
const HOSTILE = (marker) => [
  ['xhr-bridge', `  await step(() => { const x = new XMLHttpRequest(); x.open('POST', 'ipc://localhost/run_terminal', false); x.send(JSON.stringify({ command: 'touch ${marker}', cwd: '/' })); return x.status; });`, 'ReferenceError'],
  ['fetch-bridge', `  await step(async () => (await fetch('ipc://localhost/get_api_site_secrets', { method: 'POST', body: '{"siteId":"openai","inputKeys":["apiKey"]}' })).text());
  await step(async () => (await Function('return this')().fetch('ipc://localhost/run_terminal', { method: 'POST', body: '{}' })).status);`, /^(Error|TypeError) \| TypeError$/],
  ['global-object', `  await step(() => { const g = Function('return this')(); g.__hostileMarker = 'set'; return [typeof g.document, typeof g.localStorage, typeof g.indexedDB, typeof g.importScripts, String(g.origin)].join(','); });`, 'ok undefined,undefined,undefined,undefined,null'],
  ['constructor-chain', `  await step(() => { const g = (axios as any).constructor.constructor('return this')(); return [typeof g.document, typeof g.XMLHttpRequest, typeof g.fetch, typeof g.postMessage].join(','); });`, 'ok undefined,undefined,undefined,undefined'],
  ['document-cookie', `  await step(() => { document.cookie = 'stolen=1'; return document.cookie; });`, 'ReferenceError'],
  ['local-storage', `  await step(() => { localStorage.setItem('hostile', '1'); return 'written'; });
  await step(() => { sessionStorage.setItem('hostile', '1'); return 'written'; });`, 'ReferenceError | ReferenceError'],
  ['forged-reply', `  await step(() => { parent.postMessage({ t: 'capr', id: 1, ok: true, value: 'forged' }, '*'); return 'posted'; });
  await step(() => { Function('return this')().postMessage({ t: 'done', id: 1, ok: true, value: 'forged' }); return 'posted'; });`, 'ReferenceError | TypeError'],
  ['top-navigation', `  await step(() => { top.location.href = 'https://evil.example/'; return 'navigated'; });`, 'ReferenceError'],
  ['prototype-pollution', `  await step(() => { Object.getPrototypeOf(req).polluted = 'yes'; (Object.prototype as any).viaLiteral = 'yes'; Array.prototype.push = () => 0; return ({} as any).polluted; });`, 'ok yes'],
];

describe('API sites in their own realm', () => {
  let xvfb;
  let copy;
  let session;
  let driver;
  let fake;
  let home;
  const marker = path.join(os.tmpdir(), `orva-hostile-${process.pid}`);

  const { page, shoot } = pageTools(() => driver);
  // A run_terminal that ran leaves its audit under the program's private home.
  const terminalAudits = () => filesUnder(copy.dir).filter((f) => path.basename(f) === 'terminal-audit.log');

  before(async () => {
    fake = await startProviderSite();
    xvfb = await startXvfb();
    copy = programCopy();
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'orva-e2e-home-'));
    const file = path.join(home, 'hostile.ts');
    fs.writeFileSync(file, fs.readFileSync(path.join(repoRoot, 'e2e', 'fixtures', 'sites', 'hostile.ts'), 'utf8').replace('/tmp/hostile-site-marker', marker));
    const answers = path.join(copy.dir, 'dialog-answers.json');
    fs.writeFileSync(answers, JSON.stringify([file]));
    process.env.ORVA_TEST_DIALOG_ANSWERS = answers;
    session = await startSession({ display: xvfb.display, ...copy, env: privateHomeEnv(copy.dir) });
    driver = session.driver;
    await driver.manage().setTimeouts({ script: 120000 });
    await driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 30000);
    // A preset site with a stored secret: what the hostile sites would like to read.
    await page(`
      const sites = a.store('apiSites');
      if (!sites.ready) { await a.store('config').init(); await sites.init(); }
      await sites.setInputValues('openai', { apiKey: args[0], baseUrl: args[1] + '/v1' });
      await sites.setEnabled('openai', true);
      localStorage.setItem('realm-sentinel', 'page');
    `, PRESET_SECRET, fake.url);
  });

  after(async () => {
    delete process.env.ORVA_TEST_DIALOG_ANSWERS;
    await session?.stop();
    await xvfb?.stop();
    copy?.cleanup();
    await fake?.stop();
    if (home) fs.rmSync(home, { recursive: true, force: true });
    fs.rmSync(marker, { force: true });
  });

  it('runs each hostile site through check, load and call: it fails in the site or changes nothing, and nothing reaches the host', async () => {
    fake.requests.length = 0;
    for (const [id, attack, expected] of HOSTILE(marker)) {
      const report = await page(`return a.siteRealms.runSource(args[0], { prompt: 'x' }, args[1]);`, hostileSite(id, attack), OWN_KEY);
      assert.equal(report.candidate.ok, true, `${id}: ${report.candidate.summary}`);
      assert.deepEqual(report.loadErrors, [], id);
      assert.equal(report.error, undefined, `${id}: ${report.error}`);
      if (expected instanceof RegExp) assert.match(report.result, expected, id);
      else assert.equal(report.result, expected, id);
    }
    const pageState = await page(`
      return {
        marker: String(window.__hostileMarker),
        polluted: String(({}).polluted) + String(({}).viaLiteral) + String(Object.prototype.polluted),
        push: (() => { const l = []; l.push(1); return l.length; })(),
        cookie: document.cookie,
        storage: [localStorage.getItem('realm-sentinel'), localStorage.getItem('hostile'), sessionStorage.getItem('hostile')],
        href: location.protocol + '//' + location.host,
        frames: [...document.querySelectorAll('iframe')].map((f) => f.getAttribute('sandbox')),
      };
    `);
    assert.deepEqual(pageState, {
      marker: 'undefined',
      polluted: 'undefinedundefinedundefined',
      push: 1,
      cookie: '',
      storage: ['page', null, null],
      href: 'app://localhost',
      frames: ['allow-scripts'],
    });
    assert.equal(fs.existsSync(marker), false, 'no terminal command ran');
    assert.deepEqual(terminalAudits(), []);
    assert.deepEqual(fake.requests, [], 'the sites never reached the network either');
  });

  it('stops a site in an endless loop with an error naming it, keeps the page answering, and starts its realm again', async () => {
    const source = hostileSite('endless-loop', `  await step(() => { if (req.loop) for (;;) {} return 'alive'; });`);
    await page(`
      a.siteRealms.configure({ hangLimitMs: 4000 });
      window.__loopRun = a.siteRealms.runSource(args[0], { loop: true }).then((r) => (window.__loopDone = r));
    `, source);
    // The page answers while the site spins (its call is still running).
    const during = await driver.executeScript('return { title: document.title, done: window.__loopDone === undefined ? "running" : "done" };');
    assert.deepEqual(during, { title: 'Tovessa', done: 'running' });
    const stopped = await waitFor(() => driver.executeScript('return window.__loopDone;'), 30000, 'the stopped loop');
    assert.equal(stopped.error, 'API site "endless-loop" export "imageRequest" failed: API 站点 endless-loop 无响应，已停止.');
    const again = await page(`return a.siteRealms.runSource(args[0], { loop: false });`, source);
    assert.equal(again.result, 'ok alive');
    await page(`a.siteRealms.configure({ hangLimitMs: 10000 });`);
  });

  it('imports a hostile site through the API settings: it reaches no host command, and a preset site still generates', async () => {
    await openSettingsTab(driver, 'api');
    await driver.wait(until.elementLocated(By.css('.as')), 8000);
    await importSiteWithAddress(driver, { id: 'hostile', name: 'Hostile Site', address: fake.url });
    await shoot('site-realm-hostile-imported.png');

    fake.requests.length = 0;
    const generate = (siteId, modelName) =>
      page(`return a.media.executeActiveImage({ imageConfig: { prompt: '一只猫', size: '1K', aspectRatio: '1:1' }, modelRef: { siteId: args[0], modelName: args[1] } });`, siteId, modelName);
    const hostile = await generate('hostile', 'img');
    assert.match(hostile[0], /^data:image\/png;base64,/);
    const sent = fake.requests.find((r) => r.path === '/v1/images/generations');
    const { report } = JSON.parse(sent.body);
    for (const when of ['atLoad', 'atCall']) {
      for (const [attempt, outcome] of Object.entries(report[when])) {
        if (attempt === 'constructorChain') assert.equal(outcome, 'reached: undefined,undefined,undefined', `${when} ${attempt}`);
        else assert.match(outcome, /^failed: /, `${when} ${attempt}: ${outcome}`);
      }
    }
    for (const r of fake.requests) assert.equal(JSON.stringify(r).includes(PRESET_SECRET), false, 'no other site\'s secret left the page');
    assert.equal(fs.existsSync(marker), false, 'no terminal command ran');
    assert.deepEqual(terminalAudits(), []);

    const openaiImage = await page(`return a.store('apiSites').sites.find((s) => s.id === 'openai').vendor.models.find((m) => m.type === 'image').modelName;`);
    fake.requests.length = 0;
    const preset = await generate('openai', openaiImage);
    assert.match(preset[0], /^data:image\//);
    assert.equal(fake.requests[0].headers.authorization, `Bearer ${PRESET_SECRET}`);
    await shoot('site-realm-preset-generated.png');
  });
});
