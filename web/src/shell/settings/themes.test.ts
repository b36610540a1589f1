import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyTheme, resolveTheme } from './themes';

/** The system's colour preference, switchable like the real one. */
function systemPrefers(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  vi.stubGlobal('matchMedia', () => query);
  return {
    listeners,
    set(next: boolean) {
      dark = next;
      listeners.forEach((fn) => fn());
    },
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
  applyTheme('dark');
});

describe('themes', () => {
  it('resolves names: the five themes stand, auto follows the system, anything else is dark', () => {
    systemPrefers(false);
    const cases: Array<[unknown, string]> = [
      ['dark', 'dark'],
      ['cream', 'cream'],
      ['studio', 'studio'],
      ['manga', 'manga'],
      ['blue', 'blue'],
      ['auto', 'cream'],
      ['pink', 'dark'],
      [undefined, 'dark'],
    ];
    for (const [name, expected] of cases) expect(resolveTheme(name), String(name)).toBe(expected);
    systemPrefers(true);
    expect(resolveTheme('auto')).toBe('dark');
    vi.stubGlobal('matchMedia', undefined);
    expect(resolveTheme('auto')).toBe('dark');
  });

  it('follows the system while "auto" is applied and stops once another theme is chosen', () => {
    const system = systemPrefers(true);
    const root = document.documentElement;
    applyTheme('auto');
    expect(root.getAttribute('data-theme')).toBe('dark');
    system.set(false);
    expect(root.getAttribute('data-theme')).toBe('cream');
    applyTheme('dark');
    expect(system.listeners.size).toBe(0);
    system.set(false);
    expect(root.getAttribute('data-theme')).toBe('dark');
  });
});
