// Files of the ComfyUI instances and workflows beside the application
// configuration (local storage in a plain browser), and the instance secrets
// in the credential store.
import { invoke, isDesktopHost } from '@/host/invoke';
import { isSiteId } from '@/sites/manifest';
import { configDir } from '@/shell/configFile';
import { normalizeComfyAddress, DEFAULT_TIMEOUT_MS, type ComfyAuthType, type ComfyProbe } from './comfyClient';
import type { WorkflowBinding, WorkflowConfigItem } from './recognizeWorkflow';
import type { DurationBinding } from './injectWorkflow';
import { sha256Hex } from '@/shell/text/sha256';

export interface ComfyUIInstance {
  id: string;
  name: string;
  address: string;
  enabled: boolean;
  authType: ComfyAuthType;
  authUsername?: string;
  timeoutMs: number;
  maxConcurrency: number;
  probed?: ComfyProbe;
  autodlUuid?: string;
  autodlServicePort?: 6006 | 6008;
}

export interface MediaLimits {
  image: number;
  video: number;
  audio: number;
}

export interface ComfyUIWorkflow {
  id: string;
  name: string;
  kind: 'image' | 'video';
  bindings: WorkflowBinding[];
  configFields: WorkflowConfigItem[];
  duration?: DurationBinding;
  mediaLimits?: MediaLimits;
  builtin?: true;
  derivedFrom?: string;
}

export const INSTANCES_FILE = 'comfyui-instances.json';
export const WORKFLOWS_FILE = 'comfyui-workflows.json';
export const WORKFLOW_DIR = 'comfyui-workflows';
const LS_INSTANCES = 'comfyui.instances';
const LS_WORKFLOWS = 'comfyui.workflows';
export const CREDENTIAL_KEY = 'authCredential';

