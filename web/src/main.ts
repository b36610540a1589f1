import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import { setTransport } from './host/invoke';
import { WindowBridge, runsInHost } from './host/bridge';
import { hostFetch } from './host/http';
import { setPluginFetch } from './net/apiFetch';

if (runsInHost()) {
  setTransport(new WindowBridge());
  // Local addresses and the maker's site go through the host's HTTP plug-in.
  setPluginFetch((url, init) => hostFetch(url, init));
}

createApp(App).use(createPinia()).mount('#app');
