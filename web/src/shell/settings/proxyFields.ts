// The proxy address as two fields (host and port). Any edit writes the
// address back as "http://" + host + ":" + port. Credentials in the address
// ("user:pass@") are never shown in the fields or the full-address line.

const PATTERN = /^(?:https?:\/\/)?([^:/]*)(?::(\d+))?/i;

/** The address without "user:pass@", for display and for the fields. */
export function withoutCredentials(url: string): string {
  return url.replace(/^((?:[a-z][a-z0-9+.-]*:)?\/\/)?[^/@\s]*@/i, '$1');
}

export function splitProxyUrl(url: string): { host: string; port: string } {
  const m = PATTERN.exec(withoutCredentials(url)) ?? [];
  return { host: m[1] ?? '', port: m[2] ?? '' };
}

/** What the host field shows: the host, or 127.0.0.1 for an empty host or "localhost". */
export function shownProxyHost(url: string): string {
  const { host } = splitProxyUrl(url);
  return host === '' || host === 'localhost' ? '127.0.0.1' : host;
}

export function withProxyHost(url: string, host: string): string {
  return `http://${host || '127.0.0.1'}:${splitProxyUrl(url).port || '7890'}`;
}

export function withProxyPort(url: string, port: string): string {
  return `http://${splitProxyUrl(url).host || '127.0.0.1'}:${port || '7890'}`;
}
