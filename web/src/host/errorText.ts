// The text of a thrown value, one rule for the whole page: host answers are
// texts, page faults are errors, anything else is written as text.

export interface ErrorTextOptions {
  /** Also take the `message` text of a thrown object that is not an Error. */
  messageField?: boolean;
  /** The text for null and undefined (else "null" and "undefined"). */
  nullText?: string;
  /** When set, the text for anything but an Error with a non-empty message. */
  fallback?: string;
}

export function errorText(error: unknown, options: ErrorTextOptions = {}): string {
  if (options.fallback !== undefined) return error instanceof Error && error.message ? error.message : options.fallback;
  if (error instanceof Error) return error.message;
  if (options.messageField && typeof error === 'object' && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  if (error == null && options.nullText !== undefined) return options.nullText;
  return String(error);
}
