// Install log figures of the Dreamina view (asserts nothing; goals in brackets):
//   - one more line on a log of 5,000 lines, rendered [< 16 ms, one frame].
//   npx vitest bench --run src/cli/installLog.bench.ts
import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { bench, describe } from 'vitest';
import { nextTick } from 'vue';
import { setTransport } from '@/host';
import { MemoryHost } from '@tests/support/host/memoryHost';
import { tip } from '@/shell/controls/tip';
import CliPlatformJimeng from './CliPlatformJimeng.vue';
import { cliInstallState } from './cliInstallState';

setActivePinia(createPinia());
setTransport(
  new MemoryHost()
    .handle('dreamina_resolve', () => Promise.reject('未找到'))
    .handle('dreamina_local_version', () => '')
    .handle('plugin:app|service_addresses', () => ({})),
);
const state = cliInstallState.jimeng;
state.running = true;
state.streamId = 'dm-install-bench';
for (let i = 0; i < 5000; i++) state.log.push(`[${i}] downloading part ${i} of the client … ${'x'.repeat(40)}`);
const view = mount(CliPlatformJimeng, { props: { siteInstalled: false }, attachTo: document.body, global: { directives: { tip } } });
(view.find('details.cv-log').element as HTMLDetailsElement).open = true;

describe('install log', () => {
  let n = 0;
  bench('a new line on 5,000 lines', async () => {
    state.log.push(`line ${n++}`);
    await nextTick();
  });
});
