// Benchmark of the projects store in the real window: opening a work of
// 2,000 shots and 300 assets, persisting it, and reading a works list of
// 1,000 works. Prints the median of several runs next to each goal.
import fs from 'node:fs';
import path from 'node:path';
import { median } from '../lib/bench.js';
import { pageRunner } from '../lib/page.js';
import { openMainWindow, privateHomeEnv } from '../lib/harness.js';

const GOALS = { open: 150, persist: 50, list: 300 };
const RUNS = 7;

const main = await openMainWindow('orva-bench-', { env: (copy) => privateHomeEnv(copy.dir) });
const { driver } = main;

const inPage = pageRunner(driver);

try {
  const setup = await inPage(`
    const id = await projects.create('基准');
    const rec = projects.current;
    rec.episodes = [{ id: 'e1', index: 1, title: '第1集', status: 'storyboard', updatedAt: 1 }];
    for (let i = 1; i <= 2000; i++) {
      rec.shots.push({ id: 's' + i, index: i, epIndex: i, episodeId: 'e1', createdAt: 1, createdBy: 'agent',
        duration: '10秒', content: '镜头内容'.repeat(30), gridPrompt: '分镜提示词'.repeat(30), tailFrameDescription: '尾帧',
        shotType: '中景', cameraMovement: '推', coreLock: '本镜资产：甲', scriptContent: '台词'.repeat(20), sceneNumber: '1',
        location: '街', characters: ['甲', '乙'], sceneProps: ['剑'], refIds: null, lowConfidence: false,
        gridKey: '第1集/分镜图/镜' + String(i).padStart(3, '0') + '_1.png', gridStatus: 'done', gridErr: '',
        videoKey: '', videoUrl: '', status: 'idle', err: '', videoRefKeys: [] });
    }
    for (let i = 1; i <= 300; i++) {
      rec.assets.push({ id: 'a' + i, type: 'character', name: '角色' + i, role: '一句话定位', gender: '', voiceProfile: '',
        imagePrompt: '外貌描述'.repeat(40), imageKey: '资产/角色/角色' + i + '_1.png', refKey: '', status: 'idle', err: '', createdAt: 1 });
    }
    if (!(await projects.persistProject(rec, { allowStructuralLoss: true }))) throw new Error('setup save failed');
    return id;
  `);
  if (setup.error) throw new Error(setup.error);
  const id = setup.value;

  const timings = await inPage(
    `
    const id = args[0];
    const open = [], persist = [];
    for (let r = 0; r < ${RUNS}; r++) {
      projects.closeCurrent();
      let t = performance.now();
      if (!(await projects.open(id))) throw new Error('open failed');
      open.push(performance.now() - t);
      projects.current.shots[r].content += '改';
      t = performance.now();
      if (!(await projects.persist())) throw new Error('persist failed');
      persist.push(performance.now() - t);
    }
    // The host's share: the write command alone with the same text.
    const root = await invoke('ws_default_root', { name: '基准', customRoot: '', line: 'palvo' });
    const text = JSON.stringify(projects.current);
    const write = [];
    for (let r = 0; r < ${RUNS}; r++) {
      const t = performance.now();
      await invoke('fs_write_text_atomic', { root, rel: 'probe.json', content: text });
      write.push(performance.now() - t);
    }
    return { open, persist, write, bytes: new TextEncoder().encode(text).length };
  `,
    id,
  );
  if (timings.error) throw new Error(timings.error);

  // 1,000 works written straight into the palvo line folder.
  const folder = (await inPage('return invoke("ws_default_root", { name: "x", customRoot: "", create: false, line: "palvo" });')).value;
  const line = path.dirname(folder);
  for (let i = 0; i < 1000; i++) {
    const dir = path.join(line, `作品${i}`);
    fs.mkdirSync(dir, { recursive: true });
    const shots = Array.from({ length: 20 }, (_, k) => ({ id: `w${i}s${k}`, index: k + 1 }));
    fs.writeFileSync(path.join(dir, 'project.json'), JSON.stringify({ id: `w${i}`, name: `作品${i}`, updatedAt: i, shots, assets: [] }));
  }
  const list = await inPage(`
    const times = [];
    for (let r = 0; r < ${RUNS}; r++) {
      localStorage.removeItem('palvo_projects');
      const t = performance.now();
      await projects.refresh();
      times.push(performance.now() - t);
    }
    return { times, count: projects.list.length };
  `);
  if (list.error) throw new Error(list.error);

  const rows = [
    ['open a work of 2,000 shots and 300 assets', median(timings.value.open), GOALS.open],
    ['persist it (check, serialise, atomic write)', median(timings.value.persist), GOALS.persist],
    [`  of which the write command alone (${(timings.value.bytes / 1048576).toFixed(1)} MiB)`, median(timings.value.write), GOALS.persist],
    [`read a works list of ${list.value.count} works`, median(list.value.times), GOALS.list],
  ];
  for (const [what, ms, goal] of rows) {
    console.log(`${what}: median ${ms.toFixed(1)} ms (goal < ${goal} ms) ${ms < goal ? 'ok' : 'OVER'}`);
  }
} finally {
  await main.close();
}
