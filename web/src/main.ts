import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import { invoke, setTransport } from './host/invoke';
import { WindowBridge, runsInHost } from './host/bridge';
import { hostFetch } from './host/http';
import { loadHostPlatform } from './host/platform';
import { apiFetchGated, setPluginFetch } from './net/apiFetch';
import { type ProjectsStore, useProjectsStore } from './works/projectsStore';
import { automationSiteCall, automationStore } from './shell/automationStores';

declare global {
  interface Window {
    __orvaAutomation?: {
      apiFetchGated: typeof apiFetchGated;
      invoke: typeof invoke;
      projects?: ProjectsStore;
      store: typeof automationStore;
      siteCall: typeof automationSiteCall;
    };
  }
}

const pinia = createPinia();

if (runsInHost()) {
  setTransport(new WindowBridge());
  // Local addresses and the maker's site go through the host's HTTP plug-in.
  setPluginFetch((url, init) => hostFetch(url, init));
  // Learned once at start: the error classifiers read the host's error numbers by it.
  void loadHostPlatform();
  // Under WebDriver only (the program's --automation): the end-to-end tests
  // and benchmarks reach the page's own roads (the gated road against a
  // server on this machine, host commands through the page's bindings).
  // The projects store too, so that tests drive works as the views do.
  if (navigator.webdriver) {
    window.__orvaAutomation = {
      apiFetchGated,
      invoke,
      projects: useProjectsStore(pinia),
      store: automationStore,
      siteCall: automationSiteCall,
    };
  }
}

createApp(App).use(pinia).mount('#app');
