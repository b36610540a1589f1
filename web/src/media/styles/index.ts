// The style library and the work's global style: preset tables, user preset
// cards, injection rules and the style image files.
import { peekRuntimeConfig } from '@/shell/runtimeConfig';
import { type StylePreset, presetsForLine } from './presets';

export * from './presets';
export * from './inject';
export * from './files';

/** A line's library with the user presets of the current configuration. */
export function stylePresetsOf(line: unknown): StylePreset[] {
  return presetsForLine(line, peekRuntimeConfig()?.userStylePresets ?? []);
}
