// Connects the page to the host when it runs inside it, and under WebDriver
// only (the program's --automation) installs the automation object the
// end-to-end tests and benchmarks use.
import { getActivePinia } from 'pinia';
import { invoke, setTransport } from '@/host';
import { WindowBridge, runsInHost } from '@/host/bridge';
import { hostFetch } from '@/host/http';
import { apiFetchGated, setPluginFetch } from '@/net/apiFetch';

declare global {
  interface Window {
    __orvaAutomation?: {
      apiFetchGated: typeof apiFetchGated;
      invoke: typeof invoke;
      /** A store's state by its id. */
      store: (id: string) => unknown;
    };
  }
}

export function installHost(): void {
  if (!runsInHost()) return;
  setTransport(new WindowBridge());
  // Local addresses and the maker's site go through the host's HTTP plug-in.
  setPluginFetch((url, init) => hostFetch(url, init));
  if (navigator.webdriver) {
    window.__orvaAutomation = {
      apiFetchGated,
      invoke,
      store: (id) => (getActivePinia()?.state.value as Record<string, unknown> | undefined)?.[id],
    };
  }
}
