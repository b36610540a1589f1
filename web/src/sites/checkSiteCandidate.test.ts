import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { STAGES, candidateSummary, checkSiteCandidate, stageMark } from './checkSiteCandidate';

const fixture = (name: string) => readFileSync(path.resolve(__dirname, '../../../e2e/fixtures/sites', name), 'utf8');
const marks = (r: Awaited<ReturnType<typeof checkSiteCandidate>>) => STAGES.map(([n]) => stageMark(r.stages[n]));

describe('checkSiteCandidate', () => {
  it('a source that does not transpile fails the first stage and skips the rest', async () => {
    const r = await checkSiteCandidate(fixture('bad.ts'));
    expect([r.ok, marks(r)]).toEqual([false, ['✕', '—', '—', '—']]);
    expect(candidateSummary(r)).toMatch(/^source：The API site TypeScript source could not be transpiled\.$/);
  });

  it('a throwing factory fails the exports stage with its message', async () => {
    const r = await checkSiteCandidate("throw new Error('boom at load');");
    expect(marks(r)).toEqual(['✓', '✕', '—', '—']);
    expect(candidateSummary(r)).toContain('boom at load');
  });

  it('manifest findings are sorted into exports, fields and models', async () => {
    const src = `export const vendor = { id: 'Ok-Site', version: 'x', name: 'N', author: 'a', inputs: [], inputValues: {}, models: [{ name: 'M', modelName: 'm', type: 'image', mode: ['bogus'] }] };
export const textRequest = () => null; export const imageRequest = async () => [];`;
    const r = await checkSiteCandidate(src);
    expect(marks(r)).toEqual(['✓', '✕', '✕', '✕']);
    expect(r.stages.fields.issues.map((i) => i.path)).toEqual(['vendor.version']);
    expect(r.stages.models.issues.map((i) => i.code)).toEqual(['invalid_image_mode']);
    expect(candidateSummary(r)).toBe('exports.videoRequest：videoRequest must be exported as a function.');
  });

  it('a passing site reports its identity, counts and the text-model warnings', async () => {
    const r = await checkSiteCandidate(fixture('fakevid.ts'));
    expect(r).toMatchObject({ ok: true, siteId: 'fakevid', siteVersion: '1.0.0', supersedes: [], modelCounts: { text: 1, image: 0, video: 1 } });
    expect(r.warnings!.map((w) => w.code)).toEqual(['missing_text_model_limits']);
    expect(candidateSummary(r)).toBe('Fake Video（fakevid）');
  });

});
