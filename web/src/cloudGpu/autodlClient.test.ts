import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createServer, type Server } from 'node:http';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { useTestKeyring } from '@tests/support/host/testKeyring';
import { setPluginFetch } from '@/net/apiFetch';
import { networkAuditFlushed, readStoredAudit } from '@/net/networkAudit';
import { normalizeDataCenters, pickGpuType, regionOf, setAutoDlHosts, specsFor, statusClass, statusLabel } from './autodlCatalogue';
import {
  autodlRequest,
  comfyServiceOf,
  createInstance,
  fetchBalance,
  isBooting,
  listInstancesWithDetails,
  mergeInstances,
  normalizeInstance,
  normalizeServiceAddress,
  powerOn,
  toComfyInstance,
  waitForStatus,
  type CloudGpuInstance,
} from './autodlClient';
import {
  HOSTING_KEY,
  QUICK_LEASE_KEY,
  TOKEN_HINT_KEY,
  clearToken,
  defaultQuickLease,
  maskToken,
  readHosting,
  readQuickLease,
  readToken,
  writeToken,
} from './autodlSettings';
import { nodeFetch, useFakeCloudGpu } from '@tests/support/fakes/fakeCloudGpuProcess';

const machine = (fields: Record<string, unknown>): CloudGpuInstance => normalizeInstance({ uuid: 'm1', ...fields })!;

describe('records and the catalogue', () => {
  it.each([
    ['abc.example.com:8443', 'https://abc.example.com:8443'],
    ['  HTTP://Host.Example:6006/path?q=1 ', 'http://host.example:6006'],
    ['https://u-1.example', 'https://u-1.example'],
    ['has space.example', ''],
    ['host.example/path', ''],
    ['ftp://host.example', ''],
    ['', ''],
  ])('service address %j gives %j', (input, out) => expect(normalizeServiceAddress(input)).toBe(out));

  it('reads an instance record field by field', () => {
    const i = normalizeInstance({
      instance_uuid: ' u1 ',
      machine_alias: '',
      name: '',
      status: 'Running',
      region_sign: 'bj',
      req_gpu_amount: 0,
      cg_application_info: { application_name: 'App', application_version: 'v2', logo: 'http://insecure/logo.png' },
      service_6006_domain: 'u1-6006.example:443',
    })!;
    expect(i).toMatchObject({ uuid: 'u1', name: 'App', status: 'Running', regionName: 'bj', gpuAmount: 1, applicationVersion: 'v2', applicationLogo: '', service6006: 'https://u1-6006.example:443' });
    expect(normalizeInstance({ name: 'no uuid' })).toBeNull();
  });

  it.each([
    ['running', 'running', '运行中'],
    [' Shutting_Down ', 'pending', '关机中'],
    ['shutdown', 'stopped', '已关机'],
    ['creating', 'pending', '切换中'],
    ['powering_on', 'pending', '开机中'],
    ['lost', 'unknown', '状态未知'],
  ])('status %j is %s (%s)', (status, cls, label) => {
    expect(statusClass(status)).toBe(cls);
    expect(statusLabel(status)).toBe(label);
  });

  it.each([
    ['westDC3, beijingDC2', ['beijingDC2']],
    ['westDC3 westDC3', ['westDC3']],
    ['moonDC1', ['beijingDC2']],
    [['westDC3', 'nope'], ['westDC3']],
  ] as const)('data centres %j normalise to %j', (input, out) => expect(normalizeDataCenters(input as never)).toEqual(out));

  it('answers regions and the specifications they offer', () => {
    expect(regionOf('westDC3').label).toBe('西北B区');
    expect(regionOf('nowhere').label).toBe('北京B区');
    expect(specsFor(['beijingDC2']).map((s) => s.uuid)).toEqual(['5090-p', '4090D', 'pro6000-p', 'v-32g-p']);
    expect(pickGpuType('h800', ['beijingDC2'])).toBe('5090-p');
    expect(pickGpuType('h800', ['westDC3'])).toBe('h800');
  });

  it('finds ComfyUI on an instance only where it runs', () => {
    const other = machine({ status: 'running', name: 'Stable Lab', cg_application_info: { application_name: 'SD', application_uuid: 'x1' }, service_6008_domain: 'p.example' });
    expect(comfyServiceOf(other)).toBeNull();
    expect(isBooting(other)).toBe(true);
    const comfy = machine({ status: 'running', cg_application_info: { application_name: 'ComfyUI 官方' }, service_6008_domain: 'p.example' });
    expect(comfyServiceOf(comfy)).toEqual({ address: 'https://p.example', port: 6008 });
    const own = machine({ status: 'running', service_6006_domain: 'c.example', service_6008_domain: 'p.example' });
    expect(toComfyInstance({ ...own, localName: '我的卡' })).toMatchObject({ id: 'autodl:m1', name: '我的卡', address: 'https://c.example', autodlServicePort: 6006, authType: 'none', maxConcurrency: 1 });
    expect(toComfyInstance({ ...own, status: 'stopped' })).toBeNull();
  });

  it('merges a fresh list, holding a start or stop in progress', () => {
    const held = [
      { ...machine({ uuid: 'a', status: 'starting' }), localName: '甲' },
      machine({ uuid: 'b', status: 'stopping' }),
      machine({ uuid: 'c', status: 'starting' }),
    ];
    const fresh = [machine({ uuid: 'a', status: 'stopped' }), machine({ uuid: 'b', status: 'running' }), machine({ uuid: 'c', status: 'running' }), machine({ uuid: 'd', status: 'stopped' })];
    const merged = mergeInstances(held, fresh, { d: '丁' });
    expect(merged.map((i) => [i.uuid, i.status, i.localName])).toEqual([
      ['a', 'starting', '甲'],
      ['b', 'stopping', ''],
      ['c', 'running', ''],
      ['d', 'stopped', '丁'],
    ]);
  });
});

