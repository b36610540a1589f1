import { describe, expect, it } from 'vitest';
import { isSiteId, validateSiteExports } from './manifest';

const fn = () => undefined;

/** A manifest that passes every rule; tests break one field at a time. */
function goodVendor(): Record<string, unknown> {
  return {
    id: 'MySite',
    version: '1.2.3-beta.1+build.5',
    name: '示例站点',
    author: 'Tovessa',
    website: 'https://example.test/',
    inputs: [
      { key: 'apiKey', label: 'Key', type: 'password', required: true },
      { key: 'format', label: 'Format', type: 'segmented', required: false, options: [{ label: 'A', value: 'a' }, { label: 'B', value: 'b' }] },
    ],
    inputValues: { apiKey: '', format: 'a' },
    models: [
      { name: 'Chat', modelName: 'm', type: 'text', think: false, limits: { contextWindow: 8192, maxOutputTokens: 1024 } },
      { name: 'Pic', modelName: 'm', type: 'image', mode: [] },
      { name: 'Clip', modelName: 'v', type: 'video', mode: ['text', ['imageReference:3', 'audioReference:1']], audio: 'optional', durationResolutionMap: [{ duration: [5], resolution: ['720p'] }] },
    ],
  };
}

const exportsWith = (vendor: unknown, extra: Record<string, unknown> = {}) => ({ vendor, textRequest: fn, imageRequest: fn, videoRequest: fn, ...extra });

function issuesOf(vendorPatch: Record<string, unknown>, storageId?: string) {
  const result = validateSiteExports(exportsWith({ ...goodVendor(), ...vendorPatch }), { storageId });
  return result.ok ? [] : result.issues.map((i) => `${i.path} ${i.code}`);
}

describe('validateSiteExports', () => {
  it('passes a good site and lower-cases its id in place', () => {
    const exports = exportsWith(goodVendor());
    const result = validateSiteExports(exports, { storageId: 'mysite' });
    expect(result.ok).toBe(true);
    expect((exports.vendor as { id: string }).id).toBe('mysite');
  });

  it.each([
    [{ id: 'a' }, ['vendor.id invalid_site_id', 'vendor.id storage_id_mismatch']],
    [{ id: '9site' }, ['vendor.id invalid_site_id', 'vendor.id storage_id_mismatch']],
    [{ version: '1.0' }, []],
    [{ version: '1' }, ['vendor.version invalid_version']],
    [{ version: 'v1.0' }, ['vendor.version invalid_version']],
    [{ version: '1.0.0.0' }, ['vendor.version invalid_version']],
    [{ website: 'ftp://x.test' }, ['vendor.website invalid_url']],
    [{ website: true }, ['vendor.website invalid_type']],
    [{ supersedes: ['MYSITE', 'old', 'Old', '1x'] }, ['vendor.supersedes[3] invalid_site_id', 'vendor.supersedes[0] self_reference', 'vendor.supersedes[2] duplicate']],
    [{ inputValues: { format: 'a' } }, ['vendor.inputValues.apiKey invalid_value']],
    [{ models: [] }, ['vendor.models required_non_empty_array']],
  ])('manifest rule %o', (patch, expected) => {
    expect(issuesOf(patch, 'mysite')).toEqual(expected);
  });

  it.each([
    ['limits not smaller', { name: 'T', modelName: 't', type: 'text', think: true, limits: { contextWindow: 8192, maxOutputTokens: 8192 } }, ['vendor.models[0].limits.maxOutputTokens invalid_value']],
    ['effortMap untested without levels', { name: 'T', modelName: 't', type: 'text', think: true, thinking: { effortMap: 3 } }, ['vendor.models[0].thinking.levels required_non_empty_array']],
    ['zero quota', { name: 'V', modelName: 'v', type: 'video', mode: [['imageReference:0']], audio: true, durationResolutionMap: [{ duration: [5], resolution: ['720p'] }] }, ['vendor.models[0].mode invalid_video_mode']],
    ['unknown type stops the model', { name: 'X', modelName: 'x', type: 'audio', think: 'no' }, ['vendor.models[0].type invalid_value']],
  ])('model rule: %s', (_name, model, expected) => {
    expect(issuesOf({ models: [model] })).toEqual(expected);
  });

  it('two models of one type may not share a modelName', () => {
    const models = [...(goodVendor().models as object[]), { name: 'Pic 2', modelName: 'm', type: 'image', mode: ['text'] }];
    expect(issuesOf({ models })).toEqual(['vendor.models[3].modelName duplicate']);
  });

  it('reports three faults as three issues in table order', () => {
    const vendor = { ...goodVendor(), version: 'x', inputs: [{ key: '__imageKey', label: 'K', type: 'password', required: true }], inputValues: {} };
    const result = validateSiteExports(exportsWith(vendor, { videoRequest: undefined, queryImage: 'no' }));
    expect(result.ok).toBe(false);
    if (result.ok) return;
    expect(result.issues).toEqual([
      { path: 'vendor.version', code: 'invalid_version', message: 'Version must contain at least numeric major.minor.' },
      { path: 'vendor.inputs[0].key', code: 'invalid_value', message: 'Input key must use the public ASCII key grammar and cannot use host-reserved names.' },
      { path: 'vendor.inputValues.__imageKey', code: 'invalid_value', message: 'Password input defaults must be empty.' },
      { path: 'exports.videoRequest', code: 'required_function', message: 'videoRequest must be exported as a function.' },
      { path: 'exports.queryImage', code: 'optional_function', message: 'queryImage must be a function when exported.' },
    ]);
  });

  it('answers one issue for exports that are no object, and "required" for a missing vendor', () => {
    expect(validateSiteExports(null)).toEqual({ ok: false, issues: [{ path: 'exports', code: 'invalid_type', message: 'Site exports must be an object.' }] });
    const result = validateSiteExports({ textRequest: fn, imageRequest: fn, videoRequest: fn });
    expect(result.ok ? [] : result.issues.map((i) => i.code)).toEqual(['required']);
  });

  it('the site id grammar', () => {
    expect(['ab', 'a-1', 'x'.repeat(64)].every(isSiteId)).toBe(true);
    expect(['a', 'Ab', '1a', 'x'.repeat(65), 'a_b'].some(isSiteId)).toBe(false);
  });
});
