// The five themes and "auto": which name applies, and the root element's
// `data-theme` kept in step with the configuration (and, for "auto", with the
// system's colour preference).
import type { ThemeName } from '@/shell/appConfig';

export type ResolvedTheme = Exclude<ThemeName, 'auto'>;

export interface ThemeChoice {
  key: 'dark' | 'cream' | 'studio' | 'manga' | 'auto';
  label: string;
  desc: string;
}

/** The picker's entries, in order ("blue" is applied but not offered). */
export const THEME_CHOICES: readonly ThemeChoice[] = [
  { key: 'dark', label: '影墨', desc: '近黑纸 · 黄铜朱砂 · 胶片暗房' },
  { key: 'cream', label: '宣纸', desc: '宣纸松烟墨 · 唯一浅色 · 久看省眼' },
  { key: 'studio', label: '制片台', desc: '石墨底 · 荧光琥珀 · 信息密度高' },
  { key: 'manga', label: '霓虹分镜', desc: '港漫夜色 · 品红电光青 · 网点印刷' },
  { key: 'auto', label: '跟随系统', desc: '随系统深浅自动切换 · 夜影墨昼宣纸' },
];

const NAMED: readonly string[] = ['dark', 'cream', 'studio', 'manga', 'blue'];
const DARK_QUERY = '(prefers-color-scheme: dark)';

function darkQuery(): MediaQueryList | null {
  try {
    return typeof matchMedia === 'function' ? matchMedia(DARK_QUERY) : null;
  } catch {
    return null;
  }
}

/** "dark" when the preference is dark or cannot be read, else "cream". */
export function systemTheme(): ResolvedTheme {
  const q = darkQuery();
  return !q || q.matches ? 'dark' : 'cream';
}

export function resolveTheme(name: unknown): ResolvedTheme {
  if (name === 'auto') return systemTheme();
  return NAMED.includes(name as string) ? (name as ResolvedTheme) : 'dark';
}

let stopFollowing: (() => void) | null = null;

/** Sets `data-theme` on the root element; "auto" follows the system until another theme is applied. */
export function applyTheme(name: unknown): void {
  stopFollowing?.();
  stopFollowing = null;
  const root = document.documentElement;
  root.setAttribute('data-theme', resolveTheme(name));
  if (name !== 'auto') return;
  const q = darkQuery();
  if (!q) return;
  const onChange = (): void => root.setAttribute('data-theme', systemTheme());
  q.addEventListener('change', onChange);
  stopFollowing = () => q.removeEventListener('change', onChange);
}
