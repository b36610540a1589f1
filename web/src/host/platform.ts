// The host's operating system and the one helper that builds host paths.
//
// The platform is asked once through the app plug-in and remembered; a failed
// answer is not remembered, so a later call asks again. Until it is known,
// paths are joined with "/", which both supported systems accept and which the
// host uses in every path it answers.
import { pluginInvoke } from './invoke';

export type HostPlatform = 'linux' | 'windows' | 'macos';

let known: HostPlatform | null = null;
let pending: Promise<HostPlatform | null> | null = null;

function parsePlatform(answer: unknown): HostPlatform | null {
  const text = typeof answer === 'string' ? answer.trim().toLowerCase() : '';
  if (text === 'windows' || text === 'win32') return 'windows';
  if (text === 'macos' || text === 'darwin') return 'macos';
  if (text === 'linux') return 'linux';
  return null;
}

/** Asks the host for its platform once; null while it cannot be told. */
export function loadHostPlatform(): Promise<HostPlatform | null> {
  if (known) return Promise.resolve(known);
  pending ??= pluginInvoke('app', 'platform')
    .then((answer) => (known = parsePlatform(answer)))
    .catch(() => null)
    .finally(() => {
      pending = null;
    });
  return pending;
}

/** The platform once known, else null. */
export function hostPlatform(): HostPlatform | null {
  return known;
}

/** The separator of the host's paths: "\" on Windows, "/" elsewhere and while unknown. */
export function hostSeparator(): string {
  return known === 'windows' ? '\\' : '/';
}

/**
 * Joins path parts with the host's separator. Separators at the seams are not
 * doubled; a leading separator of the first part (a root) is kept, and empty
 * parts are skipped.
 */
export function joinHostPath(...parts: string[]): string {
  const sep = hostSeparator();
  let out = '';
  for (const part of parts) {
    if (!part) continue;
    if (!out) {
      out = part;
      continue;
    }
    const head = out.replace(/[\\/]+$/, '');
    const tail = part.replace(/^[\\/]+/, '');
    // A first part that was nothing but separators is the root itself.
    out = head === '' ? out.slice(0, 1) + tail : tail === '' ? out : head + sep + tail;
  }
  return out;
}

/** Forgets the remembered platform (tests). */
export function resetHostPlatformForTest(platform: HostPlatform | null = null): void {
  known = platform;
  pending = null;
}
