#!/usr/bin/env node
// A loopback stand-in for the cloud-GPU rental service, for tests: the
// developer API and app-market paths on one port (answers {code, msg, data};
// Authorization must equal the token exactly), two machines (one stopped, one
// running) whose pending states advance one step per status or list request
// (or on POST /__fake/advance while held), and with --panel the rented
// image's management panel on a second port. Prints its port, then the
// panel's port when there is one, on the first line ("PORT [PANEL_PORT]").
//   --token T      the developer token (default "fake-dev-token-0001")
//   --comfy URL    the machines' 6006 service (a ComfyUI, e.g. fake-comfyui.mjs)
//   --panel        start the panel; it becomes the machines' 6008 service
// Scenario: POST /__fake/scenario with any of
//   { balanceFail: bool, hasGPU: bool, powerOnFail: "GPU不足", hold: bool,
//     pollsBeforeResult: N, panelResults: "files"|"none"|"bare", machines: N }
//   ("bare": the one result is only a URL whose query names the file)
// Log: GET /__fake/log answers [{port: "api"|"panel", method, path, headers, body}];
// POST /__fake/reset restores the two machines, the scenario and the log.
import http from 'node:http';

const args = process.argv.slice(2);
const opt = { token: 'fake-dev-token-0001', comfy: '', panel: false };
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--token') opt.token = args[++i];
  else if (args[i] === '--comfy') opt.comfy = args[++i];
  else if (args[i] === '--panel') opt.panel = true;
}

const MP4 = Buffer.concat([Buffer.from([0, 0, 0, 24]), Buffer.from('ftypisom'), Buffer.alloc(12)]);
const NEXT = { starting: 'running', stopping: 'stopped', creating: 'stopped' };
const BASE = '/api/v1/adl_dev/dev/instance/pro';

let log = [];
let scenario = {};
let machines = [];
let panelAddress = '';
let created = 0;
const panelJobs = new Map();
let panelComfyRunning = false;

function machine(uuid, status, extra = {}) {
  return {
    uuid,
    machine_alias: '',
    status,
    sub_status: '',
    region_name: '北京B区',
    gpu_spec_uuid: '5090-p',
    req_gpu_amount: 1,
    charge_type: 'payg',
    start_mode: 'gpu',
    cg_application_info: { application_name: 'MINIMAX-H3提速500高画质', application_uuid: 'spcwDDc6XW', current_version: 'latest', logo: 'http://x/logo.png' },
    ...extra,
  };
}

function resetMachines() {
  machines = [machine('fake-m-stopped', 'stopped', { machine_alias: '一号机' }), machine('fake-m-running', 'running', { machine_alias: '二号机' })];
  const extra = Math.max(0, (scenario.machines ?? 2) - 2);
  for (let i = 0; i < extra; i++) machines.push(machine(`fake-m-${i + 3}`, i % 2 ? 'running' : 'stopped', { machine_alias: `机器${i + 3}` }));
}

function advance() {
  for (const m of machines) if (NEXT[m.status]) m.status = NEXT[m.status];
}

function services(m) {
  // A stopped machine keeps its addresses; only a running one answers there.
  return {
    service_6006_domain: opt.comfy,
    service_6008_domain: panelAddress,
  };
}

function listed(m) {
  const { cg_application_info, ...rest } = m;
  return { ...rest, cg_application_info: { application_name: cg_application_info.application_name } };
}

function send(res, status, body, type = 'application/json') {
  const data = Buffer.isBuffer(body) ? body : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
  res.writeHead(status, { 'content-type': type, 'content-length': data.length });
  res.end(data);
}

const ok = (res, data) => send(res, 200, { code: 'Success', msg: '', data });
const fail = (res, msg, status = 200) => send(res, status, { code: 'Fail', msg, data: null });

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
  });
}

function record(port, req, url, body) {
  const multipart = (req.headers['content-type'] ?? '').startsWith('multipart/');
  log.push({ port, method: req.method, path: url.pathname + url.search, headers: req.headers, body: multipart ? `multipart(${body.length})` : body.toString('utf8') });
}

