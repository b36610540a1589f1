// The shared body of the fake command-line clients (fake-dreamina,
// fake-libtv): answers each run from a scenario file, so tests can play a
// vendor's client without its service. No dependencies.
//
// FAKE_CLI_SCENARIO names a JSON file: { "<key>": [answer, ...], ... }, or
// one such object per client under its name ("fake-dreamina", "fake-libtv"),
// so that both clients of one test can share the file. The
// key of a run is its first two words ("login checklogin", "node create")
// when the scenario has that key, else its first word ("user_credit",
// "query_result"). A key may carry "?flag": it is taken instead while the
// flag is set. The n-th run of a key takes the n-th answer; past the end the
// last one repeats. An answer is
//   { stdout, stderr, exit, sleepMs, files: [{path, kind, bytes}], setFlag, clearFlag }
// with kind "png" | "mp4" | "wav" (bytes pads the file to that size). Texts
// and paths may use {download_dir} (the --download_dir= value or the -o
// folder), {tmp} and {cwd}. FAKE_CLI_LOG gets each argv as one JSON line.
// FAKE_CLI_EXIT_STAMP, when set, gets the time of each run's end (epoch
// milliseconds, one line) for benchmarks. "--version" answers "<name> <FAKE_CLI_VERSION or 1.0.0>" unless the
// scenario has a "--version" key.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const PNG_1X1 = Buffer.from(
  '89504e470d0a1a0a0000000d4948445200000001000000010806000000' +
    '1f15c4890000000d49444154789c63f8cfc0f01f0005000201a0d2e5c90000000049454e44ae426082',
  'hex',
);
const MP4_HEAD = Buffer.from('000000186674797069736f6d0000020069736f6d69736f32', 'hex');

function wav(seconds = 1) {
  const rate = 8000;
  const data = Buffer.alloc(rate * seconds);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate, 28);
  head.writeUInt16LE(1, 32);
  head.writeUInt16LE(8, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

function fileBytes(kind, size) {
  const base = kind === 'mp4' ? MP4_HEAD : kind === 'wav' ? wav() : PNG_1X1;
  if (!size || size <= base.length) return base;
  // Padding after the PNG's end chunk (or the box) keeps the head readable.
  return Buffer.concat([base, Buffer.alloc(size - base.length, 7)]);
}

function downloadDir(argv) {
  for (let i = 0; i < argv.length; i++) {
    if (argv[i].startsWith('--download_dir=')) return argv[i].slice('--download_dir='.length);
    if (argv[i] === '-o' && i + 1 < argv.length) return argv[i + 1];
  }
  return process.cwd();
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function runFakeClient(name) {
  const argv = process.argv.slice(2);
  if (process.env.FAKE_CLI_LOG) fs.appendFileSync(process.env.FAKE_CLI_LOG, JSON.stringify(argv) + '\n');
  const scenarioPath = process.env.FAKE_CLI_SCENARIO;
  const whole = scenarioPath && fs.existsSync(scenarioPath) ? JSON.parse(fs.readFileSync(scenarioPath, 'utf8')) : {};
  const sectioned = whole[name] && typeof whole[name] === 'object' && !Array.isArray(whole[name]);
  const scenario = sectioned ? whole[name] : whole;
  // The per-key call counters and flags; one file per client for a sectioned scenario.
  const statePath = scenarioPath
    ? `${scenarioPath}${sectioned ? `.${name}` : ''}.state.json`
    : path.join(os.tmpdir(), `${name}-fake-state.json`);
  const state = fs.existsSync(statePath) ? JSON.parse(fs.readFileSync(statePath, 'utf8')) : { calls: {}, flags: {} };

  const words = argv.filter((a) => !a.startsWith('-'));
  let key = words.length >= 2 && scenario[`${words[0]} ${words[1]}`] ? `${words[0]} ${words[1]}` : (words[0] ?? argv[0] ?? '');
  if (argv[0] === '--version') key = '--version';
  for (const flag of Object.keys(state.flags)) {
    if (state.flags[flag] && scenario[`${key}?${flag}`]) {
      key = `${key}?${flag}`;
      break;
    }
  }
  const answers = scenario[key];
  if (!answers) {
    if (key === '--version') {
      process.stdout.write(`${name} ${process.env.FAKE_CLI_VERSION ?? '1.0.0'}\n`);
      return 0;
    }
    process.stderr.write(`${name}: unknown command ${key}\n`);
    return 2;
  }
  const n = state.calls[key] ?? 0;
  state.calls[key] = n + 1;
  const answer = answers[Math.min(n, answers.length - 1)] ?? {};
  if (answer.setFlag) state.flags[answer.setFlag] = true;
  if (answer.clearFlag) delete state.flags[answer.clearFlag];
  fs.writeFileSync(statePath, JSON.stringify(state));

  const fill = (text) =>
    String(text ?? '')
      .replaceAll('{download_dir}', downloadDir(argv))
      .replaceAll('{tmp}', os.tmpdir())
      .replaceAll('{cwd}', process.cwd());
  if (answer.sleepMs) await sleep(answer.sleepMs);
  for (const f of answer.files ?? []) {
    const target = fill(f.path);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.writeFileSync(target, fileBytes(f.kind, f.bytes));
  }
  if (answer.stdout) process.stdout.write(fill(answer.stdout));
  if (answer.stderr) process.stderr.write(fill(answer.stderr));
  if (process.env.FAKE_CLI_EXIT_STAMP) fs.appendFileSync(process.env.FAKE_CLI_EXIT_STAMP, `${Date.now()}\n`);
  return typeof answer.exit === 'number' ? answer.exit : 0;
}
