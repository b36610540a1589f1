// The ComfyUI servers and workflows of the page, and the jobs each server is
// preparing or running, so work can be spread over servers.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import {
  checkComfyAddress,
  comfyQueueLength,
  ComfyUIError,
  DEFAULT_TIMEOUT_MS,
  normalizeComfyAddress,
  probeComfyUI,
  type ComfyAuthType,
} from './comfyClient';
import {
  clearCredential,
  loadInstances,
  loadWorkflowApiJson,
  loadWorkflows,
  maskedConfigFields,
  newId,
  readCredential,
  saveInstances,
  saveWorkflowApiJson,
  saveWorkflows,
  writeCredential,
  type ComfyUIInstance,
  type ComfyUIWorkflow,
} from './comfyuiStorage';
import { checkWorkflowApiJson, recognizeWorkflow, type Recognition } from './recognizeWorkflow';
import { reconcileBuiltinWorkflows } from './builtinWorkflows';
import { cloudRoute } from './cloudRoute';
import { errorText } from '@/host';

export type InstanceStatus = 'unknown' | 'testing' | 'ok' | 'error';

export interface InstanceDraft {
  id?: string;
  name: string;
  address: string;
  authType: ComfyAuthType;
  authUsername: string;
  authCredential: string;
  timeoutMs: number;
  maxConcurrency: number;
  autodlUuid?: string;
  autodlServicePort?: 6006 | 6008;
}

export function emptyDraft(): InstanceDraft {
  return {
    name: '',
    address: '',
    authType: 'none',
    authUsername: '',
    authCredential: '',
    timeoutMs: DEFAULT_TIMEOUT_MS,
    maxConcurrency: 1,
  };
}

export interface Completeness {
  ready: boolean;
  bound: number;
  required: number;
  missing: string[];
}

/** Which required bindings a workflow record has (no store lookup: lists call it per row). */
export function completenessOf(record: Pick<ComfyUIWorkflow, 'kind' | 'bindings'>): Completeness {
  const required = ['positive_prompt', record.kind === 'video' ? 'output_video' : 'output_image'];
  const missing = required.filter((t) => !record.bindings.some((b) => b.paramType === t)).map((t) => REQUIRED_LABELS[t] ?? t);
  return { ready: missing.length === 0, bound: required.length - missing.length, required: required.length, missing };
}

const REQUIRED_LABELS: Record<string, string> = {
  positive_prompt: '正向提示词',
  output_video: '视频输出节点',
  output_image: '图片输出节点',
};

type Counter = Record<string, number>;

function bump(map: Counter, id: string, by: number): Counter {
  const next = { ...map };
  const value = (next[id] ?? 0) + by;
  if (value <= 0) delete next[id];
  else next[id] = value;
  return next;
}

