// Page helpers that lean on the web engine, checked in the real window (one
// window for the file), where Node's stand-ins prove nothing: a form holding
// a file sent byte for byte through the page's plug-in fetch and its gated
// fetch; our multipart bytes read back by the engine's own form parser; a
// storyboard workbook read by the import dialog's worker after the file
// dialog and imported; the video references' clipboard paste (the engine's
// clipboard read); a shotboard drawn from a card's picture (image bitmaps on a
// canvas); the grep worker ending a file that overruns its budget while the
// next file still matches. Screenshots: build/e2e-shots/engine-*.png.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { By, until } from 'selenium-webdriver';
import { ownClipboard } from '../lib/clipboard.js';
import { openMainWindow, privateHomeEnv, repoRoot, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';
import { rgbPng } from '../lib/png.js';
import { openWorkFromLauncher } from '../lib/works.js';
import { startProviderSite } from '../../scripts/fakes/provider-site.mjs';

// The page's own SheetJS build makes the workbook fixture.
const xlsx = createRequire(path.join(repoRoot, 'web', 'package.json'))('@e965/xlsx');

const ALL_BYTES = Buffer.from(Array.from({ length: 256 }, (_, i) => i));

describe('engine-dependent page helpers in the window', () => {
  let fake;
  let main;
  let driver;

  const { css, texts, page, call, shoot } = pageTools(() => driver, { settleMs: 600 });
  let workDir;
  const readWork = () => JSON.parse(fs.readFileSync(path.join(workDir, 'project.json'), 'utf8'));

  before(async () => {
    fake = await startProviderSite();
    main = await openMainWindow('orva-engine-', {
      env: (copy) => {
        const book = xlsx.utils.book_new();
        xlsx.utils.book_append_sheet(book, xlsx.utils.aoa_to_sheet([['镜号', '视频提示词', '台词', '时长'], [1, '雨夜长街', '别走', 5], [2, '渡口薄雾', '', '1:05']]), '第1集');
        const file = path.join(copy.dir, '分镜表.xlsx');
        fs.writeFileSync(file, xlsx.write(book, { type: 'buffer', bookType: 'xlsx' }));
        const answers = path.join(copy.dir, 'dialog-answers.json');
        fs.writeFileSync(answers, JSON.stringify([file]));
        return { ...privateHomeEnv(copy.dir), ORVA_TEST_DIALOG_ANSWERS: answers };
      },
    });
    ({ driver } = main);
  });

  after(async () => {
    await main?.close();
    await fake?.stop();
  });

  it('sends a form holding a file byte for byte through the plug-in fetch and the gated fetch', async () => {
    fake.requests.length = 0;
    const statuses = await page(
      `
      const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
      const form = () => {
        const f = new FormData();
        f.append('prompt', '雨夜\\n长街');
        f.append('image[]', new File([bytes], '参考 1.png', { type: 'image/png' }));
        return f;
      };
      const url = args[0] + '/v1/images/edits';
      const plugin = await a.engine.apiFetch(url, { method: 'POST', body: form() });
      const gated = await a.apiFetchGated(url, { method: 'POST', body: form() });
      return [plugin.status, gated.status];
      `,
      fake.url,
    );
    assert.deepEqual(statuses, [200, 200], fake.requests.map((r) => r.multipartError).join(', '));
    assert.equal(fake.requests.length, 2);
    for (const r of fake.requests) {
      assert.deepEqual(r.parts, [
        { name: 'prompt', value: '雨夜\r\n长街' },
        { name: 'image[]', filename: '参考 1.png', contentType: 'image/png', base64: ALL_BYTES.toString('base64') },
      ]);
    }
  });

  it("reads our multipart bytes back with the engine's own form parser", async () => {
    const back = await page(`
      const bytes = Uint8Array.from({ length: 256 }, (_, i) => 255 - i);
      const form = new FormData();
      // ASCII names: this engine's own parser does not take a part whose file name is not ASCII (the fake reads UTF-8 names above).
      form.append('note', '雨夜\\n长街');
      form.append('file', new File([bytes], 'ref 1.png', { type: 'image/png' }));
      form.append('raw', new Blob([bytes.subarray(0, 3)]));
      const encoded = await a.engine.encodeFormData(form);
      try {
        const parsed = await new Response(encoded.body, { headers: { 'content-type': encoded.contentType } }).formData();
        const same = (x, y) => x.length === y.length && x.every((v, i) => v === y[i]);
        const file = parsed.get('file');
        const raw = parsed.get('raw');
        return {
          keys: [...parsed.keys()],
          text: parsed.get('note'),
          file: [file.name, file.type, same(new Uint8Array(await file.arrayBuffer()), bytes)],
          raw: [raw.name, same(new Uint8Array(await raw.arrayBuffer()), bytes.subarray(0, 3))],
        };
      } catch (e) {
        return { refused: String(e) };
      }
    `);
    assert.deepEqual(back, { keys: ['note', 'file', 'raw'], text: '雨夜\r\n长街', file: ['ref 1.png', 'image/png', true], raw: ['blob', true] });
  });

  it("reads a storyboard workbook in the import dialog's worker", async () => {
    await page(`await a.projects.create('表格导入'); await a.projects.persist();`);
    await openWorkFromLauncher(driver, '表格导入');
    await css('.ws-import').click();
    await driver.wait(until.elementLocated(By.css('.si-grid')), 5000);
    await driver.findElement(By.xpath("//div[contains(@class,'si-drop')]//button[normalize-space(.)='选择']")).click();
    await waitFor(async () => (await texts('.si-badge')).includes('2 镜'), 10000, 'the proof of the workbook');
    assert.deepEqual(await texts('.si-chip-name'), ['分镜表.xlsx']);
    assert.deepEqual(await texts('.si-table td.d'), ['5秒', '65秒']);
    assert.deepEqual(await texts('.si-table td.w'), ['台词已写入视频提示词末尾（台词：…），也存入声音建议', '']);
    await shoot('engine-workbook-import.png');
    await css('.si-import').click();
    workDir = (await call('ws_default_root', { name: '表格导入', customRoot: '', create: false, line: 'palvo' })).ok;
    const shots = await waitFor(() => (fs.existsSync(path.join(workDir, 'project.json')) && readWork().shots.length === 2 ? readWork().shots : null), 8000, 'the imported shots');
    assert.deepEqual(shots.map((x) => [x.epIndex, x.content, x.duration]), [[1, '雨夜长街\n台词：别走', '5秒'], [2, '渡口薄雾', '65秒']]);
  });

  it("pastes the system clipboard's picture into the shot's video references", async () => {
    const png = path.join(main.copy.dir, 'clip.png');
    fs.writeFileSync(png, rgbPng(64, 48, (x, y) => [30 + x, 160, 90 + y]));
    const release = await ownClipboard(main.display, 'image/png', png);
    try {
      await driver.wait(until.elementLocated(By.css('.ws-shot .wsp-video .vrr-paste')), 5000);
      await driver.executeScript("document.querySelector('.ws-shot .wsp-video .vrr').scrollIntoView({ block: 'center' });");
      await css('.ws-shot .wsp-video .vrr-paste').click();
      await waitFor(async () => (await texts('.wsp-video .vrr-chip[data-origin="upload-image"] .vrr-kind')).join() === '图1', 8000, 'the pasted picture as a reference');
    } finally {
      release();
    }
    const keys = await waitFor(() => readWork().shots.find((x) => x.epIndex === 1).videoRefKeys?.length ? readWork().shots.find((x) => x.epIndex === 1).videoRefKeys : null, 5000, 'the reference in project.json');
    assert.ok(fs.readFileSync(path.join(workDir, 'assets', keys[0])).equals(fs.readFileSync(png)), 'the pasted bytes are stored as they were');
    await shoot('engine-clipboard-reference.png');
  });

  it("draws the shot's board from a card's picture with the 拼接 button", async () => {
    const picture = rgbPng(90, 120, (x, y) => [200, 80 + (x % 40), 60 + (y % 50)]);
    const key = '资产/角色/青石_1.png';
    fs.mkdirSync(path.dirname(path.join(workDir, 'assets', key)), { recursive: true });
    fs.writeFileSync(path.join(workDir, 'assets', key), picture);
    await page(`
      const p = a.projects.current;
      p.assets.push({ id: 'qs', type: 'character', name: '青石', role: '', gender: '', voiceProfile: '', imagePrompt: '', imageKey: args[0], imageKeys: [args[0]], refKey: '', status: 'done', err: '', createdAt: Date.now() });
      p.shots.find((x) => x.epIndex === 1).content = '@青石 站在门口';
      await a.projects.persist();
    `, key);
    const compose = await driver.wait(until.elementLocated(By.css('.ws-shot .wsp-compose')), 5000);
    await waitFor(() => compose.isEnabled(), 5000, 'the 拼接 button');
    await compose.click();
    const board = await waitFor(() => readWork().shots.find((x) => x.epIndex === 1).gridKey || null, 15000, 'the board as the shot image');
    const bytes = fs.readFileSync(path.join(workDir, 'assets', board));
    assert.equal(bytes.subarray(1, 4).toString('ascii'), 'PNG');
    assert.ok(bytes.readUInt32BE(16) > 90 && bytes.readUInt32BE(20) > 0, 'a board larger than the card picture');
    await shoot('engine-compose.png');
  });

  it('ends a file that overruns its time budget in the grep worker and still matches the next file', async () => {
    // Five million lines cannot be searched within 20 ms: the worker is ended and a fresh one takes the next file.
    const result = await page(`
      const matcher = new a.engine.GrepMatcher('^aaa$', '', 20);
      try {
        return await matcher.matchMany(['a\\n'.repeat(5_000_000), 'x\\naaa'], 10);
      } finally {
        matcher.close();
      }
    `);
    assert.deepEqual(result, ['overrun', [{ line: 2, text: 'aaa' }]]);
  });
});
