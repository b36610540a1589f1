// Creates the application with its store container and the tooltip
// directive, runs the folders' installs and the boot steps and mounts the
// root (or, under automation, the harness route's single view) on #app,
// whatever the boot's outcome.
import { createPinia } from 'pinia';
import { createApp, defineAsyncComponent } from 'vue';
import { tip } from '@/shell/controls/tip';
import { installToastSink } from '@/shell/toasts';
import App from './App.vue';
import { INSTALLS, runBoot } from './boot';

// A view's own options may follow as a query ("?line=comic").
const HARNESS_ROUTE = /^#\/harness\/([\w-]+)(?:\?.*)?$/;

export async function mountApp(): Promise<void> {
  const harness = navigator.webdriver ? HARNESS_ROUTE.exec(location.hash)?.[1] : undefined;
  const pinia = createPinia();
  // The harness is test support: its root loads as it mounts, only on its route.
  const app = harness
    ? createApp(defineAsyncComponent(() => import('@/harness/HarnessRoot.vue')), { name: harness })
    : createApp(App);
  app.use(pinia).directive('tip', tip);
  installToastSink();
  for (const install of INSTALLS) install(pinia);
  await runBoot(pinia);
  app.mount('#app');
}
