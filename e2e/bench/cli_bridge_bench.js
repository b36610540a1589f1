// Figures of the Dreamina bridge in the real program under Xvfb (printed,
// never asserted): a picture request of four whose first run answers a
// submit id and whose fetch leaves four 8 MB PNG files in the download
// folder, from that fetch's exit to the caller holding the four data URIs
// [goal < 1 s].
//
//   node bench/cli_bridge_bench.js        (ORVA_BUILD_DIR selects the build)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openMainWindow, privateHomeEnv, repoRoot } from '../lib/harness.js';

const MB = 1024 * 1024;
const fakes = path.join(repoRoot, 'scripts', 'fakes');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orva-bench-cli-'));
const bin = path.join(work, 'bin');
fs.mkdirSync(bin);
fs.symlinkSync(path.join(fakes, 'fake-dreamina'), path.join(bin, 'dreamina'));
const stamp = path.join(work, 'exit.txt');
const files = [0, 1, 2, 3].map((i) => ({ path: `{download_dir}/bench-${i}.png`, kind: 'png', bytes: 8 * MB }));
const scenario = path.join(work, 'scenario.json');
fs.writeFileSync(
  scenario,
  JSON.stringify({
    text2image: [{ stdout: '{"submit_id":"bench","gen_status":"querying"}\n' }],
    query_result: [{ files, stdout: `{"submit_id":"bench","gen_status":"success","files":[${files.map((f) => `{"path":"${f.path}"}`).join(',')}]}\n` }],
  }),
);

const SITE = `export const vendor = {
  id: 'dreamina', version: '1.0.0', name: '即梦 CLI', author: 'bench', inputs: [], inputValues: {},
  models: [{ name: '即梦', modelName: 'dreamina-4.0', type: 'image', mode: ['text'] }],
};
export const textRequest = () => null;
export async function imageRequest(request: { prompt: string }) {
  const res = await fetch('dreamina-cli://generate', { method: 'POST', body: JSON.stringify({ subcommand: 'text2image', kind: 'image', prompt: request.prompt, generate_num: 4 }) });
  const text = await res.text();
  if (!res.ok) throw new Error(text);
  return JSON.parse(text);
}
export async function videoRequest() { return ''; }
`;

const main = await openMainWindow('orva-bench-', {
  env: { ...privateHomeEnv(work), PATH: `${bin}:${process.env.PATH}`, FAKE_CLI_SCENARIO: scenario, FAKE_CLI_EXIT_STAMP: stamp },
});
try {
  const result = await main.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
    (async () => {
      const a = window.__orvaAutomation;
      const sites = a.store('apiSites');
      await sites.installSource('dreamina', arguments[0]);
      await sites.setEnabled('dreamina', true);
      const list = await a.media.executeActiveImage({ imageConfig: { prompt: 'bench' }, modelRef: { siteId: 'dreamina', modelName: 'dreamina-4.0' } });
      return { at: Date.now(), count: list.length, bytes: list.reduce((n, u) => n + u.length, 0) };
    })().then(done, (e) => done({ failed: String((e && e.message) || e) }));`,
    SITE,
  );
  if (result.failed) throw new Error(result.failed);
  const exited = Number(fs.readFileSync(stamp, 'utf8').trim().split('\n').pop());
  console.log(`four 8 MB artifacts: ${result.count} data URIs (${(result.bytes / MB).toFixed(1)} MB of text), ${result.at - exited} ms after the client's exit [goal < 1000 ms]`);
} finally {
  await main.close();
  fs.rmSync(work, { recursive: true, force: true });
}