function control(req, res, url, body) {
  if (url.pathname === '/__fake/log') return send(res, 200, log), true;
  if (url.pathname === '/__fake/scenario' && req.method === 'POST') {
    scenario = { ...scenario, ...JSON.parse(body.toString() || '{}') };
    if (scenario.machines) resetMachines();
    return send(res, 200, scenario), true;
  }
  if (url.pathname === '/__fake/advance' && req.method === 'POST') return advance(), send(res, 200, machines.map((m) => [m.uuid, m.status])), true;
  if (url.pathname === '/__fake/reset' && req.method === 'POST') {
    scenario = {};
    log = [];
    created = 0;
    panelJobs.clear();
    panelComfyRunning = false;
    resetMachines();
    return send(res, 200, {}), true;
  }
  return false;
}

async function serveApi(req, res) {
  const body = await readBody(req);
  const url = new URL(req.url, 'http://fake');
  if (url.pathname.startsWith('/__fake/')) {
    if (!control(req, res, url, body)) send(res, 404, {});
    return;
  }
  record('api', req, url, body);
  if (req.headers.authorization !== opt.token) return fail(res, '登录失效，请重新登录', 401);
  let json = {};
  try {
    json = req.method === 'POST' ? JSON.parse(body.toString() || '{}') : {};
  } catch {
    return fail(res, '参数错误', 400);
  }
  const p = url.pathname;
  const uuid = json.instance_uuid ?? url.searchParams.get('instance_uuid');
  const m = machines.find((x) => x.uuid === uuid);
  if (p === '/api/v1/dev/wallet/balance' && req.method === 'POST') {
    if (scenario.balanceFail) return fail(res, '余额不足');
    return ok(res, { assets: 12345, voucher_balance: 5000, accumulate: 88000 });
  }
  if (p === `${BASE}/list` && req.method === 'POST') {
    if (!scenario.hold) advance();
    const size = json.page_size ?? 100;
    const index = json.page_index ?? 1;
    const page = machines.slice((index - 1) * size, index * size);
    return ok(res, { list: page.map(listed), max_page: Math.max(1, Math.ceil(machines.length / size)), page_index: index });
  }
  if (p === `${BASE}/snapshot` && req.method === 'GET') {
    if (!m) return fail(res, '实例不存在');
    return ok(res, { snapshot_gpu_alias_name: 'RTX 5090', gpu_spec_uuid: m.gpu_spec_uuid, cg_application_info: m.cg_application_info, ...services(m) });
  }
  if (p === `${BASE}/status` && req.method === 'GET') {
    if (!m) return fail(res, '实例不存在');
    if (!scenario.hold && NEXT[m.status]) m.status = NEXT[m.status];
    return ok(res, m.status);
  }
  if (p === `${BASE}/power_on` && req.method === 'POST') {
    if (!m) return fail(res, '实例不存在');
    if (scenario.powerOnFail) return fail(res, `开机失败：${scenario.powerOnFail}`);
    if (m.status !== 'stopped') return fail(res, '实例状态不允许开机');
    m.status = 'starting';
    if (json.gpu_spec_uuid) m.gpu_spec_uuid = json.gpu_spec_uuid;
    return ok(res, null);
  }
  if (p === `${BASE}/power_off` && req.method === 'POST') {
    if (!m) return fail(res, '实例不存在');
    if (m.status !== 'running') return fail(res, '实例状态不允许关机');
    m.status = 'stopping';
    return ok(res, null);
  }
  if (p === `${BASE}/release` && req.method === 'POST') {
    if (!m) return fail(res, '实例不存在');
    if (m.status !== 'stopped') return fail(res, '设备退租前请先将设备关机');
    machines = machines.filter((x) => x !== m);
    return ok(res, null);
  }
  if (p === `${BASE}/create` && req.method === 'POST') {
    const id = `fake-m-new-${++created}`;
    machines.push(machine(id, 'stopped', { gpu_spec_uuid: json.gpu_spec_uuid, req_gpu_amount: json.req_gpu_amount }));
    return ok(res, id);
  }
  return fail(res, 'not found', 404);
}

// ---- the management panel ---------------------------------------------

const TEMPLATE = {
  1: { class_type: 'LoadImage', inputs: { image: 'a.png' } },
  2: { class_type: 'LoadImage', inputs: { image: 'b.png' } },
  3: { class_type: 'LoadImage', inputs: { image: 'c.png' } },
  4: { class_type: 'PrimitiveFloat', _meta: { title: '时长' }, inputs: { value: 5 } },
  5: { class_type: 'ResolutionSelector', inputs: { aspect_ratio: '1:1', megapixels: 1 } },
  6: { class_type: 'PrimitiveStringMultiline', _meta: { title: '反向提示词' }, inputs: { value: 'blur' } },
  7: { class_type: 'PrimitiveStringMultiline', _meta: { title: '提示词' }, inputs: { value: 'placeholder' } },
  9: { class_type: 'SaveVideo', inputs: { video: ['8', 0], filename_prefix: 'out' } },
};

