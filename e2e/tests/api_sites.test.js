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
export async function imageRequest(req: { referenceList: string[] }) {
  return [await mergeImages(req.referenceList, '2mb')];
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
    const [merged] = await a.siteCall('goodsite', 'image', { referenceList: [png(40, 20, '#c0392b'), png(30, 10, '#2e86c1')] });
    const img = document.createElement('img');
    img.alt = '合并结果';
    img.style.cssText = 'display:block;margin:16px;width:400px;border:1px solid currentColor';
    await new Promise((resolve, reject) => { img.onload = resolve; img.onerror = reject; img.src = merged; });
    document.body.appendChild(img);
    return {
      sites: sites.sites.map((s) => ({ id: s.id, enabled: s.enabled })),
      errors: sites.errors.map((e) => ({ id: e.id, sourceKind: e.sourceKind, message: e.message })),
      type: merged.slice(0, merged.indexOf(';')),
      width: img.naturalWidth,
      height: img.naturalHeight,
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
    await session.driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 15000);
  });

  after(async () => {
    await session?.stop();
    await xvfb?.stop();
    copy?.cleanup();
  });

  it('lists the good site (off) and the preset, reports the bad files, and merges images on the canvas', async () => {
    const result = await session.driver.executeAsyncScript(PAGE_SCRIPT);
    assert.equal(result.failed, undefined, result.failed);
    assert.deepEqual(
      [...result.sites].sort((x, y) => x.id.localeCompare(y.id)),
      [
        { id: 'goodsite', enabled: false },
        { id: 'openai-compatible', enabled: false },
      ],
    );
    const errors = Object.fromEntries(result.errors.map((e) => [e.id, e]));
    assert.deepEqual(Object.keys(errors).sort(), ['needsfs', 'renamed']);
    assert.match(errors.needsfs.message, /^API site compilation failed \(forbidden_require@\d+:\d+\)\.$/);
    assert.equal(errors.renamed.message, '站点 vendor.id (another-id) 与存储 ID (renamed) 不一致。');
    // Height 20: the 30×10 image scales to 60 wide, so the row is 40 + 60.
    assert.deepEqual([result.type, result.width, result.height], ['data:image/jpeg', 100, 20]);

    const shots = path.join(buildDir, 'e2e-shots');
    fs.mkdirSync(shots, { recursive: true });
    fs.writeFileSync(path.join(shots, 'api-sites-registry.png'), await session.driver.takeScreenshot(), 'base64');
  });
});
