// Creates the application with its store container and the tooltip
// directive, runs the boot steps and mounts the root (or, under automation,
// the harness route's single view) on #app, whatever the boot's outcome.
import { createPinia } from 'pinia';
import { createApp } from 'vue';
import App from './App.vue';
import { runBoot } from './boot';
import HarnessRoot from './HarnessRoot.vue';
import { tip } from './controls/tip';
import { installToastSink } from './toasts';
import { installComfyRunner } from '@/comfyui/shellAccess';
import { installCloudGpus } from '@/autodl/shellAccess';
import { installWorksAccess } from '@/works/shellAccess';

// A view's own options may follow as a query ("?line=comic").
const HARNESS_ROUTE = /^#\/harness\/([\w-]+)(?:\?.*)?$/;

export async function mountApp(): Promise<void> {
  const harness = navigator.webdriver ? HARNESS_ROUTE.exec(location.hash)?.[1] : undefined;
  const pinia = createPinia();
  const app = harness ? createApp(HarnessRoot, { name: harness }) : createApp(App);
  app.use(pinia).directive('tip', tip);
  installToastSink();
  installWorksAccess(pinia);
  installComfyRunner();
  installCloudGpus();
  await runBoot(pinia);
  app.mount('#app');
}
