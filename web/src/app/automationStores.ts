// What the end-to-end tests may reach in the page (only under automation,
// through `window.__orvaAutomation`): the live stores by their ids, created
// on first use in the page's Pinia, and one call of an installed site's
// export on a full host.
import { useConfigStore } from '@/shell/configStore';
import { useApiSitesStore } from '@/sites/apiSitesStore';
import { useComfyUIStore } from '@/comfyui/comfyuiStore';
import { useAutoDlStore } from '@/cloudGpu/autodlStore';
import { useSessionsStore } from '@/agent/sessions/sessionsStore';
import { useChatAgentStore } from '@/agent/loop/chatAgent';
import { useViewRequestsStore } from '@/agent/loop/viewRequests';
import { useWorkingFoldersStore } from '@/agent/assembly/workingFolders';
import { useNotifyCenterStore } from '@/agent/interactions/notifyCenter';
import { useProjectsStore } from '@/works/projectsStore';
import { compileSite, instantiateSite } from '@/sites/compileSite';
import { checkSiteCandidate } from '@/sites/checkSiteCandidate';
import { configureSiteRealms } from '@/sites/realm/siteRealm';
import { loadSiteRegistry } from '@/sites/siteRegistry';
import { normalizeApiSitesConfig } from '@/shell/appConfig';
import { buildSiteHost } from '@/sites/siteHost';
import { effectiveInputValues } from '@/sites/siteInputs';
import { TEXT_FACTORIES } from '@/sites/textFactories';
import { errorText } from '@/host';

const STORES: Record<string, () => unknown> = {
  config: useConfigStore,
  apiSites: useApiSitesStore,
  comfyui: useComfyUIStore,
  autodl: useAutoDlStore,
  sessions: useSessionsStore,
  chatAgent: useChatAgentStore,
  chatViewRequests: useViewRequestsStore,
  workingFolders: useWorkingFoldersStore,
  notifyCenter: useNotifyCenterStore,
  projects: useProjectsStore,
};

/** The live store of that id; throws for an id no store has. */
export function automationStore(id: string): unknown {
  const use = Object.prototype.hasOwnProperty.call(STORES, id) ? STORES[id] : undefined;
  if (!use) throw new Error(`no store with the id "${id}"`);
  return use();
}

/**
 * Calls `imageRequest` or `videoRequest` of a loaded site with its first model
 * of that kind; for "text", answers the binding `textRequest` makes.
 */
export async function automationSiteCall(siteId: string, kind: 'text' | 'image' | 'video', request: unknown): Promise<unknown> {
  const sites = useApiSitesStore();
  const config = useConfigStore();
  const entry = sites.sites.find((s) => s.id === siteId);
  if (!entry) throw new Error(`no site "${siteId}"`);
  const model = entry.vendor.models.find((m) => m.type === kind);
  if (!model) throw new Error(`site "${siteId}" has no ${kind} model`);
  const context = { audit: { siteId, siteName: String(entry.vendor.name), modelType: kind, modelName: model.modelName } };
  const instance = await instantiateSite(entry.factory, {
    host: buildSiteHost(context, { textFactories: TEXT_FACTORIES }),
    overrides: effectiveInputValues(entry.vendor, config.cfg.apiSites.sites[siteId], kind, entry.secretValues),
    context,
  });
  if (kind === 'text') return instance.exports.textRequest(model, false, '');
  return kind === 'image' ? instance.exports.imageRequest(request, model) : instance.exports.videoRequest(request, model);
}

/** Media generation through the sites, loaded on first use. */
export const automationMedia = {
  executeActiveImage: async (o: Parameters<typeof import('@/sites/generateMedia').executeActiveImage>[0]) => (await import('@/sites/generateMedia')).executeActiveImage(o),
  executeActiveVideo: async (o: Parameters<typeof import('@/sites/generateMedia').executeActiveVideo>[0]) => (await import('@/sites/generateMedia')).executeActiveVideo(o),
  executeQueryImage: async (o: Parameters<typeof import('@/sites/generateMedia').executeQueryImage>[0]) => (await import('@/sites/generateMedia')).executeQueryImage(o),
  executeQueryVideo: async (o: Parameters<typeof import('@/sites/generateMedia').executeQueryVideo>[0]) => (await import('@/sites/generateMedia')).executeQueryVideo(o),
};

export interface SiteRunReport {
  candidate: { ok: boolean; summary: string };
  loadErrors: string[];
  result?: unknown;
  error?: string;
}

/**
 * One site source through the whole road a user's file takes: the candidate
 * check, the registry load, then one `imageRequest` on a full host with
 * `ownKey` as its own API key. Nothing is installed.
 */
export async function automationRunSource(source: string, request: unknown, ownKey = ''): Promise<SiteRunReport> {
  const candidate = await checkSiteCandidate(source);
  const firstIssue = Object.values(candidate.stages).find((s) => !s.ok && !s.skipped);
  const report: SiteRunReport = {
    candidate: { ok: candidate.ok, summary: candidate.ok ? String(candidate.siteId) : firstIssue?.issues[0]?.message ?? firstIssue?.message ?? '' },
    loadErrors: [],
  };
  if (!candidate.ok) return report;
  const id = String(candidate.siteId);
  const handle = await compileSite(source);
  const registry = await loadSiteRegistry([{ id, sourceKind: 'user', source, sourceHash: handle.sourceHash }], normalizeApiSitesConfig({}));
  report.loadErrors = registry.errors.map((e) => e.message);
  const entry = registry.sites[0];
  const model = entry?.vendor.models.find((m) => m.type === 'image');
  if (!entry || !model) return report;
  const context = { audit: { siteId: id, siteName: String(entry.vendor.name), modelType: 'image' as const, modelName: model.modelName } };
  try {
    const instance = await instantiateSite(entry.factory, {
      host: buildSiteHost(context, { textFactories: TEXT_FACTORIES }),
      overrides: { apiKey: ownKey },
      context,
    });
    report.result = await instance.exports.imageRequest(request, model);
  } catch (e) {
    report.error = errorText(e);
  }
  return report;
}

/** The site realms' watchdog, for tests that need a short hang limit. */
export const automationSiteRealms = {
  configure: configureSiteRealms,
  runSource: automationRunSource,
  figures: async (rounds?: number, bigBytes?: number) => (await import('@/sites/realm/realmFigures')).realmFigures(rounds, bigBytes),
};
