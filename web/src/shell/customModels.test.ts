import { describe, expect, it } from 'vitest';
import { normalizeCustomModels } from './customModels';

describe('normalizeCustomModels', () => {
  it('keeps the first model of each id, whatever its type, and drops incomplete records', () => {
    const out = normalizeCustomModels([
      { name: ' 写手 ', modelName: ' gpt-x ', type: 'text', think: 'yes', extra: 1 },
      { name: 'Same id', modelName: 'gpt-x', type: 'image', mode: ['text'] },
      { name: '', modelName: 'blank-name', type: 'text' },
      { name: 'No type', modelName: 'n', type: 'audio' },
      'not an object',
    ]);
    expect(out).toEqual([{ name: '写手', modelName: 'gpt-x', type: 'text', think: false }]);
    expect(normalizeCustomModels({ not: 'a list' })).toEqual([]);
  });

  it('text models: image input, and limits only when the context window is positive', () => {
    const [a, b, c] = normalizeCustomModels([
      { name: 'A', modelName: 'a', type: 'text', think: true, input: ['image'], limits: { contextWindow: 8192.7, maxOutputTokens: 1024.5 } },
      { name: 'B', modelName: 'b', type: 'text', input: ['text'], limits: { contextWindow: 8192, maxOutputTokens: 8192 } },
      { name: 'C', modelName: 'c', type: 'text', limits: { contextWindow: 0 } },
    ]);
    expect(a).toEqual({ name: 'A', modelName: 'a', type: 'text', think: true, input: ['text', 'image'], limits: { contextWindow: 8192, maxOutputTokens: 1024 } });
    expect(b).toEqual({ name: 'B', modelName: 'b', type: 'text', think: false, limits: { contextWindow: 8192 } });
    expect(c).toEqual({ name: 'C', modelName: 'c', type: 'text', think: false });
  });

  it('image models need a known mode and keep only valid sizes, ratios and reference limits', () => {
    expect(
      normalizeCustomModels([
        { name: 'I', modelName: 'i', type: 'image', mode: ['text', 'inpaint', 'multiReference'], sizes: ['1K', '8K', '4K'], aspectRatios: [' 1:1 ', '1:1', '', 3], maxReferenceImages: 4.9 },
        { name: 'J', modelName: 'j', type: 'image', mode: ['inpaint'] },
        { name: 'K', modelName: 'k', type: 'image', mode: ['singleImage'], sizes: ['8K'], maxReferenceImages: 0 },
      ]),
    ).toEqual([
      { name: 'I', modelName: 'i', type: 'image', mode: ['text', 'multiReference'], sizes: ['1K', '4K'], aspectRatios: ['1:1'], maxReferenceImages: 4 },
      { name: 'K', modelName: 'k', type: 'image', mode: ['singleImage'] },
    ]);
  });

  it('video models need modes and a duration/resolution map; quota lists accept any digits', () => {
    const map = [{ duration: [5, 10], resolution: ['720p'] }];
    expect(
      normalizeCustomModels([
        { name: 'V', modelName: 'v', type: 'video', mode: ['text', ['imageReference:0', 'bogus'], ['x'], 'loop'], audio: 'optional', durationResolutionMap: [...map, { duration: [-1], resolution: ['1080p'] }, { duration: [5], resolution: [' ', 3] }] },
        { name: 'W', modelName: 'w', type: 'video', mode: ['text'], audio: 'yes', durationResolutionMap: [] },
        { name: 'X', modelName: 'x', type: 'video', mode: [], durationResolutionMap: map },
        { name: 'Y', modelName: 'y', type: 'video', mode: ['startEndRequired'], audio: 1, durationResolutionMap: [{ duration: [4], resolution: ['480p', ' 480p'] }] },
      ]),
    ).toEqual([
      { name: 'V', modelName: 'v', type: 'video', mode: ['text', ['imageReference:0']], audio: 'optional', durationResolutionMap: map },
      { name: 'Y', modelName: 'y', type: 'video', mode: ['startEndRequired'], audio: false, durationResolutionMap: [{ duration: [4], resolution: ['480p'] }] },
    ]);
  });
});
