// The software HEVC layer in the real window, one window for the file: the
// program runs with GStreamer's H.265 decoders ranked out, the way a machine
// without them is, so the web view refuses the shot's HEVC clip as
// unsupported (MediaError 4, no metadata). The workspace preview's canvas
// then shows the clip's picture decoded by the page's own worker. Skipped
// where that optional worker was not built (scripts/build-hevc-worker).
// Screenshot: build/e2e-shots/hevc-fallback.png.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, repoRoot, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';
import { PAGE_SHOT_RECORD, openWorkFromLauncher, worksRootOf } from '../lib/works.js';
import { testClip } from '../../scripts/fakes/provider-site.mjs';

const WORK = '软解测试';
const assets = path.join(repoRoot, 'web', 'dist', 'assets');
const workerBuilt = fs.existsSync(assets) && fs.readdirSync(assets).some((f) => f.startsWith('libde265-worker'));
// Every H.265 decoder element GStreamer may pick on Debian, ranked out.
const NO_H265 = ['avdec_h265', 'libde265dec', 'vah265dec', 'vaapih265dec', 'v4l2slh265dec', 'nvh265dec'].map((e) => `${e}:0`).join(',');

describe('HEVC software layer', { skip: workerBuilt ? false : 'the HEVC worker is not built' }, () => {
  let main;
  let driver;
  let works;

  const { page, shoot } = pageTools(() => driver);
  const workDir = () => path.join(works, '.palvo', WORK);

  before(async () => {
    main = await openMainWindow('orva-hevc-', { env: (copy) => ({ ...privateHomeEnv(copy.dir), GST_PLUGIN_FEATURE_RANK: NO_H265 }) });
    ({ driver } = main);
    await page(`
      await a.store('config').init();
      await a.projects.create(args[0]);
      ${PAGE_SHOT_RECORD}
      a.projects.current.shots.push(shotRecord({ id: 's1', index: 1, epIndex: 1, duration: '1s', videoKey: '第1集/视频/镜001_1.mp4', status: 'done' }));
      await a.projects.persist();
    `, WORK);
    works = await worksRootOf(page, WORK);
    const videos = path.join(workDir(), 'assets', '第1集', '视频');
    fs.mkdirSync(videos, { recursive: true });
    fs.writeFileSync(path.join(videos, '镜001_1.mp4'), testClip('hevc'));
  });

  after(async () => {
    await main?.close();
  });

  it('paints the HEVC picture the web view refused on the preview canvas', async () => {
    await openWorkFromLauncher(driver, WORK);
    await driver.wait(until.elementLocated(By.css('.ws-right video.wsv-video')), 8000);

    const state = () =>
      driver.executeScript(`
        const v = document.querySelector('.ws-right video.wsv-video');
        const c = document.querySelector('.ws-right canvas.ws-hevc');
        if (!v || !c) return null;
        let lit = 0;
        if (c.width > 0 && c.height > 0) {
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 60) lit++;
        }
        return { error: v.error && v.error.code, width: v.videoWidth, canvas: getComputedStyle(c).display, size: c.width + 'x' + c.height, lit };`);
    const shown = await waitFor(async () => {
      const s = await state();
      return s && s.canvas !== 'none' && s.lit > 0 ? s : null;
    }, 20000, 'the decoded picture on the canvas').catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await state())}`);
    });
    // The platform showed nothing; the page's decoder drew the clip's 160 × 90 picture.
    assert.equal(shown.error, 4);
    assert.equal(shown.width, 0);
    assert.equal(shown.size, '160x90');
    assert.ok(shown.lit > 160 * 90 * 0.5, `mostly non-black picture (${shown.lit} lit pixels)`);
    await driver.sleep(300);
    await shoot('hevc-fallback.png');
  });
});