describe('local settings', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['', ''],
    ['abc1234', '已绑定'],
    ['abcd-long-token-wxyz', 'abcd••••wxyz'],
  ])('token %j masks to %j', (token, hint) => expect(maskToken(token)).toBe(hint));

  it.each([
    [{ reqGpuAmount: 9 }, 4],
    [{ reqGpuAmount: 0 }, 1],
    [{ reqGpuAmount: 2.7 }, 2],
    [{ reqGpuAmount: 'x' }, 1],
  ])('a stored quick lease %j reads amount %d', (stored, amount) => {
    localStorage.setItem(QUICK_LEASE_KEY, JSON.stringify(stored));
    expect(readQuickLease().reqGpuAmount).toBe(amount);
  });

  it('reads old and broken records with their defaults', () => {
    localStorage.setItem(QUICK_LEASE_KEY, JSON.stringify({ applicationVersion: 'V9.28', expandSystemDiskByGb: 50, dataCenterList: 'westDC3' }));
    expect(readQuickLease()).toEqual({ ...defaultQuickLease(), dataCenterList: ['westDC3'] });
    localStorage.setItem(HOSTING_KEY, JSON.stringify({ idleShutdownEnabled: false, idleShutdownMinutes: 2.5, autoStartEnabled: false }));
    // Before schema 2 the automatic start was not stored: it stays on.
    expect(readHosting()).toEqual({ idleShutdownEnabled: false, idleShutdownMinutes: 10, autoStartEnabled: true });
    localStorage.setItem(HOSTING_KEY, '{broken');
    expect(readHosting().idleShutdownMinutes).toBe(10);
  });
});

