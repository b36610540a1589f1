// Masks secrets in a text before it is shown in a toast or written to a log,
// with the same detector that keeps them out of session files and memory.
import { redactSecretText } from './secretText';

export function maskSecrets(text: string): string {
  return redactSecretText(text);
}
