import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { useTestKeyring } from '@tests/support/host/testKeyring';
import { setCloudRoute } from '@/comfyui/cloudRoute';
import { useComfyUIStore } from '@/comfyui/comfyuiStore';
import { normalizeInstance, type CloudGpuInstance } from './autodlClient';
import { decideForJob, type Slots } from './autodlDecide';
import { IDLE_TICK_MS, NO_FREE_GPU_TEXT, useAutoDlStore } from './autodlStore';
import { cloudPoolRoute } from './cloudPool';
import { useFakeCloudGpu } from '@tests/support/fakes/fakeCloudGpuProcess';

const m = (uuid: string, status: string, service = true): CloudGpuInstance =>
  normalizeInstance({ uuid, status, service_6006_domain: service ? `${uuid}.example` : '' })!;

describe('deciding for a job', () => {
  const slots = (table: Record<string, Partial<Slots>>) => (uuid: string): Slots => ({ preparing: 0, submitted: 0, ...table[uuid] });
  it.each<[string, CloudGpuInstance[], Record<string, Partial<Slots>>, boolean, string]>([
    ['no machines', [], {}, true, 'wait'],
    ['an idle ready machine', [m('s', 'stopped'), m('r', 'running')], {}, true, 'use r'],
    ['a booting one when the ready one is busy', [m('r', 'running'), m('b', 'starting')], { r: { preparing: 1 } }, true, 'await b'],
    ['running without an address counts as booting', [m('r', 'running', false)], {}, true, 'await r'],
    ['a stopped one with automatic start', [m('r', 'running'), m('s', 'stopped')], { r: { preparing: 1 } }, true, 'start s'],
    ['no start without automatic start', [m('r', 'running'), m('s', 'stopped')], { r: { preparing: 1 } }, false, 'wait'],
    ['sharing a machine with one submitted job', [m('r', 'running')], { r: { submitted: 1 } }, true, 'use r'],
    ['not with two submitted jobs', [m('r', 'running')], { r: { submitted: 2 } }, true, 'wait'],
    ['not while a job still prepares there', [m('r', 'running')], { r: { submitted: 1, preparing: 1 } }, true, 'wait'],
  ])('%s', (_name, machines, table, autoStart, expected) => {
    const d = decideForJob(machines, slots(table), autoStart);
    expect(d.kind === 'wait' ? 'wait' : `${d.kind} ${d.uuid}`).toBe(expected);
  });
});