async function servePanel(req, res) {
  const body = await readBody(req);
  const url = new URL(req.url, 'http://fake');
  if (url.pathname.startsWith('/__fake/')) {
    if (!control(req, res, url, body)) send(res, 404, {});
    return;
  }
  record('panel', req, url, body);
  const p = url.pathname;
  if (p === '/api/health') return send(res, 200, { status: 'ok' });
  if (p === '/api/gpu/info') return send(res, 200, { hasGPU: scenario.hasGPU !== false });
  if (p === '/api/gpu/profile') return send(res, 200, { gpuName: 'NVIDIA GeForce RTX 5090', arch: 'blackwell', vramGB: 32 });
  if (p === '/api/comfy/status') return send(res, 200, { running: panelComfyRunning });
  if (p === '/api/comfy/start' && req.method === 'POST') {
    panelComfyRunning = true;
    return send(res, 200, { ok: true });
  }
  if (p === '/api/comfy/proxy/free' && req.method === 'POST') return send(res, 200, { ok: true });
  if (p === '/api/workflow/list') {
    return send(res, 200, { workflows: [{ id: 'U17_全能_api.json', name: 'U17 全能' }, { id: 'U06-9图3音-极速', name: 'U06 极速' }, { id: 'sdxl-basic', name: 'SDXL' }] });
  }
  if (p.startsWith('/api/workflow/config/')) return send(res, 200, { workflow_template: TEMPLATE });
  if (p === '/api/comfy/upload/file' && req.method === 'POST') {
    const name = /filename="([^"]*)"/.exec(body.toString('latin1'))?.[1] ?? 'upload.bin';
    return send(res, 200, { name, subfolder: '', type: 'input' });
  }
  if (p === '/api/comfy/proxy/prompt' && req.method === 'POST') {
    const id = `panel-p${panelJobs.size + 1}`;
    panelJobs.set(id, { polls: 0, payload: JSON.parse(body.toString() || '{}') });
    return send(res, 200, { prompt_id: id, number: panelJobs.size, node_errors: {} });
  }
  if (p === '/api/workflow/result') {
    const job = panelJobs.get(url.searchParams.get('prompt_id'));
    if (!job) return send(res, 404, { error: '任务不存在' });
    job.polls += 1;
    if (job.polls <= (scenario.pollsBeforeResult ?? 1)) return send(res, 200, { pending: true });
    if (scenario.panelResults === 'none') return send(res, 200, { pending: false, results: [] });
    if (scenario.panelResults === 'bare') return send(res, 200, { pending: false, results: [{ url: `${panelAddress}/api/comfy/proxy/view?filename=o.mp4` }] });
    return send(res, 200, { pending: false, results: [{ type: 'video', url: `${panelAddress}/api/comfy/proxy/view?filename=out_00001.mp4&subfolder=&type=output`, filename: 'out_00001.mp4' }] });
  }
  if (p === '/api/comfy/proxy/history') {
    const id = url.searchParams.get('prompt_id');
    return send(res, 200, { [id]: { prompt: [0, id, {}, {}, ['1', '7']], outputs: {}, status: { completed: true } } });
  }
  if (p === '/api/comfy/proxy/view') return send(res, 200, MP4, 'application/octet-stream');
  return send(res, 404, { error: 'not found' });
}

const api = http.createServer((req, res) => void serveApi(req, res));
const panel = opt.panel ? http.createServer((req, res) => void servePanel(req, res)) : null;

resetMachines();
api.listen(0, '127.0.0.1', () => {
  const ports = [api.address().port];
  if (!panel) return process.stdout.write(`${ports[0]}\n`);
  panel.listen(0, '127.0.0.1', () => {
    ports.push(panel.address().port);
    panelAddress = `http://127.0.0.1:${ports[1]}`;
    process.stdout.write(`${ports.join(' ')}\n`);
  });
});
process.on('SIGTERM', () => {
  panel?.close();
  api.close(() => process.exit(0));
});
