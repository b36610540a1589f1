// Test fixture of the chat loop: the fake model server on loopback, the
// packaged preset sites pointed at it, a fresh Pinia with the chat store
// configured for tests, and collectors for toasts and checkpoints.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, beforeAll } from 'vitest';
import { normalizeApiSitesConfig } from '@/shell/appConfig';
import { loadSiteRegistry } from '@/sites/siteRegistry';
import { type ModelServer, startModelServer } from '../../../../scripts/fakes/model-server.mjs';
import { setTextState } from '@/textModels';
import type { AgentTool } from '@/pipeline/toolContract';
import type { AssemblyServices } from '../assembly/services';
import { configureChatAgent, resetChatAgentOptions, useChatAgentStore, type ChatAgentOptions } from './chatAgent';

export const KEY = 'sk-fake-loop-0123456789';
const PRESETS = path.resolve(__dirname, '../../../../resources/api-site-presets');

const record = (id: string) => {
  const source = readFileSync(path.join(PRESETS, `${id}.ts`), 'utf8');
  return { id, sourceKind: 'builtin' as const, source, sourceHash: createHash('sha256').update(source).digest('hex') };
};

/** Three preset sites on the fake: "openai-compatible"/"chat" (images), "openai"/"gpt-4o-mini", "deepseek"/"deepseek-chat" (text only). */
export async function pointSitesAt(fake: ModelServer, active: { siteId: string; modelName: string } | null): Promise<void> {
  const config = normalizeApiSitesConfig({
    sites: {
      'openai-compatible': { enabled: true, publicInputValues: { baseUrl: fake.url + '/v1', textModelId: 'fake-model' } },
      openai: { enabled: true, publicInputValues: { baseUrl: fake.url + '/v1' } },
      deepseek: { enabled: true, publicInputValues: { baseUrl: fake.url } },
    },
    ...(active ? { activeModels: { text: active } } : {}),
  });
  const registry = await loadSiteRegistry([record('openai-compatible'), record('openai'), record('deepseek')], config);
  if (registry.errors.length) throw new Error(JSON.stringify(registry.errors));
  for (const site of registry.sites) {
    site.secretValues = { apiKey: KEY };
    site.secretStatus = { apiKey: true };
  }
  setTextState(() => ({ registry, config }));
}

export interface LoopHarness {
  store: ReturnType<typeof useChatAgentStore>;
  toasts: Array<{ text: string; kind: string }>;
  checkpoints: Array<{ id: string; immediate: boolean }>;
}

/** A fresh store whose tools are `tools()` and whose services are test ones. */
export function makeStore(o: { tools?: () => AgentTool[]; services?: Partial<AssemblyServices>; extra?: ChatAgentOptions } = {}): LoopHarness {
  const toasts: LoopHarness['toasts'] = [];
  const checkpoints: LoopHarness['checkpoints'] = [];
  resetChatAgentOptions();
  configureChatAgent({
    services: {
      isDesktop: () => true,
      toast: (text, kind) => toasts.push({ text, kind }),
      projects: () => null,
      works: () => [],
      skillRoots: async () => [],
      memory: () => null,
      mcpTools: async () => [],
      ...o.services,
    },
    buildTools: async () => o.tools?.() ?? [],
    distill: async () => 0,
    ...o.extra,
  });
  setActivePinia(createPinia());
  const store = useChatAgentStore();
  store.setCallbacks({ onCheckpoint: (id, immediate) => void checkpoints.push({ id, immediate }), requestApproval: () => true });
  return { store, toasts, checkpoints };
}

/**
 * Starts the fake model server before the file's tests and stops it after
 * them, clearing the text layer's state; `onStart` receives the server.
 */
export function useModelServer(onStart: (server: ModelServer) => void): void {
  let server: ModelServer | undefined;
  beforeAll(async () => {
    server = await startModelServer({ key: KEY });
    onStart(server);
  });
  afterAll(async () => {
    setTextState(null);
    await server?.stop();
  });
}

export { startModelServer, type ModelServer };
