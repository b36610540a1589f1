import { describe, expect, it } from 'vitest';
import { createUndoHistory, isTextEditTarget, undoCommandOf } from './undo';

const ev = (key: string, mods: Partial<KeyboardEventInit> = {}) => new KeyboardEvent('keydown', { key, ...mods });

describe('undo keys', () => {
  it('maps key chords to undo and redo', () => {
    const cases: Array<[KeyboardEvent, string | null]> = [
      [ev('z', { ctrlKey: true }), 'undo'],
      [ev('Z', { ctrlKey: true, shiftKey: true }), 'redo'],
      [ev('z', { metaKey: true }), 'undo'],
      [ev('y', { ctrlKey: true }), 'redo'],
      [ev('Y', { ctrlKey: true, shiftKey: true }), null],
      [ev('z', { ctrlKey: true, altKey: true }), null],
      [ev('z'), null],
      [ev('x', { ctrlKey: true }), null],
    ];
    for (const [e, expected] of cases) expect(undoCommandOf(e), `${e.key} ctrl=${e.ctrlKey} shift=${e.shiftKey}`).toBe(expected);
  });

  it('treats text areas, text-like inputs and editable elements as text fields', () => {
    const input = (type?: string) => {
      const el = document.createElement('input');
      if (type !== undefined) el.setAttribute('type', type);
      return el;
    };
    const editable = document.createElement('div');
    editable.contentEditable = 'true';
    document.body.appendChild(editable);
    const cases: Array<[Element, boolean]> = [
      [document.createElement('textarea'), true],
      [input(), true],
      [input('search'), true],
      [input('CHECKBOX'), false],
      [input('range'), false],
      [editable, true],
      [document.createElement('div'), false],
    ];
    for (const [el, expected] of cases) expect(isTextEditTarget(el), el.outerHTML).toBe(expected);
    editable.remove();
  });
});

describe('an editor history', () => {
  it('makes a quick burst of typing one step and redoes it', () => {
    let t = 0;
    const history = createUndoHistory(80, 500, () => t);
    const states = ['', 'a', 'ab', 'abc'];
    for (let i = 0; i < 3; i++) {
      history.record({ text: states[i]!, caret: i });
      t += 100;
    }
    expect(history.undo({ text: 'abc', caret: 3 })).toEqual({ text: '', caret: 0 });
    expect(history.undo({ text: '', caret: 0 })).toBeNull();
    expect(history.redo({ text: '', caret: 0 })).toEqual({ text: 'abc', caret: 3 });
  });

  it('keeps separate steps after a pause, drops the oldest beyond the limit and clears redo on a new change', () => {
    let t = 0;
    const history = createUndoHistory(2, 500, () => t);
    for (const text of ['one', 'two', 'three']) {
      history.record({ text, caret: 0 });
      t += 1000;
    }
    expect(history.undo({ text: 'four', caret: 0 })?.text).toBe('three');
    history.record({ text: 'three', caret: 0 });
    expect(history.redo({ text: 'x', caret: 0 })).toBeNull();
    expect(history.undo({ text: 'x', caret: 0 })?.text).toBe('three');
    expect(history.undo({ text: 'x', caret: 0 })?.text).toBe('two');
    expect(history.undo({ text: 'x', caret: 0 })).toBeNull();
  });
});
