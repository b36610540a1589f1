// API sites in the real window: stored site files are checked, compiled
// (the page's content security policy must allow compiling them) and listed
// with their load errors, and a site's image tools run on the page's canvas.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { buildDir, programCopy, startSession, startXvfb } from '../lib/harness.js';

function site(id, body = '') {
  return `export const vendor = {
  id: '${id}', version: '1.0.0', name: '拼图站点', author: 'e2e',
  inputs: [{ key: 'apiKey', label: '密钥', type: 'password', required: true }],
  inputValues: { apiKey: '' },
  models: [{ name: '拼图', modelName: 'merge', type: 'image', mode: ['multiReference'] }],
};
${body}
export const textRequest = () => null;
export async function imageRequest(req: { op?: string; referenceList: string[]; max?: number; size?: string }) {
  const [first] = req.referenceList;
  if (req.op === 'zip') return [await zipImage(first, req.max ?? 0)];
  if (req.op === 'resize') return [await zipImageResolution(first, 17, 9)];
  return [await mergeImages(req.referenceList, req.size ?? '2mb')];
}
export async function videoRequest() { return ''; }
`;
}

// Runs in the page: loads the registry (unless the shell already did), merges
// two PNGs through the good site, and shows the result for the screenshot.
const PAGE_SCRIPT = `
  const done = arguments[arguments.length - 1];
  (async () => {
    const a = window.__orvaAutomation;
    const sites = a.store('apiSites');
    if (!sites.ready) {
      await a.store('config').init();
      await sites.init();
    }
    const png = (w, h, color) => {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const g = c.getContext('2d');
      g.fillStyle = color;
      g.fillRect(0, 0, w, h);
      return c.toDataURL('image/png');
    };
    // A noisy image, so that the JPEG quality changes the size.
    const noise = (() => {
      const c = document.createElement('canvas');
      c.width = 160;
      c.height = 120;
      const g = c.getContext('2d');
      const data = g.createImageData(160, 120);
      for (let i = 0; i < data.data.length; i++) data.data[i] = (i * 7919) % 251;
      g.putImageData(data, 0, 0);
      return c.toDataURL('image/png');
    })();
    const call = async (request) => (await a.siteCall('goodsite', 'image', request))[0];
    const size = (uri) => new Promise((resolve, reject) => {
      const i = new Image();
      i.onload = () => resolve([i.naturalWidth, i.naturalHeight]);
      i.onerror = reject;
      i.src = uri;
    });
    const merged = await call({ referenceList: [png(40, 20, '#c0392b'), png(30, 10, '#2e86c1')] });
    const zippedSmall = await call({ op: 'zip', referenceList: [noise], max: 1 });
    const zippedLarge = await call({ op: 'zip', referenceList: [noise], max: 10 * 1024 * 1024 });
    const resized = await call({ op: 'resize', referenceList: [noise] });
    const tooSmall = await call({ referenceList: [noise], size: '1b' }).then(() => 'merged', (e) => e.message);
    const img = document.createElement('img');
    img.alt = '合并结果';
    img.style.cssText = 'display:block;margin:16px;width:400px;border:1px solid currentColor';
    await new Promise((resolve, reject) => { img.onload = resolve; img.onerror = reject; img.src = merged; });
    document.body.appendChild(img);
    return {
      sites: sites.sites.map((s) => ({ id: s.id, enabled: s.enabled })),
      errors: sites.errors.map((e) => ({ id: e.id, sourceKind: e.sourceKind, message: e.message })),
      types: [merged, zippedSmall, zippedLarge, resized].map((u) => u.slice(0, u.indexOf(';'))),
      merged: await size(merged),
      zipped: [await size(zippedSmall), zippedSmall.length < zippedLarge.length],
      resized: await size(resized),
      tooSmall,
    };
  })().then(done, (e) => done({ failed: String((e && e.stack) || e) }));
`;

describe('API sites in the window', () => {
  let xvfb;
  let copy;
  let session;

  before(async () => {
    xvfb = await startXvfb();
    copy = programCopy();
    const dir = path.join(copy.dir, 'UserData', 'api-sites');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'goodsite.ts'), site('goodsite'));
    fs.writeFileSync(path.join(dir, 'needsfs.ts'), site('needsfs', "const fsModule = require('fs');"));
    fs.writeFileSync(path.join(dir, 'renamed.ts'), site('another-id'));
    session = await startSession({ display: xvfb.display, ...copy });
    await session.driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 30000);
  });

  after(async () => {
    await session?.stop();
    await xvfb?.stop();
    copy?.cleanup();
  });

  it('lists the good site (off) and the preset, reports the bad files, and runs the image tools on the canvas', async () => {
    const result = await session.driver.executeAsyncScript(PAGE_SCRIPT);
    assert.equal(result.failed, undefined, result.failed);
    assert.deepEqual(
      [...result.sites].sort((x, y) => x.id.localeCompare(y.id)),
      // The user's good site and the shipped presets; only the default media site starts on.
      [
        { id: 'deepseek', enabled: false },
        { id: 'goodsite', enabled: false },
        { id: 'oiovideo', enabled: true },
        { id: 'openai', enabled: false },
        { id: 'openai-compatible', enabled: false },
      ],
    );
    const errors = Object.fromEntries(result.errors.map((e) => [e.id, e]));
    assert.deepEqual(Object.keys(errors).sort(), ['needsfs', 'renamed']);
    assert.match(errors.needsfs.message, /^API site compilation failed \(forbidden_require@\d+:\d+\)\.$/);
    assert.equal(errors.renamed.message, '站点 vendor.id (another-id) 与存储 ID (renamed) 不一致。');
    assert.deepEqual(result.types, Array(4).fill('data:image/jpeg'));
    // Height 20: the 30×10 image scales to 60 wide, so the row is 40 + 60.
    assert.deepEqual(result.merged, [100, 20]);
    // A limit no encoding meets still answers the last (smallest) encoding.
    assert.deepEqual(result.zipped, [[160, 120], true]);
    assert.deepEqual(result.resized, [17, 9]);
    assert.equal(result.tooSmall, 'API site "goodsite" export "imageRequest" failed: 合并参考图无法压缩到 1b 以内，请减少参考图数量或降低原图尺寸。.');

    const shots = path.join(buildDir, 'e2e-shots');
    fs.mkdirSync(shots, { recursive: true });
    fs.writeFileSync(path.join(shots, 'api-sites-registry.png'), await session.driver.takeScreenshot(), 'base64');
  });
});
