import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import {
  ApiSiteCompileError,
  ApiSiteRuntimeError,
  type SiteContext,
  checkSiteSource,
  compileSite,
  evaluateSiteFactory,
  instantiateSite,
  redactSiteMessage,
  toSiteError,
} from './compileSite';

const context: SiteContext = { audit: { siteId: 'demo', siteName: 'Demo', modelType: 'image', modelName: 'pic' } };

/** A small site whose functions echo what they see or throw what the request asks. */
function siteSource(vendorExpr = 'vendor', tag = ''): string {
  return `// ${tag}
export const vendor = {
  id: 'demo', version: '1.0.0', name: 'Demo', author: 'me',
  inputs: [
    { key: 'apiKey', label: 'Key', type: 'password', required: true },
    { key: 'region', label: 'Region', type: 'text', required: false },
  ],
  inputValues: { apiKey: '', region: 'cn' },
  models: [{ name: 'Chat', modelName: 'chat', type: 'text', think: false }],
};
type Req = { fail?: string; abort?: boolean };
export const textRequest = (model: any) => createOpenAI({ apiKey: vendor.inputValues.apiKey })(model.modelName);
export async function imageRequest(req: Req) {
  if (req.fail) throw new Error(req.fail.replace('$KEY', vendor.inputValues.apiKey));
  return [vendor.inputValues.apiKey, vendor.inputValues.region, typeof fetch];
}
export async function videoRequest(req: Req) {
  const e = new Error('stopped'); e.name = 'AbortError'; throw e;
}
export const __vendorForCheck = ${vendorExpr};
`;
}

describe('checkSiteSource', () => {
  it('limits the UTF-8 size to exactly 1 MiB', async () => {
    const fill = (n: number) => `//${'x'.repeat(n - 2)}`;
    expect((await checkSiteSource(fill(1_048_576))).ok).toBe(true);
    // Multi-byte characters count by their UTF-8 length.
    const big = await checkSiteSource(`//${'界'.repeat(349_525)}`);
    expect(big).toEqual({ ok: false, issues: [{ path: 'source', code: 'source_too_large', message: 'API site source exceeds the 1 MiB UTF-8 limit.' }] });
  });

  it('answers the transpiled script and the SHA-256 of the untouched source', async () => {
    const result = await checkSiteSource('export const n: number = 1;');
    expect(result.ok && result.code).toContain('exports.n = n');
    expect(result.ok && result.sourceHash).toBe(createHash('sha256').update('export const n: number = 1;', 'utf8').digest('hex'));
  });

  it('gives a transpile error with the parser location', async () => {
    const result = await checkSiteSource('const a = 1;\nconst b = ;');
    expect(result).toEqual({
      ok: false,
      issues: [{ path: 'source', code: 'transpile_error', message: 'The API site TypeScript source could not be transpiled.', line: 2, column: 11 }],
    });
  });
});

describe('compileSite', () => {
  it('overlapping compilations of one text share one check and one handle', async () => {
    const src = siteSource('vendor', 'overlap');
    const a = compileSite(src);
    const b = compileSite(src);
    expect(b).toBe(a);
    const [ha, hb] = await Promise.all([a, b]);
    expect(ha).toBe(hb);
    expect(Object.isFrozen(ha)).toBe(true);
    expect(Object.keys(ha)).toEqual(['sourceHash']);
    // A different text with the same hash cannot exist; the same text again is a cache hit.
    expect(await compileSite(src)).toBe(ha);
  });

  it('forgets a failure so that a later call compiles again', async () => {
    const src = 'const w = window;';
    const first = compileSite(src);
    await expect(first).rejects.toThrow('API site compilation failed (forbidden_global_access@1:11).');
    const second = compileSite(src);
    expect(second).not.toBe(first);
    const err = await second.catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiSiteCompileError);
    expect((err as ApiSiteCompileError).issues[0]).toMatchObject({ code: 'forbidden_global_access', line: 1, column: 11 });
  });
});

