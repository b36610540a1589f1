// Site compilation figures (asserts nothing; goals in brackets):
//   - scanning a 1 MiB source [< 30 ms];
//   - reloading the registry of 30 already-compiled sites [< 40 ms];
//   - first compilation of ten 50 KB sites [< 300 ms].
//   npx vitest bench --run src/sites/compileSite.bench.ts
import { createHash } from 'node:crypto';
import { bench, describe } from 'vitest';
import { normalizeApiSitesConfig } from '@/shell/appConfig';
import { compileSite } from './compileSite';
import { type SiteSourceRecord, loadSiteRegistry } from './siteRegistry';
import { scanSiteSource } from './sourceScan';

/** A site of about `bytes` bytes: a manifest and many small typed functions. */
function siteOfSize(id: string, bytes: number, salt = ''): string {
  let body = `// ${salt}
export const vendor = {
  id: '${id}', version: '1.0.0', name: '${id}', author: 'bench',
  inputs: [{ key: 'apiKey', label: 'K', type: 'password', required: true }],
  inputValues: { apiKey: '' },
  models: [{ name: 'I', modelName: 'img', type: 'image', mode: ['text'] }],
};
export const textRequest = () => null;
export async function imageRequest(req: { prompt: string }) { return [req.prompt]; }
export async function videoRequest() { return ''; }
`;
  for (let i = 0; body.length < bytes; i++) {
    body += `function helper${i}(a: number, b: string): string { const t = \`\${a}-\${b}\`; return /x+/.test(t) ? t.replace(/x/g, 'y') : t + "/" + (a / 2); }\n`;
  }
  return body;
}

const sha = (s: string) => createHash('sha256').update(s, 'utf8').digest('hex');
const oneMiB = siteOfSize('scan', 1_048_000);
const thirty: SiteSourceRecord[] = Array.from({ length: 30 }, (_, i) => {
  const source = siteOfSize(`site-${i}`, 20_000);
  return { id: `site-${i}`, sourceKind: 'user', source, sourceHash: sha(source) };
});
const settings = normalizeApiSitesConfig({});
let round = 0;

describe('API site compilation', () => {
  bench('scan a 1 MiB source', () => {
    scanSiteSource(oneMiB);
  });

  bench(
    'reload 30 already-compiled sites',
    async () => {
      await loadSiteRegistry(thirty, settings);
    },
    { setup: async () => void (await loadSiteRegistry(thirty, settings)) },
  );

  bench('first compilation of ten 50 KB sites', async () => {
    round++;
    await Promise.all(Array.from({ length: 10 }, (_, i) => compileSite(siteOfSize(`fresh-${i}`, 50_000, `round ${round}`))));
  });
});
