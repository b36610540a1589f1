// The pool of rented cloud GPUs: binds the developer token, keeps the machine
// list and balance fresh, starts, stops, releases and creates machines, hands
// a ready machine to each generation job (starting or waiting for one when
// needed) and shuts idle machines down so they stop costing money.
import { defineStore } from 'pinia';
import { computed, ref, shallowRef } from 'vue';
import { useComfyUIStore } from '@/comfyui/comfyuiStore';
import type { ComfyUIInstance } from '@/comfyui/comfyuiStorage';
import { statusClass, statusLabel } from './autodlCatalogue';
import {
  abortError,
  AutoDlError,
  createInstance,
  failureText,
  fetchBalance,
  isAbortError,
  isBooting,
  isComfyReady,
  listInstancesWithDetails,
  mergeInstances,
  NO_TOKEN_TEXT,
  powerOff,
  powerOn,
  releaseInstance,
  sleep,
  toComfyInstance,
  waitForComfyInstance,
  waitForStatus,
  type Balance,
  type CloudGpuInstance,
} from './autodlClient';
import { decideForJob, type Decision, type Slots } from './autodlDecide';
import {
  DEFAULT_HOSTING,
  clearToken,
  isWholeMinutes,
  maskToken,
  normalizeQuickLease,
  readHosting,
  readLocalNames,
  readQuickLease,
  readToken,
  readTokenHint,
  writeHosting,
  writeLocalNames,
  writeQuickLease,
  writeToken,
  type HostingConfig,
  type QuickLease,
} from './autodlSettings';
import { errorText } from '@/host';

export const IDLE_TICK_MS = 30_000;
export const POLL_MS = 20_000;
export const CLAIM_RETRY_MS = 400;
export const START_WAIT_MS = 600_000;
export const STOP_WAIT_MS = 120_000;
export const NOT_BOUND_TEXT = '尚未绑定 AutoDL 开发者 Token';
export const NO_FREE_GPU_TEXT =
  '这台云卡所在主机没有空闲 GPU。平台列表是全区可租的机器，开机不会自动换机。请点「快速租赁」新开一台，或到 AutoDL 控制台迁移实例。';
export const NO_COMFY_ADDRESS_TEXT = '云卡已开机但还没拿到 ComfyUI 地址';

/** The pool's clock; tests move it with fake timers or replace `now`. */
export const poolClock = { now: (): number => Date.now() };