export const useComfyUIStore = defineStore('comfyui', () => {
  const instances = ref<ComfyUIInstance[]>([]);
  const workflows = ref<ComfyUIWorkflow[]>([]);
  const loaded = ref(false);
  const status = ref<Record<string, InstanceStatus>>({});
  const statusMessage = ref<Record<string, string>>({});
  const inflight = ref<Counter>({});
  const preparing = ref<Counter>({});
  const submitted = ref<Counter>({});

  const enabledInstances = computed(() => instances.value.filter((i) => i.enabled && !i.autodlUuid));
  const imageWorkflows = computed(() => workflows.value.filter((w) => w.kind === 'image'));
  const videoWorkflows = computed(() => workflows.value.filter((w) => w.kind === 'video'));
  const dispatchCapacity = computed(() => enabledInstances.value.length);

  const findInstance = (id: string): ComfyUIInstance | undefined => instances.value.find((i) => i.id === id);
  const findWorkflow = (id: string): ComfyUIWorkflow | undefined => workflows.value.find((w) => w.id === id);

  async function loadAll(): Promise<void> {
    const stored = await loadInstances();
    const kept = stored.filter((i) => !i.autodlUuid);
    if (kept.length !== stored.length) await saveInstances(kept).catch(() => {});
    instances.value = kept;
    workflows.value = await reconcileBuiltinWorkflows(await loadWorkflows());
    loaded.value = true;
  }

  async function ensureLoaded(): Promise<void> {
    if (!loaded.value) await loadAll();
  }

  function validateDraft(draft: InstanceDraft): string | null {
    if (!String(draft.name ?? '').trim()) return '请填写实例名称';
    const addressProblem = checkComfyAddress(draft.address);
    if (addressProblem) return addressProblem;
    if (draft.authType === 'header' && !String(draft.authUsername ?? '').trim()) return '自定义头鉴权需要填写请求头名称';
    const address = normalizeComfyAddress(draft.address);
    const other = instances.value.find((i) => i.id !== draft.id && i.address === address);
    if (other) return `该地址已存在（${other.name}）`;
    return null;
  }

  async function upsert(draft: InstanceDraft): Promise<string> {
    const problem = validateDraft(draft);
    if (problem) throw new Error(problem);
    const id = draft.id || newId();
    const existing = findInstance(id);
    const username = String(draft.authUsername ?? '').trim();
    const record: ComfyUIInstance = {
      id,
      name: draft.name.trim(),
      address: normalizeComfyAddress(draft.address),
      enabled: true,
      authType: draft.authType,
      timeoutMs: draft.timeoutMs > 0 && Number.isFinite(draft.timeoutMs) ? draft.timeoutMs : DEFAULT_TIMEOUT_MS,
      maxConcurrency: draft.maxConcurrency >= 1 ? Math.trunc(draft.maxConcurrency) : 1,
    };
    if (draft.authType !== 'none' && username) record.authUsername = username;
    const uuid = draft.autodlUuid ?? existing?.autodlUuid;
    if (uuid) record.autodlUuid = uuid;
    const port = draft.autodlServicePort ?? existing?.autodlServicePort;
    if (port) record.autodlServicePort = port;
    if (existing) {
      record.enabled = existing.enabled;
      if (existing.address !== record.address || existing.authType !== record.authType) {
        status.value = { ...status.value, [id]: 'unknown' };
        statusMessage.value = { ...statusMessage.value, [id]: '' };
      } else if (existing.probed) {
        record.probed = existing.probed;
      }
      instances.value = instances.value.map((i) => (i.id === id ? record : i));
    } else {
      instances.value = [...instances.value, record];
    }
    if (draft.authType === 'none') await clearCredential(id);
    else if (draft.authCredential) await writeCredential(id, draft.authCredential);
    await saveInstances(instances.value.filter((i) => !i.id.startsWith('autodl:')));
    return id;
  }

  const persistInstances = (): Promise<void> => saveInstances(instances.value.filter((i) => !i.id.startsWith('autodl:')));

  async function remove(id: string): Promise<void> {
    instances.value = instances.value.filter((i) => i.id !== id);
    const { [id]: _s, ...restStatus } = status.value;
    const { [id]: _m, ...restMessage } = statusMessage.value;
    status.value = restStatus;
    statusMessage.value = restMessage;
    await clearCredential(id);
    await persistInstances();
  }

  async function removeByAutodlUuid(uuid: string): Promise<void> {
    for (const i of instances.value.filter((x) => x.autodlUuid === uuid)) await remove(i.id);
  }

  async function toggle(id: string, enabled: boolean): Promise<void> {
    instances.value = instances.value.map((i) => (i.id === id ? { ...i, enabled } : i));
    await persistInstances();
  }

  async function hasCredential(id: string): Promise<boolean> {
    return (await readCredential(id)) !== undefined;
  }

  async function testConnection(id: string, signal?: AbortSignal): Promise<boolean> {
    const instance = findInstance(id);
    if (!instance) return false;
    status.value = { ...status.value, [id]: 'testing' };
    statusMessage.value = { ...statusMessage.value, [id]: '正在连接…' };
    try {
      const probed = await probeComfyUI(instance, await readCredential(id), signal);
      const files = Object.values(probed.models).reduce((n, list) => n + list.length, 0);
      instances.value = instances.value.map((i) => (i.id === id ? { ...i, probed } : i));
      status.value = { ...status.value, [id]: 'ok' };
      statusMessage.value = {
        ...statusMessage.value,
        [id]: `已连接 · ${probed.nodeCount} 个节点${files > 0 ? ` · ${files} 个模型文件` : ' · 未检测到模型文件'}`,
      };
      await persistInstances();
      return true;
    } catch (e) {
      if (e instanceof ComfyUIError && e.kind === 'aborted') {
        status.value = { ...status.value, [id]: 'unknown' };
        statusMessage.value = { ...statusMessage.value, [id]: '' };
      } else {
        status.value = { ...status.value, [id]: 'error' };
        statusMessage.value = { ...statusMessage.value, [id]: errorText(e) };
      }
      return false;
    }
  }

  async function pickInstance(signal?: AbortSignal): Promise<ComfyUIInstance | null> {
    const candidates = enabledInstances.value;
    if (candidates.length === 0) return null;
    if (candidates.length === 1) return candidates[0] ?? null;
    const loads = await Promise.all(
      candidates.map(async (i) => {
        const queued = await comfyQueueLength(i, await readCredential(i.id), signal).catch(() => 0);
        return queued + (inflight.value[i.id] ?? 0);
      }),
    );
    let best = 0;
    for (let k = 1; k < candidates.length; k++) if ((loads[k] ?? 0) < (loads[best] ?? 0)) best = k;
    return candidates[best] ?? null;
  }

  function noteCloud(id: string): void {
    if (id.startsWith('autodl:') || findInstance(id)?.autodlUuid) cloudRoute().noteActivity(id);
  }

  function slotState(id: string): { preparing: number; submitted: number } {
    return { preparing: preparing.value[id] ?? 0, submitted: submitted.value[id] ?? 0 };
  }

  function markDispatched(id: string): void {
    preparing.value = bump(preparing.value, id, 1);
    inflight.value = bump(inflight.value, id, 1);
    noteCloud(id);
  }

  function acceptPrompt(id: string): void {
    if ((preparing.value[id] ?? 0) > 0) {
      preparing.value = bump(preparing.value, id, -1);
      submitted.value = bump(submitted.value, id, 1);
    }
    noteCloud(id);
  }

  function markFinished(id: string, phase?: 'preparing' | 'submitted'): void {
    const prep = preparing.value[id] ?? 0;
    const which = phase ?? (prep > 0 ? 'preparing' : 'submitted');
    if (which === 'preparing' && prep > 0) preparing.value = bump(preparing.value, id, -1);
    else if ((submitted.value[id] ?? 0) > 0) submitted.value = bump(submitted.value, id, -1);
    else if (prep > 0) preparing.value = bump(preparing.value, id, -1);
    inflight.value = bump(inflight.value, id, -1);
    noteCloud(id);
  }

  async function importWorkflow(text: string, name: string, kind: 'image' | 'video'): Promise<{ id: string; recognition: Recognition }> {
    const checked = checkWorkflowApiJson(text);
    if (!checked.ok) throw new Error(checked.message || '工作流校验失败');
    const recognition = recognizeWorkflow(checked.apiJson);
    const id = newId();
    await saveWorkflowApiJson(id, text);
    workflows.value = [
      ...workflows.value,
      {
        id,
        name: name.trim() || '未命名工作流',
        kind,
        bindings: recognition.bindings,
        configFields: maskedConfigFields(recognition.configFields),
      },
    ];
    await saveWorkflows(workflows.value);
    return { id, recognition };
  }

  async function readWorkflowJson(id: string): Promise<string | null> {
    return loadWorkflowApiJson(id);
  }

  async function reRecognize(id: string): Promise<Recognition | null> {
    const record = findWorkflow(id);
    if (!record) return null;
    const text = await loadWorkflowApiJson(id);
    if (text === null) return null;
    const checked = checkWorkflowApiJson(text);
    if (!checked.ok) return null;
    const recognition = recognizeWorkflow(checked.apiJson);
    const manual = record.bindings.filter((b) => b.origin === 'manual');
    const manualTypes = new Set(manual.map((b) => b.paramType));
    const bindings = [...manual, ...recognition.bindings.filter((b) => !manualTypes.has(b.paramType))];
    workflows.value = workflows.value.map((w) =>
      w.id === id ? { ...w, bindings, configFields: maskedConfigFields(recognition.configFields) } : w,
    );
    await saveWorkflows(workflows.value);
    return recognition;
  }

  async function duplicateWorkflow(id: string): Promise<string | null> {
    const record = findWorkflow(id);
    if (!record) return null;
    const text = await loadWorkflowApiJson(id);
    if (text === null) return null;
    const copyId = newId();
    await saveWorkflowApiJson(copyId, text);
    const { builtin: _b, ...rest } = JSON.parse(JSON.stringify(record)) as ComfyUIWorkflow;
    workflows.value = [...workflows.value, { ...rest, id: copyId, name: `${record.name}-副本`, derivedFrom: id }];
    await saveWorkflows(workflows.value);
    return copyId;
  }

  async function removeWorkflow(id: string): Promise<void> {
    const record = findWorkflow(id);
    if (!record || record.builtin) return;
    workflows.value = workflows.value
      .filter((w) => w.id !== id)
      .map((w) => {
        if (w.derivedFrom !== id) return w;
        const { derivedFrom: _d, ...rest } = w;
        return rest;
      });
    await saveWorkflows(workflows.value);
  }

  function bindingCompleteness(id: string): Completeness {
    const record = findWorkflow(id);
    if (!record) return { ready: false, bound: 0, required: 0, missing: ['工作流不存在'] };
    return completenessOf(record);
  }

  return {
    instances,
    workflows,
    loaded,
    status,
    statusMessage,
    inflight,
    preparing,
    submitted,
    enabledInstances,
    imageWorkflows,
    videoWorkflows,
    dispatchCapacity,
    load: loadAll,
    loadAll,
    ensureLoaded,
    validateDraft,
    upsert,
    remove,
    removeByAutodlUuid,
    toggle,
    hasCredential,
    testConnection,
    pickInstance,
    slotState,
    markDispatched,
    acceptPrompt,
    markFinished,
    importWorkflow,
    readWorkflowJson,
    reRecognize,
    duplicateWorkflow,
    removeWorkflow,
    bindingCompleteness,
  };
});