function randomTail(n: number): string {
  let s = '';
  for (let i = 0; i < n; i++) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

/** A fresh id for an instance or a workflow. */
export const newId = (): string => `${Date.now().toString(36)}-${randomTail(6)}`;

async function readText(rel: string, lsKey: string): Promise<string | null> {
  if (!isDesktopHost()) return globalThis.localStorage?.getItem(lsKey) ?? null;
  const root = await configDir();
  return invoke('fs_read_text', { root, rel });
}

async function writeText(rel: string, lsKey: string, content: string): Promise<void> {
  if (!isDesktopHost()) {
    globalThis.localStorage?.setItem(lsKey, content);
    return;
  }
  const root = await configDir();
  await invoke('fs_write_text_atomic', { root, rel, content });
}

/** One write after another; a failed write does not stop the next. */
function queue(): (job: () => Promise<void>) => Promise<void> {
  let tail: Promise<void> = Promise.resolve();
  return (job) => {
    const run = tail.then(job, job);
    tail = run.catch(() => {});
    return run;
  };
}

const instanceQueue = queue();
const workflowQueue = queue();

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const positiveFinite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

export function normalizeInstance(raw: unknown): ComfyUIInstance | null {
  if (!isObject(raw) || typeof raw.id !== 'string' || !raw.id.trim()) return null;
  const address = typeof raw.address === 'string' ? normalizeComfyAddress(raw.address) : '';
  if (!address) return null;
  const name = typeof raw.name === 'string' && raw.name.trim() ? raw.name.trim() : address;
  const authType: ComfyAuthType = raw.authType === 'basic' || raw.authType === 'header' ? raw.authType : 'none';
  const out: ComfyUIInstance = {
    id: raw.id.trim(),
    name,
    address,
    enabled: raw.enabled !== false,
    authType,
    timeoutMs: positiveFinite(raw.timeoutMs) ? raw.timeoutMs : DEFAULT_TIMEOUT_MS,
    maxConcurrency: positiveFinite(raw.maxConcurrency) ? Math.trunc(raw.maxConcurrency) || 1 : 1,
  };
  if (typeof raw.authUsername === 'string') out.authUsername = raw.authUsername;
  const p = raw.probed;
  if (isObject(p) && Number.isFinite(p.nodeCount) && Number.isFinite(p.lastProbedAt)) {
    const models: Record<string, string[]> = {};
    if (isObject(p.models)) {
      for (const [folder, list] of Object.entries(p.models)) {
        if (Array.isArray(list)) models[folder] = list.filter((x): x is string => typeof x === 'string');
      }
    }
    out.probed = { nodeCount: p.nodeCount as number, models, lastProbedAt: p.lastProbedAt as number };
  }
  if (typeof raw.autodlUuid === 'string' && raw.autodlUuid.trim()) out.autodlUuid = raw.autodlUuid.trim();
  if (raw.autodlServicePort === 6006 || raw.autodlServicePort === 6008) out.autodlServicePort = raw.autodlServicePort;
  return out;
}

export async function loadInstances(): Promise<ComfyUIInstance[]> {
  try {
    const text = await readText(INSTANCES_FILE, LS_INSTANCES);
    if (text === null) return [];
    const parsed = JSON.parse(text) as { instances?: unknown };
    if (!Array.isArray(parsed?.instances)) return [];
    return parsed.instances.map(normalizeInstance).filter((i): i is ComfyUIInstance => i !== null);
  } catch {
    return [];
  }
}

export function saveInstances(list: readonly ComfyUIInstance[]): Promise<void> {
  const text = JSON.stringify({ schemaVersion: 1, instances: list }, null, 2);
  return instanceQueue(() => writeText(INSTANCES_FILE, LS_INSTANCES, text));
}

function isWorkflowRecord(v: unknown): v is ComfyUIWorkflow {
  return (
    isObject(v) &&
    typeof v.id === 'string' &&
    v.id !== '' &&
    typeof v.name === 'string' &&
    (v.kind === 'image' || v.kind === 'video') &&
    Array.isArray(v.bindings)
  );
}

export async function loadWorkflows(): Promise<ComfyUIWorkflow[]> {
  try {
    const text = await readText(WORKFLOWS_FILE, LS_WORKFLOWS);
    if (text === null) return [];
    const parsed = JSON.parse(text) as { workflows?: unknown };
    if (!Array.isArray(parsed?.workflows)) return [];
    return parsed.workflows.filter(isWorkflowRecord).map((w) => ({ ...w, configFields: Array.isArray(w.configFields) ? w.configFields : [] }));
  } catch {
    return [];
  }
}

/**
 * Secret values found in a graph never reach the workflow list in clear: the
 * list keeps a masked form that still shows there is a value.
 */
export function maskSecret(value: string): string {
  if (!value) return value;
  if (value.length < 8) return '••••';
  return `${value.slice(0, 2)}••••${value.slice(-2)}`;
}

export function maskedConfigFields(items: readonly WorkflowConfigItem[]): WorkflowConfigItem[] {
  return items.map((item) => (item.kind === 'secret' ? { ...item, originalValue: maskSecret(item.originalValue) } : { ...item }));
}

export function saveWorkflows(list: readonly ComfyUIWorkflow[]): Promise<void> {
  const stored = list.map((w) => ({ ...w, configFields: maskedConfigFields(w.configFields ?? []) }));
  const text = JSON.stringify({ schemaVersion: 1, workflows: stored }, null, 2);
  return workflowQueue(() => writeText(WORKFLOWS_FILE, LS_WORKFLOWS, text));
}

export function saveWorkflowApiJson(id: string, text: string): Promise<void> {
  return writeText(`${WORKFLOW_DIR}/${id}.json`, `${LS_WORKFLOWS}.${id}`, text);
}

export async function loadWorkflowApiJson(id: string): Promise<string | null> {
  try {
    return await readText(`${WORKFLOW_DIR}/${id}.json`, `${LS_WORKFLOWS}.${id}`);
  } catch {
    return null;
  }
}

/**
 * The credential-store owner of an instance's secret: "comfyui-" and the
 * lower-cased id when that is a valid site id, else a hash of the id (ids of
 * cloud instances hold ":", which owners may not).
 */
export function credentialOwner(instanceId: string): string {
  const plain = `comfyui-${instanceId.toLowerCase()}`;
  if (isSiteId(plain)) return plain;
  return `comfyui-h${sha256Hex(instanceId).slice(0, 16)}`;
}

export async function readCredential(id: string): Promise<string | undefined> {
  if (!isDesktopHost()) return undefined;
  try {
    const answer = await invoke('get_api_site_secrets', {
      siteId: credentialOwner(id),
      inputKeys: [CREDENTIAL_KEY],
    });
    const value = answer?.[CREDENTIAL_KEY];
    return typeof value === 'string' && value ? value : undefined;
  } catch {
    return undefined;
  }
}

export async function writeCredential(id: string, value: string): Promise<void> {
  if (!isDesktopHost()) return;
  if (!value) {
    await clearCredential(id);
    return;
  }
  await invoke('set_api_site_secret', { siteId: credentialOwner(id), inputKey: CREDENTIAL_KEY, value });
}

export async function clearCredential(id: string): Promise<void> {
  if (!isDesktopHost()) return;
  try {
    await invoke('clear_api_site_secret', { siteId: credentialOwner(id), inputKey: CREDENTIAL_KEY });
  } catch {
    // Clearing never fails visibly: nothing stored is as good as cleared.
  }
}
