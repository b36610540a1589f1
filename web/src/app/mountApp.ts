// Creates the application with its store container and the tooltip
// directive, runs the folders' installs and the boot steps and mounts the
// root (or, under automation, the harness route's single view) on #app,
// whatever the boot's outcome.
import { createPinia } from 'pinia';
import { createApp } from 'vue';
import { tip } from '@/shell/controls/tip';
import { installToastSink } from '@/shell/toasts';
import App from './App.vue';
import { INSTALLS, runBoot } from './boot';

// A view's own options may follow as a query ("?line=comic").
const HARNESS_ROUTE = /^#\/harness\/([\w-]+)(?:\?.*)?$/;

export async function mountApp(): Promise<void> {
  const harness = navigator.webdriver ? HARNESS_ROUTE.exec(location.hash)?.[1] : undefined;
  // The harness is test support: it loads only on its route, never with the page.
  const root = harness ? (await import('@/harness/HarnessRoot.vue')).default : App;
  const pinia = createPinia();
  const app = createApp(root, harness ? { name: harness } : null);
  app.use(pinia).directive('tip', tip);
  installToastSink();
  for (const install of INSTALLS) install(pinia);
  await runBoot(pinia);
  app.mount('#app');
}
