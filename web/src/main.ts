import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import { setTransport } from './host/invoke';
import { WindowBridge, runsInHost } from './host/bridge';

if (runsInHost()) setTransport(new WindowBridge());

createApp(App).use(createPinia()).mount('#app');
