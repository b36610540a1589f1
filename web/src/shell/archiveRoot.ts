// The `customRoot` that every works command receives.
import { peekRuntimeConfig } from './runtimeConfig';

/** The configured archive root, or "" when unset or before the configuration is installed. */
export function archiveRootArg(): string {
  return peekRuntimeConfig()?.archiveRoot ?? '';
}
