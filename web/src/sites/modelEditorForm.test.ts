import { describe, expect, it } from 'vitest';
import { type ModelForm, digitsOnly, durationHint, emptyModelForm, formToModelRecord } from './modelEditorForm';
import { normalizeCustomModels } from '@/shell/customModels';

const form = (type: ModelForm['type'], over: Partial<ModelForm> = {}): ModelForm => ({ ...emptyModelForm(type), name: 'M', modelName: 'm-1', ...over });

describe('formToModelRecord', () => {
  it.each([
    ['window = output', form('text', { contextWindow: 128_000, maxOutputTokens: 128_000 }), '最大输出 tokens 必须小于上下文容量'],
    ['output without window', form('text', { contextWindow: 0, maxOutputTokens: 4096 }), '填写最大输出 tokens 时必须同时填写上下文容量'],
    ['blank name', form('text', { name: '  ' }), '请填写显示名称'],
    ['blank id', form('image', { modelName: ' ' }), '请填写模型 ID'],
    ['no image mode', form('image', { imageModes: [] }), '请至少选择一种图片模式'],
    ['no resolution', form('video', { resolutions: [] }), '请至少选择一个分辨率'],
  ])('refuses %s', (_name, f, message) => {
    expect(() => formToModelRecord(f)).toThrow(message);
  });

  it('text limits: window only, both, or none', () => {
    expect(formToModelRecord(form('text', { contextWindow: 128_000, maxOutputTokens: 0 })).limits).toEqual({ contextWindow: 128_000 });
    expect(formToModelRecord(form('text', { contextWindow: '200000.9', maxOutputTokens: 'x' })).limits).toEqual({ contextWindow: 200_000 });
    const none = formToModelRecord(form('text', { contextWindow: 0, maxOutputTokens: 0, textImageInput: true }));
    expect(none).toEqual({ name: 'M', modelName: 'm-1', type: 'text', think: true, input: ['text', 'image'] });
  });

  it('image ratios split over full- and half-width separators; empty gives the defaults', () => {
    const r = formToModelRecord(form('image', { imageAspectRatios: '1:1，16:9; 4:3', imageSizes: ['4K', '1K'], imageMaxRef: 3 }));
    expect(r).toMatchObject({ aspectRatios: ['1:1', '16:9', '4:3'], sizes: ['1K', '4K'], maxReferenceImages: 3 });
    const d = formToModelRecord(form('image'));
    expect(d.aspectRatios).toEqual(['16:9', '9:16', '4:3', '3:4']);
    expect('sizes' in d || 'maxReferenceImages' in d).toBe(false);
  });

  it('video: swapped durations give the whole range, counts give one nested quota', () => {
    const r = formToModelRecord(form('video', { durationMin: 12, durationMax: 4, videoRefCount: 2, audio: 'false', resolutions: ['1080p', '480p'] }));
    expect(r).toEqual({
      name: 'M',
      modelName: 'm-1',
      type: 'video',
      mode: ['text', 'singleImage', ['videoReference:2']],
      audio: false,
      durationResolutionMap: [{ duration: [4, 5, 6, 7, 8, 9, 10, 11, 12], resolution: ['480p', '1080p'] }],
    });
    // What the editor makes, the stored-list normaliser keeps.
    expect(normalizeCustomModels([r])).toEqual([r]);
    expect(formToModelRecord(form('video', { durationMin: 0, durationMax: 999 })).durationResolutionMap).toEqual([
      { duration: Array.from({ length: 300 }, (_, i) => i + 1), resolution: ['720p'] },
    ]);
  });
});

it.each([
  ['a0b7', 7],
  ['007', 7],
  ['', 0],
  ['12x3', 123],
])('count field %j reads %i', (typed, n) => expect(digitsOnly(typed)).toBe(n));

it('the duration hint names the generated range', () => {
  expect(durationHint({ durationMin: 12, durationMax: 4 })).toBe('直接输入 1-300 秒；将自动生成 4-12 秒可选时长。');
});
