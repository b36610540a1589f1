// Connects the page to the host when it runs inside it, and under WebDriver
// only (the program's --automation) installs the automation object the
// end-to-end tests and benchmarks use.
import { invoke, setTransport } from '@/host';
import { WindowBridge, runsInHost } from '@/host/bridge';
import { hostFetch } from '@/host/http';
import { loadHostPlatform } from '@/host/platform';
import { encodeFormData } from '@/host/multipart';
import { apiFetch, apiFetchGated, setPluginFetch } from '@/net/apiFetch';
import { GrepMatcher } from '@/agent/tools/grepMatcher';
import { makeThumbnail } from '@/works/assets/mediaUrl';
import { canvasPainter, glPainter, yuvToRgba } from '@/media/hevc/painter';
import { type ProjectsStore, useProjectsStore } from '@/works/projectsStore';
import { planOf, setPlanOf } from '@/records/workPlan';
import { automationMedia, automationSiteCall, automationSiteRealms, automationStore } from './automationStores';

declare global {
  interface Window {
    __orvaAutomation?: {
      apiFetchGated: typeof apiFetchGated;
      invoke: typeof invoke;
      /** The keyed bridge address of a command, for tests that call the bridge by hand. */
      ipcAddress: (command: string) => string;
      /** The projects store, as the views drive it. */
      readonly projects: ProjectsStore;
      /** The live store of that id, created on first use. */
      store: typeof automationStore;
      /** One image or video call of a loaded site. */
      siteCall: typeof automationSiteCall;
      /** The site realms: their watchdog's limit, and a source run through check, load and one call. */
      siteRealms: typeof automationSiteRealms;
      /** Media generation as the page's callers use it. */
      media: typeof automationMedia;
      /** The asset views' thumbnail maker (benchmarks). */
      makeThumbnail: typeof makeThumbnail;
      /** The software decoder's frame painters (end-to-end colour check, benchmarks). */
      framePainters: { gl: typeof glPainter; canvas: typeof canvasPainter; yuvToRgba: typeof yuvToRgba };
      /** A work's plan record, read and replaced as the page does. */
      plans: { of: typeof planOf; set: typeof setPlanOf };
      /** Page helpers that lean on the web engine (bodies, workers), for their checks in the window. */
      engine: { apiFetch: typeof apiFetch; encodeFormData: typeof encodeFormData; GrepMatcher: typeof GrepMatcher };
      /** The generation engine's operations on the open work (installed with the engine). */
      generation?: typeof import('@/media/installGenerationEngine').automationGeneration;
    };
  }
}

export function installHost(): void {
  if (!runsInHost()) return;
  const bridge = new WindowBridge();
  setTransport(bridge);
  // Local addresses and the maker's site go through the host's HTTP plug-in.
  setPluginFetch((url, init) => hostFetch(url, init));
  // Learned once at start: the error classifiers read the host's error numbers by it.
  void loadHostPlatform();
  if (navigator.webdriver) {
    window.__orvaAutomation = {
      apiFetchGated,
      invoke,
      ipcAddress: (command: string) => bridge.address(command),
      // Read when a test asks, once the page's store container is active.
      get projects() {
        return useProjectsStore();
      },
      store: automationStore,
      siteCall: automationSiteCall,
      siteRealms: automationSiteRealms,
      media: automationMedia,
      makeThumbnail,
      framePainters: { gl: glPainter, canvas: canvasPainter, yuvToRgba },
      plans: { of: planOf, set: setPlanOf },
      engine: { apiFetch, encodeFormData, GrepMatcher },
    };
  }
}
