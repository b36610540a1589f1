// The realm protocol with the real compiler and host object (the inline
// realm: the same messages and cloning as the window's worker; the isolation
// itself is proven in the window, e2e/tests/site_realm.test.js).
import { describe, expect, it } from 'vitest';
import { ApiSiteRuntimeError, type SiteContext, compileSite, instantiateSite } from '../compileSite';
import type { SiteLogRecord } from '../siteLogger';
import { buildSiteHost } from '../siteHost';
import { TEXT_FACTORIES } from '../textFactories';
import { realmOf } from './siteRealm';

const SITE = `export const vendor = {
  id: 'realmy', version: '1.0.0', name: 'Realmy', author: 'me',
  inputs: [{ key: 'apiKey', label: 'Key', type: 'password', required: true }],
  inputValues: { apiKey: '' },
  models: [{ name: 'Pic', modelName: 'pic', type: 'image', mode: ['text'] }],
};
export const textRequest = (model: any) => createOpenAI({ apiKey: vendor.inputValues.apiKey })(model.modelName);
export async function imageRequest(req: any, model: any, ctx: any) {
  if (req.wait) return new Promise((_, reject) => ctx.signal.addEventListener('abort', () => reject(ctx.signal.reason)));
  if (req.forever) return new Promise(() => {});
  logger.warn('sent Bearer abcdefghijkl', { token: 'x', size: 3, fn: () => 1 });
  ctx.onProgress({ phase: 'submit', taskId: 't-1', stolen: 'dropped' });
  const bytes = new Uint8Array(req.size).map((_, i) => i % 251);
  const res = await fetch('https://provider.test/upload', { method: 'POST', headers: { 'x-api-key': vendor.inputValues.apiKey }, body: bytes });
  const form = new FormData();
  form.append('file', new Uint8Array([1, 2, 3]), { filename: 'a.bin', contentType: 'application/x-test' });
  await fetch('https://provider.test/form', { method: 'POST', body: form });
  return [res.status, res.headers.get('content-type'), (await res.json()).got, bytes[req.size - 1]];
}
export async function videoRequest() { return ''; }
`;

interface Seen {
  url: string;
  headers: Headers;
  body: unknown;
}

function setup(signal?: AbortSignal) {
  const seen: Seen[] = [];
  const logs: SiteLogRecord[] = [];
  const progress: unknown[] = [];
  const context: SiteContext = { signal, onProgress: (p) => progress.push(p), audit: { siteId: 'realmy', siteName: 'Realmy', modelType: 'image', modelName: 'pic' } };
  const host = buildSiteHost(context, {
    apiFetch: async (url, init = {}) => {
      seen.push({ url: String(url), headers: new Headers(init.headers), body: init.body });
      const size = init.body instanceof Uint8Array ? init.body.byteLength : -1;
      return new Response(JSON.stringify({ got: size }), { status: 201, headers: { 'content-type': 'application/json' } });
    },
    logSink: (r) => logs.push(r),
    textFactories: TEXT_FACTORIES,
  });
  return { seen, logs, progress, context, host };
}

describe('a site in its realm', () => {
  it('reaches the page only through the named capabilities: bytes stay bytes, logs are masked and progress cleaned on the page', async () => {
    const { seen, logs, progress, context, host } = setup();
    const site = await instantiateSite(await compileSite(SITE), { host, overrides: { apiKey: 'key-4567' }, context });
    const size = 3 * 1024 * 1024;
    expect(await site.exports.imageRequest({ size }, {})).toEqual([201, 'application/json', size, (size - 1) % 251]);
    expect(seen.map((s) => s.url)).toEqual(['https://provider.test/upload', 'https://provider.test/form']);
    expect(seen[0]!.headers.get('x-api-key')).toBe('key-4567');
    expect(seen[0]!.body).toBeInstanceOf(Uint8Array);
    expect((seen[0]!.body as Uint8Array)[size - 1]).toBe((size - 1) % 251);
    // A multipart form is encoded in the realm and arrives as bytes with its boundary.
    expect(seen[1]!.headers.get('content-type')).toMatch(/^multipart\/form-data; boundary=/);
    expect(new TextDecoder().decode(seen[1]!.body as Uint8Array)).toContain('filename="a.bin"');
    expect(logs).toEqual([
      {
        level: 'warn',
        message: 'sent Bearer [REDACTED]',
        audit: context.audit,
        details: { token: '[REDACTED]', size: 3, fn: '[Function]' },
      },
    ]);
    expect(progress).toEqual([{ phase: 'submit', taskId: 't-1' }]);
    // Text factories are built in the realm; the binding comes back as data.
    expect(await site.exports.textRequest({ modelName: 'gpt' }, false, '')).toEqual({ factory: 'createOpenAI', provider: 'openai', apiKey: 'key-4567', modelName: 'gpt' });
  });

  it("aborts a running call through the call's signal", async () => {
    const stop = new AbortController();
    const { context, host } = setup(stop.signal);
    const site = await instantiateSite(await compileSite(SITE), { host, context });
    const running = site.exports.imageRequest({ wait: true }, {});
    stop.abort();
    const err = (await running.catch((e: unknown) => e)) as Error;
    expect([err.name, err.message]).toEqual(['AbortError', 'The API site request was aborted.']);
  });

  it('an ended realm fails its running calls with the text naming the site; the next instance starts a new realm', async () => {
    const handle = await compileSite(SITE);
    const { context, host } = setup();
    const site = await instantiateSite(handle, { host, context });
    const running = site.exports.imageRequest({ forever: true }, {});
    realmOf(handle.sourceHash, '', '', 'realmy').end(null);
    const err = await running.catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiSiteRuntimeError);
    expect((err as Error).message).toBe('API site "realmy" export "imageRequest" failed: API 站点 realmy 无响应，已停止.');
    const again = await instantiateSite(handle, { host, overrides: { apiKey: 'key-4567' }, context });
    expect(await again.exports.textRequest({ modelName: 'm' }, false, '')).toMatchObject({ modelName: 'm' });
  });
});
