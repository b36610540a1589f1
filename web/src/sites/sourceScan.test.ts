import { describe, expect, it } from 'vitest';
import { scanSiteSource } from './sourceScan';

describe('scanSiteSource', () => {
  it.each([
    'const a = cfg.import;',
    'const u = import.meta.url;',
    'const o = { import: 1 };',
    'x.require("fs");',
    'const r = require;',
    'const w = cfg.window;',
    'const o = { a: 1, self: 2 };',
    'const s = "window";',
    '// window\n/* self */',
    'const re = /window|self/g;',
    'const t = `window ${1 + 2} globalThis`;',
    'const invoke = 1; log(invoke);',
    'const half = total / 2 / window2;',
  ])('no finding: %s', (src) => {
    expect(scanSiteSource(src)).toBeNull();
  });

  it.each([
    ['const t = `a ${ window.x } b`;', 'forbidden_global_access', 1, 17],
    ['import x from "y";', 'forbidden_import', 1, 1],
    ['const m = await import("y");', 'forbidden_dynamic_import', 1, 17],
    ['\n  const fs = require ("fs");', 'forbidden_require', 2, 14],
    ['client.invoke("cmd");', 'forbidden_host_api', 1, 8],
    ['webkit.messageHandlers.x.postMessage(1);', 'forbidden_global_access', 1, 1],
    ['const b = __orvaChannel;', 'forbidden_host_api', 1, 11],
    ['const v = `${`${ self }`}`;', 'forbidden_global_access', 1, 18],
    ['const d = a / b; const x = self;', 'forbidden_global_access', 1, 28],
    ['return /x/ + globalThis;', 'forbidden_global_access', 1, 14],
  ])('finding in %s', (src, code, line, column) => {
    expect(scanSiteSource(src)).toMatchObject({ path: 'source', code, line, column });
  });

  it('reports only the first of two findings, with its place', () => {
    const found = scanSiteSource('const a = 1;\n/* require("x") */\nconst w = self; require("fs");');
    expect(found).toEqual({
      path: 'source',
      code: 'forbidden_global_access',
      message: 'API 站点不可访问全局对象 self：请使用宿主注入的 fetch / axios 等能力。',
      line: 3,
      column: 11,
    });
  });

  it('names our layer in the host-interface texts', () => {
    expect(scanSiteSource('__orvaEvent("x")')?.message).toBe('API 站点不可访问 Tovessa 内部接口（__orvaEvent）。');
    expect(scanSiteSource('api.invoke()')?.message).toMatch(/^The Tovessa host interfaces .*请换一个名字/);
  });
});