describe('the pool against the fake service', () => {
  const env = useTestKeyring();
  useTestHost({ scope: 'file', env });
  const fake = useFakeCloudGpu(['--comfy', 'http://127.0.0.1:9']);
  beforeEach(() => {
    setActivePinia(createPinia());
    setCloudRoute(cloudPoolRoute());
  });
  afterEach(async () => {
    useAutoDlStore().stopPolling();
    await useAutoDlStore().disconnect();
    setCloudRoute(null);
    vi.useRealTimers();
  });

  const bound = async () => {
    const pool = useAutoDlStore();
    expect(await pool.bind(fake.token)).toBe(2);
    return pool;
  };
  const requests = async (op: string) => (await fake.log()).filter((e) => e.path.endsWith(`/${op}`));

  it('binds, hands two jobs the ready and the stopped machine, and lets a third wait', async () => {
    const pool = await bound();
    expect(pool.connected).toBe(true);
    expect(pool.tokenHint).toBe('fake••••0001');
    expect(pool.balance?.available).toBeCloseTo(17.345);
    const comfy = useComfyUIStore();
    const [first, second] = await Promise.all([pool.claimComfyInstance(), pool.claimComfyInstance()]);
    expect(first?.id).toBe('autodl:fake-m-running');
    expect(second?.id).toBe('autodl:fake-m-stopped');
    const powerOn = await requests('power_on');
    expect(powerOn).toHaveLength(1);
    expect(JSON.parse(powerOn[0]!.body)).toEqual({ instance_uuid: 'fake-m-stopped', payload: 'gpu', gpu_spec_uuid: '5090-p' });
    expect(comfy.preparing).toEqual({ 'autodl:fake-m-running': 1, 'autodl:fake-m-stopped': 1 });

    const stop = new AbortController();
    const third = pool.claimComfyInstance(stop.signal);
    await new Promise((r) => setTimeout(r, 450));
    // Once each machine runs one submitted job, jobs share them, one each.
    comfy.acceptPrompt('autodl:fake-m-running');
    comfy.acceptPrompt('autodl:fake-m-stopped');
    expect((await third)?.id).toBe('autodl:fake-m-stopped');
    expect((await pool.claimComfyInstance())?.id).toBe('autodl:fake-m-running');
    const fifth = pool.claimComfyInstance(stop.signal);
    await new Promise((r) => setTimeout(r, 50));
    stop.abort();
    await expect(fifth).rejects.toThrow('已取消');
  });

  it('excludes machines without a free GPU and then gives the advice', async () => {
    const pool = await bound();
    await pool.stop('fake-m-running');
    expect(pool.instances.map((i) => i.status)).toEqual(['stopped', 'stopped']);
    await fake.scenario({ powerOnFail: 'GPU不足' });
    await expect(pool.claimComfyInstance()).rejects.toThrow(NO_FREE_GPU_TEXT);
    expect((await requests('power_on')).length).toBe(2);
    expect(useComfyUIStore().preparing).toEqual({});
    // A failed start puts the status back.
    expect(pool.instances.map((i) => i.status)).toEqual(['stopped', 'stopped']);
  });

  it('answers no machine at once when none can serve (all stopped, automatic start off)', async () => {
    const pool = await bound();
    await pool.stop('fake-m-running');
    pool.saveHosting({ autoStartEnabled: false });
    const before = Date.now();
    expect(await pool.claimComfyInstance()).toBeNull();
    expect(Date.now() - before).toBeLessThan(400);
    expect(await requests('power_on')).toHaveLength(0);
  });

  it('refuses to release a running machine without asking the service, and releases a stopped one', async () => {
    const pool = await bound();
    pool.rename('fake-m-stopped', '  渲染机 ');
    expect(pool.instances[0]!.localName).toBe('渲染机');
    await expect(pool.release('fake-m-running')).rejects.toThrow('设备退租前请先将设备关机');
    expect(await requests('release')).toHaveLength(0);
    expect(pool.errorMessage).toBe('');
    await pool.release('fake-m-stopped');
    expect(pool.instances.map((i) => i.uuid)).toEqual(['fake-m-running']);
    expect(localStorage.getItem('autodl.localNames')).toBe('{}');
  });

  it('shuts idle machines down after the set minutes, deferred while a job runs', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    const pool = await bound();
    pool.saveHosting({ idleShutdownMinutes: 10 });
    const comfy = useComfyUIStore();
    comfy.markDispatched('autodl:fake-m-running');
    vi.advanceTimersByTime(10 * 60_000);
    await new Promise((r) => setTimeout(r, 50));
    expect(await requests('power_off')).toHaveLength(0);
    comfy.markFinished('autodl:fake-m-running', 'preparing');
    vi.advanceTimersByTime(9 * 60_000);
    await new Promise((r) => setTimeout(r, 50));
    expect(await requests('power_off')).toHaveLength(0);
    vi.advanceTimersByTime(IDLE_TICK_MS * 2);
    await vi.waitFor(async () => expect(await requests('power_off')).toHaveLength(1));
    await vi.waitFor(() => expect(pool.instances.find((i) => i.uuid === 'fake-m-running')?.status).toBe('stopped'));
  });

  it('leases a machine in the chosen region and starts it when automatic start is on', async () => {
    const pool = await bound();
    pool.saveQuickLease({ dataCenterList: ['westDC3'], gpuSpecUuid: 'h800', reqGpuAmount: 2 });
    expect(await pool.create()).toBe('fake-m-new-1');
    const created = JSON.parse((await requests('create'))[0]!.body);
    expect(created).toMatchObject({ gpu_spec_uuid: 'h800', req_gpu_amount: 2, data_center_list: ['westDC3'], application_uuid: 'spcwDDc6XW' });
    await vi.waitFor(async () => expect((await requests('power_on')).map((e) => JSON.parse(e.body).instance_uuid)).toEqual(['fake-m-new-1']));
    await vi.waitFor(() => expect(pool.instances.find((i) => i.uuid === 'fake-m-new-1')?.status).toBe('running'));
    pool.quickLease = { ...pool.quickLease, applicationUuid: ' ' };
    await expect(pool.create()).rejects.toThrow('缺少预设应用');
    expect(await requests('create')).toHaveLength(1);
  });

  it('keeps the token out of the store, reports a failed refresh, and keeps the old balance', async () => {
    const pool = await bound();
    await fake.scenario({ balanceFail: true });
    await pool.refresh();
    expect(pool.balance?.assets).toBeCloseTo(12.345);
    expect(pool.errorMessage).toBe('');
    expect(JSON.stringify(pool.$state)).not.toContain(fake.token);
    await pool.disconnect();
    expect(pool.connected).toBe(false);
    await expect(pool.refresh()).rejects.toThrow('尚未绑定 AutoDL 开发者 Token');
    expect(pool.errorMessage).toBe('尚未绑定 AutoDL 开发者 Token');
  });
});
