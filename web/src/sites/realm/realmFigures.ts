// Figures of the site realms for the window benchmark (loaded only under
// automation): a host-capability round trip from a site against the same
// call made directly on the page, and a large binary request body from a
// site to the gated fetch.
import { compileSite, instantiateSite } from '../compileSite';
import { buildSiteHost } from '../siteHost';
import { TEXT_FACTORIES } from '../textFactories';

const SOURCE = `export const vendor = {
  id: 'realm-bench', version: '1.0.0', name: 'Realm Bench', author: 'bench',
  inputs: [], inputValues: {},
  models: [{ name: 'I', modelName: 'img', type: 'image', mode: ['text'] }],
};
export const textRequest = () => null;
export async function imageRequest(req: { rounds?: number; big?: number }) {
  if (req.big) {
    const bytes = new Uint8Array(req.big).fill(7);
    const sent = performance.timeOrigin + performance.now();
    await fetch('https://bench.invalid/big', { method: 'POST', body: bytes });
    return [sent];
  }
  for (let i = 0; i < (req.rounds ?? 0); i++) await fetch('https://bench.invalid/');
  return [];
}
export async function videoRequest() { return ''; }
`;

const now = () => performance.timeOrigin + performance.now();

export interface RealmFigures {
  directMs: number;
  realmMs: number;
  bigBody: { ms: number; bytes: number; kind: string };
}

export async function realmFigures(rounds = 1000, bigBytes = 10 * 1024 * 1024): Promise<RealmFigures> {
  let arrived = 0;
  let body: unknown = null;
  const context = { audit: { siteId: 'realm-bench', siteName: 'Realm Bench', modelType: 'image' as const, modelName: 'img' } };
  const host = buildSiteHost(context, {
    apiFetch: async (_url, init = {}) => {
      arrived = now();
      body = init.body;
      return new Response(null, { status: 204 });
    },
    logSink: () => {},
    textFactories: TEXT_FACTORIES,
  });
  const direct = host.fetch as (url: string) => Promise<Response>;
  for (let i = 0; i < 50; i++) await direct('https://bench.invalid/');
  let t0 = performance.now();
  for (let i = 0; i < rounds; i++) await direct('https://bench.invalid/');
  const directMs = (performance.now() - t0) / rounds;

  const site = await instantiateSite(await compileSite(SOURCE), { host, context });
  await site.exports.imageRequest({ rounds: 50 }, {});
  t0 = performance.now();
  await site.exports.imageRequest({ rounds }, {});
  const realmMs = (performance.now() - t0) / rounds;

  const [sent] = (await site.exports.imageRequest({ big: bigBytes }, {})) as number[];
  const bytes = body instanceof Uint8Array ? body.byteLength : typeof body === 'string' ? body.length : 0;
  return { directMs, realmMs, bigBody: { ms: arrived - sent!, bytes, kind: Object.prototype.toString.call(body).slice(8, -1) } };
}
