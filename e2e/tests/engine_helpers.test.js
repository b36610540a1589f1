// Page helpers that lean on the web engine, checked in the real window (one
// window for the file), where Node's stand-ins prove nothing: a form holding
// a file sent byte for byte through the page's plug-in fetch and its gated
// fetch; our multipart bytes read back by the engine's own form parser; a
// storyboard workbook read by the import dialog's worker after the file
// dialog; the grep worker ending a runaway pattern while the next file still
// matches. Screenshot: build/e2e-shots/engine-workbook-import.png.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { By, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, repoRoot, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';
import { openWorkFromLauncher } from '../lib/works.js';
import { startProviderSite } from '../../scripts/fakes/provider-site.mjs';

// The page's own SheetJS build makes the workbook fixture.
const xlsx = createRequire(path.join(repoRoot, 'web', 'package.json'))('@e965/xlsx');

const ALL_BYTES = Buffer.from(Array.from({ length: 256 }, (_, i) => i));

describe('engine-dependent page helpers in the window', () => {
  let fake;
  let main;
  let driver;

  const { css, texts, page, shoot } = pageTools(() => driver, { settleMs: 600 });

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
      form.append('a"b', '值');
      form.append('file', new File([bytes], '图.png', { type: 'image/png' }));
      form.append('raw', new Blob([bytes.subarray(0, 3)]));
      const encoded = await a.engine.encodeFormData(form);
      const parsed = await new Response(encoded.body, { headers: { 'content-type': encoded.contentType } }).formData();
      const file = parsed.get('file');
      const raw = parsed.get('raw');
      const same = (x, y) => x.length === y.length && x.every((v, i) => v === y[i]);
      return {
        keys: [...parsed.keys()],
        text: parsed.get('a%22b'),
        file: [file.name, file.type, same(new Uint8Array(await file.arrayBuffer()), bytes)],
        raw: [raw.name, same(new Uint8Array(await raw.arrayBuffer()), bytes.subarray(0, 3))],
      };
    `);
    assert.deepEqual(back, { keys: ['a%22b', 'file', 'raw'], text: '值', file: ['图.png', 'image/png', true], raw: ['blob', true] });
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
  });

  it('ends a runaway pattern in the grep worker and still matches the next file', async () => {
    const result = await page(`
      const matcher = new a.engine.GrepMatcher('^(a+)+$', '');
      try {
        return await matcher.matchMany(['a'.repeat(40) + 'b', 'x\\naaa'], 10);
      } finally {
        matcher.close();
      }
    `);
    assert.deepEqual(result, ['overrun', [{ line: 2, text: 'aaa' }]]);
  });
});