describe('against the fake service through the real host', () => {
  const env = useTestKeyring();
  const fixture = useTestHost({ scope: 'file', env });
  const fake = useFakeCloudGpu(['--comfy', 'http://127.0.0.1:9']);
  beforeEach(() => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
  });

  it('sends the token as it is and reads success only from code "Success" with 2xx', async () => {
    expect(await fetchBalance(fake.token)).toEqual({ assets: 12.345, voucherBalance: 5, available: 17.345, accumulate: 88 });
    const list = await listInstancesWithDetails(fake.token);
    expect(list.map((i) => [i.uuid, i.status, i.name, i.displayGpu])).toEqual([
      ['fake-m-stopped', 'stopped', '一号机', 'RTX 5090'],
      ['fake-m-running', 'running', '二号机', 'RTX 5090'],
    ]);
    expect(list[1]!.service6006).toBe('http://127.0.0.1:9');
    const log = await fake.log();
    expect(log.every((e) => e.headers.authorization === fake.token)).toBe(true);
    expect(log.find((e) => e.path.includes('/snapshot'))?.path).toContain('instance_uuid=fake-m-');
    expect(log[0]).toMatchObject({ method: 'POST', body: '{}' });
    expect(log[0]!.headers['content-type']).toBe('application/json');

    await expect(fetchBalance(`Bearer ${fake.token}`)).rejects.toMatchObject({ name: 'AutoDlError', message: '登录失效，请重新登录', status: 401 });
    await expect(fetchBalance('  ')).rejects.toThrow('请先填写 AutoDL 开发者 Token');
    await fake.scenario({ balanceFail: true });
    await expect(fetchBalance(fake.token)).rejects.toMatchObject({ name: 'AutoDlError', message: '余额不足', status: 200 });
    // A power-on answers {"code":"Success","data":null}.
    await expect(powerOn(fake.token, 'fake-m-stopped', '5090-p')).resolves.toBeUndefined();
    expect(JSON.parse((await fake.log()).at(-1)!.body)).toEqual({ instance_uuid: 'fake-m-stopped', payload: 'gpu', gpu_spec_uuid: '5090-p' });
    expect(await waitForStatus(fake.token, 'fake-m-stopped', 'running', { intervalMs: 1 })).toBe('running');
    const uuid = await createInstance(fake.token, { ...defaultQuickLease(), reqGpuAmount: 7, dataCenterList: ['westDC3', 'beijingDC2'] });
    expect(uuid).toBe('fake-m-new-1');
    expect(JSON.parse((await fake.log()).at(-1)!.body)).toMatchObject({ req_gpu_amount: 4, expand_system_disk_by_gb: 0, data_center_list: ['beijingDC2'], application_version: 'latest' });
  });

  it('never writes the token into the network audit', async () => {
    setPluginFetch(null);
    // Through the gateway this time, which is what the audit records.
    const { apiFetchGated } = await import('@/net/apiFetch');
    const res = await apiFetchGated(`${fake.url}/api/v1/dev/wallet/balance`, {
      method: 'POST',
      headers: { Authorization: fake.token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ authorization: fake.token }),
    });
    expect(res.status).toBe(200);
    await networkAuditFlushed();
    const audit = JSON.stringify(readStoredAudit());
    expect(audit).toContain('/api/v1/dev/wallet/balance');
    expect(audit).not.toContain(fake.token);
    setPluginFetch(nodeFetch);
  });

  it('keeps the token in the credential store and only its mask in local storage', async () => {
    await writeToken('  tok-ABCDEFGH-1234 ');
    expect(await readToken()).toBe('tok-ABCDEFGH-1234');
    expect(localStorage.getItem(TOKEN_HINT_KEY)).toBe('tok-••••1234');
    expect(JSON.stringify(localStorage)).not.toContain('ABCDEFGH');
    await writeToken('');
    expect(await readToken()).toBe('');
    expect(localStorage.getItem(TOKEN_HINT_KEY)).toBeNull();
    await clearToken();
    void fixture;
  });

  describe('answers that are not the service speaking', () => {
    let server: Server;
    let base = '';
    beforeAll(async () => {
      server = createServer((req, res) => {
        if (req.url?.startsWith('/empty')) {
          res.writeHead(200, { 'content-type': 'application/json' });
          return res.end(JSON.stringify({ code: 'Success', data: null }));
        }
        if (req.url?.startsWith('/html')) {
          res.writeHead(502, { 'content-type': 'text/html' });
          return res.end('<html>bad gateway</html>');
        }
        res.writeHead(500, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ code: 'Success', data: 1 }));
      });
      await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
      base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
    });
    afterAll(() => {
      setAutoDlHosts({ api: fake.url, market: fake.url });
      server.close();
    });

    it.each([
      ['/empty', null, null],
      ['/html', 'AutoDL 请求失败（HTTP 502）', 502],
      ['/fail', 'AutoDL 请求失败（HTTP 500）', 500],
    ])('%s', async (path, message, status) => {
      setAutoDlHosts({ api: base, market: base });
      const run = autodlRequest('t', path);
      if (message === null) await expect(run).resolves.toBeNull();
      else await expect(run).rejects.toMatchObject({ message, status });
    });
  });
});