describe('instantiateSite', () => {
  const host = { createOpenAI: (o: { apiKey: string }) => (m: string) => ({ factory: 'createOpenAI', apiKey: o.apiKey, modelName: m }) };

  it('applies declared text overrides only and runs the wrapped exports with the host names', async () => {
    const handle = await compileSite(siteSource());
    const site = await instantiateSite(handle, { host, overrides: { apiKey: 'k-1234', region: 'us', extra: 'x', __imageKey: 'z' }, context });
    expect(site.exports.vendor.inputValues).toEqual({ apiKey: 'k-1234', region: 'us' });
    // `fetch` is a host name the host lacks: the site sees undefined, not the page's fetch.
    expect(await site.exports.imageRequest({}, { modelName: 'pic' })).toEqual(['k-1234', 'us', 'undefined']);
    // The text factories are the realm's own: only the name's presence comes from the page's host.
    expect(await site.exports.textRequest({ modelName: 'chat', limits: { maxOutputTokens: 2048 } }, false, 'off')).toEqual({
      factory: 'createOpenAI',
      provider: 'openai',
      apiKey: 'k-1234',
      modelName: 'chat',
      modelLimits: { maxOutputTokens: 2048 },
    });
    expect(site.exports.queryImage).toBeUndefined();
  });

  it.each([
    ['the site key of 4 characters', 'abcd', 'bad key $KEY', 'bad key [REDACTED]'],
    ['a 3-character value', 'abc', 'bad key $KEY', 'bad key abc'],
  ])('masks %s in errors', async (_what, key, fail, summary) => {
    const site = await instantiateSite(await compileSite(siteSource()), { host, overrides: { apiKey: key }, context });
    const err = await site.exports.imageRequest({ fail }, {}).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiSiteRuntimeError);
    expect((err as Error).message).toBe(`API site "demo" export "imageRequest" failed: ${summary}.`);
  });

  it('keeps aborts recognisable', async () => {
    const site = await instantiateSite(await compileSite(siteSource()), { host, context });
    const err = (await site.exports.videoRequest({}, {}).catch((e: unknown) => e)) as Error;
    expect([err.name, err.message]).toEqual(['AbortError', 'The API site request was aborted.']);
  });

  it('refuses exports that fail the check, while evaluation still answers them', async () => {
    const handle = await compileSite(siteSource('vendor', 'bad').replace('export const vendor = {', 'export const vendor = 3; const unused = {'));
    await expect(instantiateSite(handle, { host, context })).rejects.toThrow('API site "demo" export "exports" failed.');
    expect((await evaluateSiteFactory(handle, host)).vendor).toBe(3);
  });

  it('reports a throwing module body under "exports"', async () => {
    const handle = await compileSite('throw new Error("boom sk-abcdefgh12");');
    await expect(evaluateSiteFactory(handle, {})).rejects.toThrow('API site "candidate-site" export "exports" failed: boom [REDACTED].');
  });
});

describe('redaction', () => {
  it.each([
    ['key sk-abcd_1234-xyz rejected', [], 'key [REDACTED] rejected'],
    ['header bearer abc.def_123-x', [], 'header Bearer [REDACTED]'],
    ['short sk-abc and Bearer abc', [], 'short sk-abc and Bearer abc'],
    ['token  pw12  seen', ['  pw12  ', 'pw1'], 'token[REDACTED]seen'],
    ['x'.repeat(301), [], `${'x'.repeat(300)}…`],
  ])('%s', (message, secrets, expected) => {
    expect(redactSiteMessage(message, secrets)).toBe(expected);
  });

  it('toSiteError: non-errors and empty summaries', () => {
    expect(toSiteError('s', 'videoRequest', 'plain text').message).toBe('API site "s" export "videoRequest" failed: plain text.');
    expect(toSiteError('s', 'videoRequest', undefined).message).toBe('API site "s" export "videoRequest" failed.');
  });
});
