// Figures of the API sites in the real window (printed, never asserted):
//   - the settings centre's API tab with 60 user sites of 20 models each,
//     from the tab's click to the drawn cards, the site store being ready;
//   - a 5 MB image answer of the provider fake reaching the caller of media
//     generation as a data URI (as base64 in the JSON answer, and as a URL
//     the site downloads).
//   node bench/api_sites_bench.js   (ORVA_BUILD_DIR selects the build)
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { programCopy, repoRoot, startSession, startXvfb } from '../lib/harness.js';
import { startProviderSite } from '../../scripts/fakes/provider-site.mjs';

const GOALS = { render: 120, image: 400 };
const RUNS = 7;
const SITES = 60;

function site(n) {
  const id = `bench-${String(n).padStart(2, '0')}`;
  const models = Array.from({ length: 20 }, (_, i) =>
    i % 2
      ? `{ name: '图 ${i}', modelName: 'img-${i}', type: 'image', mode: ['text', 'singleImage'], sizes: ['1K', '2K'] }`
      : `{ name: '视 ${i}', modelName: 'vid-${i}', type: 'video', mode: ['text'], audio: 'optional', durationResolutionMap: [{ duration: [5, 10], resolution: ['720p', '1080p'] }] }`,
  ).join(',\n    ');
  return `export const vendor = {
  id: '${id}', version: '1.0.0', name: '基准站点 ${SITES - n}', author: 'bench',
  inputs: [{ key: 'apiKey', label: 'API Key', type: 'password', required: true }],
  inputValues: { apiKey: '' },
  models: [
    ${models}
  ],
};
export const textRequest = () => null;
export const imageRequest = async () => [];
export const videoRequest = async () => '';
`;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const line = (what, ms, goal) => console.log(`${what}: median ${ms.toFixed(1)} ms (goal < ${goal} ms) ${ms < goal ? 'ok' : 'OVER'}`);

const fake = await startProviderSite();
const xvfb = await startXvfb();
const copy = programCopy('orva-bench-');
let session;
try {
  const dir = path.join(copy.dir, 'UserData', 'api-sites');
  fs.mkdirSync(dir, { recursive: true });
  for (let n = 0; n < SITES; n++) fs.writeFileSync(path.join(dir, `bench-${String(n).padStart(2, '0')}.ts`), site(n));
  fs.copyFileSync(path.join(repoRoot, 'e2e/fixtures/sites/fakeimg.ts'), path.join(dir, 'fakeimg.ts'));
  session = await startSession({ display: xvfb.display, ...copy });
  const { driver } = session;
  await driver.manage().setTimeouts({ script: 120000 });
  await driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 30000);

  // The store ready first, and the image site switched on with the fake's address.
  const setup = await driver.executeAsyncScript(
    `
    const done = arguments[arguments.length - 1];
    const a = window.__orvaAutomation;
    (async () => {
      const sites = a.store('apiSites');
      if (!sites.ready) { await a.store('config').init(); await sites.init(); }
      await sites.setEnabled('fakeimg', true);
      await sites.setInputValues('fakeimg', { baseUrl: arguments[0] });
      return sites.sites.length;
    })().then((count) => done({ count }), (e) => done({ failed: String(e && e.message || e) }));`,
    fake.url,
  );
  if (setup.failed) throw new Error(setup.failed);

  await driver.actions().sendKeys(Key.ENTER).perform();
  await driver.wait(until.elementLocated(By.css('.launcher')), 5000);
  await driver.findElement(By.css('.lv-settings')).click();
  await driver.wait(until.elementLocated(By.css('.st-modal')), 5000);
  // Per run: the cards in the document (the view's render), the next frame
  // drawn after them, and the same for the plain base tab as the window's own
  // cost of drawing the dialog.
  const render = await driver.executeAsyncScript(
    `
    const done = arguments[arguments.length - 1];
    const [runs, want] = [arguments[0], arguments[1]];
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const open = async (tab, ready) => {
      const t = performance.now();
      document.getElementById('st-tab-' + tab).click();
      while (!ready()) await new Promise((res) => setTimeout(res, 0));
      const dom = performance.now() - t;
      await frame();
      return [dom, performance.now() - t];
    };
    (async () => {
      const api = [], base = [];
      for (let r = 0; r <= runs; r++) {
        document.getElementById('st-tab-cli').click();
        await frame();
        await frame();
        api.push(await open('api', () => document.querySelectorAll('.as [data-site-id]').length >= want));
        await frame();
        base.push(await open('base', () => !document.querySelector('.as')));
        await frame();
      }
      return { api, base };
    })().then(done, (e) => done({ failed: String(e && e.message || e) }));`,
    RUNS,
    SITES,
  );
  if (render.failed) throw new Error(render.failed);

  const image = {};
  for (const as of ['b64', 'url']) {
    fake.setScenario({ imageAs: as, imageBytes: 5 * 1024 * 1024 });
    const got = await driver.executeAsyncScript(
      `
      const done = arguments[arguments.length - 1];
      const runs = arguments[0];
      (async () => {
        const times = [];
        let length = 0;
        for (let r = 0; r < runs; r++) {
          const t = performance.now();
          const [uri] = await window.__orvaAutomation.media.executeActiveImage({
            imageConfig: { prompt: '基准', size: '2K', aspectRatio: '9:16' },
            modelRef: { siteId: 'fakeimg', modelName: 'img' },
          });
          times.push(performance.now() - t);
          if (!uri.startsWith('data:image/png;base64,')) throw new Error('not a PNG data URI');
          length = uri.length;
        }
        return { times, length };
      })().then(done, (e) => done({ failed: String(e && e.message || e) }));`,
      RUNS,
    );
    if (got.failed) throw new Error(got.failed);
    image[as] = got;
  }

  const [first, ...rest] = render.api;
  console.log(`(${setup.count} sites in the store, ${SITES} of them with 20 models)`);
  line('API tab: cards in the document after the click, first time (loads the view)', first[0], GOALS.render);
  line('API tab: cards in the document after the click, again', median(rest.map((x) => x[0])), GOALS.render);
  line('API tab: next frame drawn after the click, again', median(rest.map((x) => x[1])), GOALS.render);
  console.log(`  for comparison, the base tab: document ${median(render.base.map((x) => x[0])).toFixed(1)} ms, frame ${median(render.base.map((x) => x[1])).toFixed(1)} ms`);
  line(`5 MB image as base64 in the answer → data URI (${(image.b64.length / 1048576).toFixed(1)} MiB text)`, median(image.b64.times), GOALS.image);
  line('5 MB image as a URL the site downloads → data URI', median(image.url.times), GOALS.image);
} finally {
  await session?.stop();
  await xvfb.stop();
  copy.cleanup();
  await fake.stop();
}