export const useAutoDlStore = defineStore('autodl', () => {
  const connected = ref(false);
  const tokenHint = ref('');
  const balance = ref<Balance | null>(null);
  // Replaced whole on every change (never edited in place): a shallow ref
  // spares deep proxies over every machine record the cards read.
  const instances = shallowRef<CloudGpuInstance[]>([]);
  const quickLease = ref<QuickLease>(readQuickLease());
  const hosting = ref<HostingConfig>(readHosting());
  const loaded = ref(false);
  const binding = ref(false);
  const refreshing = ref(false);
  const creating = ref(false);
  const busyUuid = ref('');
  const errorMessage = ref('');
  const settingsOpen = ref(false);

  // Internal: never shown, never stored beside the page's state.
  let token = '';
  let localNames: Record<string, string> = readLocalNames();
  let lastActivity = poolClock.now();
  let idleTimer: ReturnType<typeof setInterval> | null = null;
  let pollTimer: ReturnType<typeof setInterval> | null = null;
  let refreshRunning = false;
  let idleRunning = false;
  let claimQueue: Promise<unknown> = Promise.resolve();
  let bindGeneration = 0;
  const loading = shallowRef<Promise<void> | null>(null);

  const runningCount = computed(() => instances.value.filter((i) => statusClass(i.status) === 'running').length);

  const find = (uuid: string): CloudGpuInstance | undefined => instances.value.find((i) => i.uuid === uuid);
  const patch = (uuid: string, changes: Partial<CloudGpuInstance>): void => {
    instances.value = instances.value.map((i) => (i.uuid === uuid ? { ...i, ...changes } : i));
  };

  function slotsOf(uuid: string): Slots {
    const comfy = useComfyUIStore();
    const ids = new Set([`autodl:${uuid}`, ...comfy.instances.filter((i) => i.autodlUuid === uuid).map((i) => i.id)]);
    let preparing = 0;
    let submitted = 0;
    for (const id of ids) {
      preparing += comfy.preparing[id] ?? 0;
      submitted += comfy.submitted[id] ?? 0;
    }
    return { preparing, submitted };
  }

  function noteActivity(): void {
    lastActivity = poolClock.now();
  }

  // ---- loading and binding --------------------------------------------

  async function load(): Promise<void> {
    const generation = bindGeneration;
    const stored = await readToken();
    loaded.value = true;
    // A bind or disconnect while the stored token was read wins over it.
    if (generation !== bindGeneration) return;
    token = stored;
    if (!token) {
      connected.value = false;
      tokenHint.value = '';
      instances.value = [];
      balance.value = null;
      return;
    }
    connected.value = true;
    tokenHint.value = readTokenHint() || maskToken(token);
    await refresh({ silent: true }).catch(() => {});
    syncIdleTimer();
  }

  function ensureLoaded(): Promise<void> {
    if (loaded.value) return Promise.resolve();
    loading.value ??= load().finally(() => (loading.value = null));
    return loading.value;
  }

  /** Answers the number of machines on the account. */
  async function bind(raw: string): Promise<number> {
    const candidate = raw.trim();
    if (!candidate) throw new AutoDlError(NO_TOKEN_TEXT);
    binding.value = true;
    errorMessage.value = '';
    try {
      const [b, list] = await Promise.all([fetchBalance(candidate), listInstancesWithDetails(candidate)]);
      await writeToken(candidate);
      bindGeneration++;
      token = candidate;
      loaded.value = true;
      connected.value = true;
      tokenHint.value = maskToken(candidate);
      balance.value = b;
      instances.value = mergeInstances(instances.value, list, localNames);
      noteActivity();
      syncIdleTimer();
      return list.length;
    } catch (e) {
      errorMessage.value = failureText(e, '绑定失败');
      throw e;
    } finally {
      binding.value = false;
    }
  }

  async function disconnect(): Promise<void> {
    bindGeneration++;
    await clearToken();
    token = '';
    connected.value = false;
    tokenHint.value = '';
    balance.value = null;
    instances.value = [];
    errorMessage.value = '';
    stopIdleTimer();
    stopPolling();
  }

  async function refresh({ silent = false }: { silent?: boolean } = {}): Promise<void> {
    if (refreshRunning) return;
    refreshRunning = true;
    if (!silent) refreshing.value = true;
    errorMessage.value = '';
    try {
      if (!token) {
        connected.value = false;
        errorMessage.value = NOT_BOUND_TEXT;
        throw new AutoDlError(NOT_BOUND_TEXT);
      }
      const [b, list] = await Promise.allSettled([fetchBalance(token), listInstancesWithDetails(token)]);
      if (b.status === 'fulfilled') balance.value = b.value;
      if (list.status === 'rejected') {
        errorMessage.value = failureText(list.reason, '同步 AutoDL 失败');
        throw list.reason;
      }
      instances.value = mergeInstances(instances.value, list.value, localNames);
    } finally {
      refreshRunning = false;
      refreshing.value = false;
    }
  }

  const quietRefresh = (): Promise<void> => refresh({ silent: true }).catch(() => {});

  // ---- machine actions --------------------------------------------------

  async function start(uuid: string, gpuType?: string, signal?: AbortSignal): Promise<void> {
    const before = find(uuid)?.status || 'stopped';
    busyUuid.value = uuid;
    patch(uuid, { status: 'starting' });
    try {
      await powerOn(token, uuid, gpuType?.trim() || quickLease.value.gpuSpecUuid, signal);
      await waitForStatus(token, uuid, 'running', { timeoutMs: START_WAIT_MS, signal });
      noteActivity();
      await quietRefresh();
    } catch (e) {
      patch(uuid, { status: before });
      errorMessage.value = failureText(e, '开机失败');
      throw e;
    } finally {
      if (busyUuid.value === uuid) busyUuid.value = '';
    }
  }

  async function stop(uuid: string): Promise<void> {
    const before = find(uuid)?.status || 'running';
    busyUuid.value = uuid;
    patch(uuid, { status: 'stopping' });
    try {
      await powerOff(token, uuid);
      await waitForStatus(token, uuid, 'stopped', { timeoutMs: STOP_WAIT_MS });
      await quietRefresh();
    } catch (e) {
      patch(uuid, { status: before });
      errorMessage.value = failureText(e, '关机失败');
      throw e;
    } finally {
      if (busyUuid.value === uuid) busyUuid.value = '';
    }
  }

  async function release(uuid: string): Promise<void> {
    if (statusClass(find(uuid)?.status) !== 'stopped') throw new AutoDlError('设备退租前请先将设备关机');
    busyUuid.value = uuid;
    try {
      await releaseInstance(token, uuid);
      await useComfyUIStore().removeByAutodlUuid(uuid);
      if (uuid in localNames) {
        const { [uuid]: _dropped, ...rest } = localNames;
        localNames = rest;
        writeLocalNames(localNames);
      }
      await quietRefresh();
    } catch (e) {
      errorMessage.value = failureText(e, '设备退租失败');
      throw e;
    } finally {
      if (busyUuid.value === uuid) busyUuid.value = '';
    }
  }

  async function create(): Promise<string> {
    const lease = normalizeQuickLease(quickLease.value);
    if (!quickLease.value.applicationUuid.trim()) throw new AutoDlError('缺少预设应用');
    creating.value = true;
    let uuid = '';
    try {
      saveQuickLease(lease);
      uuid = await createInstance(token, lease);
      await quietRefresh();
    } catch (e) {
      errorMessage.value = failureText(e, '快速租赁失败');
      throw e;
    } finally {
      creating.value = false;
    }
    // Starting may take minutes: the card shows it, and a failure lands in errorMessage.
    if (uuid && hosting.value.autoStartEnabled && statusClass(find(uuid)?.status) !== 'running') {
      void start(uuid, lease.gpuSpecUuid).catch(() => {});
    }
    return uuid;
  }

  function saveQuickLease(changes: Partial<QuickLease>): void {
    quickLease.value = normalizeQuickLease({ ...quickLease.value, ...changes });
    writeQuickLease(quickLease.value);
  }

  function rename(uuid: string, name: string): void {
    const trimmed = name.trim();
    if (!trimmed) throw new AutoDlError('设备名称不能为空');
    const machine = find(uuid);
    const next = { ...localNames };
    if (!machine || trimmed === machine.name) delete next[uuid];
    else next[uuid] = trimmed;
    localNames = next;
    writeLocalNames(localNames);
    if (machine) patch(uuid, { localName: next[uuid] ?? '' });
  }

  function saveHosting(changes: Partial<HostingConfig>): void {
    const merged = { ...hosting.value, ...changes };
    if (!isWholeMinutes(merged.idleShutdownMinutes)) merged.idleShutdownMinutes = DEFAULT_HOSTING.idleShutdownMinutes;
    hosting.value = merged;
    writeHosting(merged);
    syncIdleTimer();
  }

  // ---- idle shutdown ----------------------------------------------------

  function stopIdleTimer(): void {
    if (idleTimer !== null) clearInterval(idleTimer);
    idleTimer = null;
  }

  function syncIdleTimer(): void {
    if (connected.value && hosting.value.idleShutdownEnabled) {
      if (idleTimer === null) idleTimer = setInterval(() => void idleTick(), IDLE_TICK_MS);
    } else {
      stopIdleTimer();
    }
  }

  async function idleTick(): Promise<void> {
    if (idleRunning || !hosting.value.idleShutdownEnabled || !connected.value) return;
    if (instances.value.some((i) => {
      const s = slotsOf(i.uuid);
      return s.preparing > 0 || s.submitted > 0;
    })) {
      noteActivity();
      return;
    }
    const limit = Math.max(1, hosting.value.idleShutdownMinutes) * 60_000;
    if (poolClock.now() - lastActivity < limit) return;
    idleRunning = true;
    try {
      for (const machine of instances.value.filter((i) => statusClass(i.status) === 'running')) {
        await stop(machine.uuid).catch(() => {});
      }
    } finally {
      idleRunning = false;
    }
  }

  // ---- polling ----------------------------------------------------------

  function startPolling(): void {
    if (pollTimer !== null) return;
    pollTimer = setInterval(() => {
      if (!connected.value || busyUuid.value || creating.value) return;
      void quietRefresh();
    }, POLL_MS);
  }

  function stopPolling(): void {
    if (pollTimer !== null) clearInterval(pollTimer);
    pollTimer = null;
  }

  // ---- claims -----------------------------------------------------------

  /** Runs claim decisions strictly one after another. */
  function inQueue<T>(work: () => T | Promise<T>): Promise<T> {
    const run = claimQueue.then(work, work);
    claimQueue = run.catch(() => {});
    return run;
  }

  function decide(excluded: ReadonlySet<string>): Decision {
    const machines = instances.value.filter((i) => !excluded.has(i.uuid));
    const decision = decideForJob(machines, slotsOf, hosting.value.autoStartEnabled);
    if (decision.kind !== 'wait') useComfyUIStore().markDispatched(`autodl:${decision.uuid}`);
    return decision;
  }

  /** The machine's fresh entry, keeping its local name. */
  function putFresh(fresh: CloudGpuInstance): CloudGpuInstance {
    const entry = { ...fresh, localName: localNames[fresh.uuid] || find(fresh.uuid)?.localName || fresh.localName || '' };
    instances.value = instances.value.some((i) => i.uuid === entry.uuid)
      ? instances.value.map((i) => (i.uuid === entry.uuid ? entry : i))
      : [...instances.value, entry];
    return entry;
  }

  /**
   * A ready machine's ComfyUI instance for one job, counted on it at once, or
   * null when no machine can serve. Waits while machines are busy or in
   * transition; starts a stopped one when automatic start is on.
   */
  async function claimComfyInstance(signal?: AbortSignal): Promise<ComfyUIInstance | null> {
    await ensureLoaded();
    if (!connected.value) return null;
    if (signal?.aborted) throw abortError();
    noteActivity();
    if (instances.value.length === 0) {
      await refresh({ silent: true });
      if (instances.value.length === 0) return null;
    }
    const comfy = useComfyUIStore();
    const excluded = new Set<string>();
    let transitionSince = 0;
    let lastRefresh = 0;
    while (!signal?.aborted) {
      const decision = await inQueue(() => decide(excluded));
      if (decision.kind === 'wait') {
        const autoStart = hosting.value.autoStartEnabled;
        const open = instances.value.filter((i) => !excluded.has(i.uuid));
        // A busy ready machine, or a stopped one we may start: keep waiting.
        const servable = open.some((i) => isComfyReady(i) || (autoStart && statusClass(i.status) === 'stopped'));
        const moving = open.some((i) => isBooting(i) || statusClass(i.status) === 'pending');
        if (!servable && !moving) {
          if (excluded.size > 0) throw new AutoDlError(NO_FREE_GPU_TEXT);
          // Nothing can serve (all stopped, automatic start off): let the caller fall back.
          return null;
        }
        if (!servable) {
          const now = poolClock.now();
          transitionSince ||= now;
          if (now - transitionSince >= START_WAIT_MS) {
            const shown = open.find((i) => statusClass(i.status) === 'pending') ?? open[0];
            throw new AutoDlError(`等待云卡开机超时（最后状态：${shown ? statusLabel(shown.status) : '未知'}）`);
          }
          // Nobody else refreshes the list for a machine in transition.
          if (now - lastRefresh >= 2_000) {
            lastRefresh = now;
            await quietRefresh();
          }
        } else {
          transitionSince = 0;
        }
        await sleep(CLAIM_RETRY_MS, signal);
        continue;
      }
      noteActivity();
      const id = `autodl:${decision.uuid}`;
      try {
        if (decision.kind === 'use') {
          const machine = find(decision.uuid);
          const instance = machine ? toComfyInstance(machine) : null;
          if (instance) return instance;
          comfy.markFinished(id, 'preparing');
          continue;
        }
        if (decision.kind === 'start') {
          const machine = find(decision.uuid);
          await start(decision.uuid, machine?.gpuSpec || quickLease.value.gpuSpecUuid, signal);
        }
        const fresh = putFresh(await waitForComfyInstance(token, { uuid: decision.uuid, timeoutMs: START_WAIT_MS, signal }));
        const instance = toComfyInstance(fresh);
        if (!instance) throw new AutoDlError(NO_COMFY_ADDRESS_TEXT);
        noteActivity();
        return instance;
      } catch (e) {
        comfy.markFinished(id, 'preparing');
        if (isAbortError(e) || signal?.aborted) throw abortError();
        const text = errorText(e);
        if (text.includes('空闲GPU不足') || text.includes('GPU不足')) {
          excluded.add(decision.uuid);
          continue;
        }
        throw e;
      }
    }
    throw abortError();
  }

  return {
    connected,
    tokenHint,
    balance,
    instances,
    quickLease,
    hosting,
    loaded,
    binding,
    refreshing,
    creating,
    busyUuid,
    errorMessage,
    settingsOpen,
    runningCount,
    load,
    ensureLoaded,
    bind,
    disconnect,
    refresh,
    start,
    stop,
    release,
    create,
    saveQuickLease,
    rename,
    saveHosting,
    noteActivity,
    claimComfyInstance,
    startPolling,
    stopPolling,
    slotsOf,
  };
});
