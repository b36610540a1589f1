import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import { invoke, setTransport } from './host/invoke';
import { WindowBridge, runsInHost } from './host/bridge';
import { hostFetch } from './host/http';
import { apiFetchGated, setPluginFetch } from './net/apiFetch';
import { automationSiteCall, automationStore } from './shell/automationStores';

declare global {
  interface Window {
    __orvaAutomation?: { apiFetchGated: typeof apiFetchGated; invoke: typeof invoke; store: typeof automationStore; siteCall: typeof automationSiteCall };
  }
}

if (runsInHost()) {
  setTransport(new WindowBridge());
  // Local addresses and the maker's site go through the host's HTTP plug-in.
  setPluginFetch((url, init) => hostFetch(url, init));
  // Under WebDriver only (the program's --automation): the end-to-end tests
  // and benchmarks reach the page's own roads (the gated road against a
  // server on this machine, host commands through the page's bindings).
  if (navigator.webdriver) window.__orvaAutomation = { apiFetchGated, invoke, store: automationStore, siteCall: automationSiteCall };
}

createApp(App).use(createPinia()).mount('#app');
