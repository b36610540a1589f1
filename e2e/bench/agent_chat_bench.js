// Figures of the assistant's chat in the real window (printed, never asserted):
//   - first token: from the model chunk that carries it reaching the page's
//     fetch to the text drawn in the chat (fake model server on loopback);
//   - a stored session of 1,000 messages with 300 tool cards: from the click
//     on it in the session list to its rows drawn, then frames per second
//     while the message list scrolls from top to bottom;
//   - session search over 500 stored sessions: from the typed query to the
//     hits drawn, and the page's own share of it (until the hits are laid out).
//   node bench/agent_chat_bench.js   (ORVA_BUILD_DIR selects the build)
import { By, Key, until } from 'selenium-webdriver';
import { privateHomeEnv, programCopy, startSession, startXvfb } from '../lib/harness.js';
import { openAssistant, USE_FAKE_TEXT_MODEL } from '../lib/assistant.js';
import { startModelServer } from '../../scripts/fakes/model-server.mjs';

const GOALS = { firstToken: 50, open: 500, fps: 60, search: 100 };
const KEY = 'sk-bench-chat-0123456789abcdef';
const RUNS = 5;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const line = (what, ms, goal) => console.log(`${what}: median ${ms.toFixed(1)} ms (goal < ${goal} ms) ${ms < goal ? 'ok' : 'OVER'}`);

const fake = await startModelServer({ key: KEY });
const xvfb = await startXvfb();
const copy = programCopy('orva-bench-chat-');
let session;
try {
  session = await startSession({ display: xvfb.display, ...copy, env: privateHomeEnv(copy.dir) });
  const { driver } = session;
  await driver.manage().setTimeouts({ script: 300000 });
  await driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 30000);
  const page = async (body, ...args) => {
    const r = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const a = window.__orvaAutomation;
       const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
       (async (args) => { ${body} })(Array.from(arguments).slice(0, -1)).then((value) => done({ value }), (e) => done({ failed: String((e && e.message) || e) }));`,
      ...args,
    );
    if (r.failed) throw new Error(r.failed);
    return r.value;
  };

  await openAssistant(driver);
  await page(
    USE_FAKE_TEXT_MODEL + `
     // Loopback requests go through the page's own fetch: a copy of each model
     // answer is read here to stamp the first chunk that carries text.
     const own = window.fetch.bind(window);
     window.__firstChunkAt = 0;
     window.fetch = async (input, init) => {
       const res = await own(input, init);
       const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
       if (!url.includes('/chat/completions') || !res.body) return res;
       const [mine, copy] = res.body.tee();
       (async () => {
         const reader = copy.getReader();
         const dec = new TextDecoder();
         for (;;) {
           const { value, done } = await reader.read();
           if (done) break;
           if (!window.__firstChunkAt && /"content":"[^"]/.test(dec.decode(value, { stream: true }))) window.__firstChunkAt = performance.now();
         }
       })();
       return new Response(mine, { status: res.status, statusText: res.statusText, headers: res.headers });
     };`,
    fake.url,
    KEY,
  );

  // First token: a fresh conversation per run, the answer streamed in 8 chunks 40 ms apart.
  const firstToken = [];
  for (let run = 0; run < RUNS; run++) {
    await driver.findElement(By.css('.cv-new')).click();
    fake.setScript([{ text: `第${run}轮：流式回答的第一段文字先到，随后是其余的内容，一共八段。`, chunkDelayMs: 40 }]);
    await page(
      `window.__firstChunkAt = 0;
       window.__firstDrawnAt = 0;
       const seen = () => [...document.querySelectorAll('.ml-row.assistant .md')].some((e) => e.textContent.trim());
       const obs = new MutationObserver(() => {
         if (!window.__firstDrawnAt && seen()) {
           // The text is in the document: stamp when the frame holding it starts.
           const at = performance.now();
           requestAnimationFrame(() => (window.__firstDrawnAt = Math.max(at, performance.now())));
           obs.disconnect();
         }
       });
       obs.observe(document.querySelector('.chat-view'), { subtree: true, childList: true, characterData: true });`,
    );
    const input = await driver.findElement(By.css('textarea.cv-input'));
    await input.sendKeys(`基准 ${run}`, Key.ENTER);
    const ms = await page(
      `const t0 = performance.now();
       while (!(window.__firstDrawnAt && window.__firstChunkAt)) {
         if (performance.now() - t0 > 30000) throw new Error('no streamed answer');
         await frame();
       }
       return window.__firstDrawnAt - window.__firstChunkAt;`,
    );
    firstToken.push(ms);
    await driver.wait(until.elementLocated(By.css('.cv-send[aria-label="发送"]')), 30000);
  }
  line('first streamed token drawn after its chunk arrives', median(firstToken), GOALS.firstToken);

  // Seed 500 small sessions and three long ones through the sessions store.
  await page(
    `const s = a.store('sessions');
     await s.ready;
     const words = ['分镜', '剧本', '资产', '角色', '场景', '道具', '审核', '镜头', '台词', '配音', 'storyboard', 'prompt'];
     for (let i = 0; i < 500; i++) {
       const body = Array.from({ length: 40 }, (_, j) => words[(i * 7 + j * 3) % words.length]).join(' ');
       await s.upsert('bench-s' + i, 'agent', '会话 ' + i + ' ' + words[i % words.length], {
         line: 'agent',
         chatMessages: [
           { id: 'u' + i, role: 'user', content: '请整理' + words[i % words.length] + '：' + body },
           { id: 'a' + i, role: 'assistant', content: '已整理。' + body, toolCalls: [] },
         ],
       });
     }
     const diff = (n) => '@@ -1,2 +1,2 @@\\n-旧的一行\\n+新的一行 ' + n + '\\n 不变的一行';
     for (const big of ['bench-big-0', 'bench-big-1', 'bench-big-2']) {
       const chatMessages = [];
       let cards = 0;
       for (let i = 0; chatMessages.length < 1000; i++) {
         chatMessages.push({ id: big + '-u' + i, role: 'user', content: '第 ' + i + ' 个问题：' + words.slice(0, 1 + (i % 12)).join('、') + '该怎么安排？' });
         const withCards = cards < 300 && i % 5 < 3;
         const toolCalls = withCards
           ? [{ id: big + '-c' + cards++, name: i % 2 ? 'write_file' : 'read_file', args: { path: 'notes/第' + i + '章.md' }, status: 'done', result: '完成', ...(i % 2 ? { diff: diff(i), diffStat: { add: 1, del: 1 } } : {}) }]
           : [];
         chatMessages.push({ id: big + '-a' + i, role: 'assistant', content: '## 第 ' + i + ' 步\\n\\n- 先看 \`notes/第' + i + '章.md\`\\n- 再把**' + words[i % 12] + '**理一遍。\\n\\n' + '这一段是较长的说明文字，'.repeat(1 + (i % 6)), toolCalls });
       }
       await s.upsert(big, 'agent', '长会话 ' + big.slice(-1), { line: 'agent', chatMessages });
     }
     await s.flushSessionWrites();`,
  );

  // Opening a long session: from the click in the list to its rows drawn.
  const opens = [];
  for (const big of ['bench-big-0', 'bench-big-1', 'bench-big-2']) {
    opens.push(
      await page(
        `const btn = await (async () => {
           for (let i = 0; i < 300; i++) {
             const b = document.querySelector('[data-session="' + args[0] + '"] .cv-session-main');
             if (b) return b;
             await frame();
           }
           throw new Error('the session is not listed');
         })();
         const t0 = performance.now();
         btn.click();
         while (!document.querySelector('.ml-row.assistant[data-id^="' + args[0] + '"]')) {
           if (performance.now() - t0 > 30000) throw new Error('the session did not open');
           await new Promise((r) => setTimeout(r, 0));
         }
         await frame();
         return performance.now() - t0;`,
        big,
      ),
    );
  }
  console.log(`opening a session of 1,000 messages and 300 tool cards: ${opens.map((ms) => ms.toFixed(0)).join(', ')} ms`);
  line('opening a long session', median(opens), GOALS.open);

  // Scrolling the open session from top to bottom, 60 px per frame.
  const scroll = await page(
    `const el = document.querySelector('.ml-scroll');
     el.scrollTop = 0;
     await frame(); await frame();
     // The window's own frame rate with nothing changing, as the baseline.
     const idleStart = performance.now();
     for (let i = 0; i < 60; i++) await new Promise((r) => requestAnimationFrame(r));
     const idleFps = 60000 / (performance.now() - idleStart);
     // One scroll step's own work: the scroll event, the window's update and layout.
     const stepStart = performance.now();
     for (let i = 0; i < 20; i++) {
       el.scrollTop += 60;
       el.dispatchEvent(new Event('scroll'));
       await Promise.resolve();
       await new Promise((r) => setTimeout(r, 0));
       void el.scrollHeight;
     }
     const stepMs = (performance.now() - stepStart) / 20;
     el.scrollTop = 0;
     await frame(); await frame();
     const times = [];
     let last = performance.now();
     const t0 = last;
     while (el.scrollTop + el.clientHeight < el.scrollHeight - 2 && performance.now() - t0 < 8000) {
       el.scrollTop += 60;
       await new Promise((r) => requestAnimationFrame(r));
       const now = performance.now();
       times.push(now - last);
       last = now;
     }
     const total = last - t0;
     return { idleFps, stepMs, fps: (times.length * 1000) / total, worst: Math.max(...times), long: times.filter((t) => t > 25).length, frames: times.length, rows: document.querySelectorAll('.ml-row').length };`,
  );
  console.log(`the window's idle frame rate: ${scroll.idleFps.toFixed(1)} fps; one scroll step's script and layout: ${scroll.stepMs.toFixed(1)} ms`);
  console.log(
    `scrolling it: ${scroll.fps.toFixed(1)} frames per second over ${scroll.frames} frames (goal >= ${GOALS.fps}, vsync-bound), worst frame ${scroll.worst.toFixed(1)} ms, ${scroll.long} frames over 25 ms, ${scroll.rows} rows in the document ${scroll.fps >= GOALS.fps - 3 ? 'ok' : 'UNDER'}`,
  );

  // Session search over the stored sessions.
  await driver.findElement(By.css('[aria-label="搜索历史对话"].pv-iconbtn')).click();
  await driver.wait(until.elementLocated(By.css('.sm-input')), 5000);
  const searches = await page(
    `const input = document.querySelector('.sm-input');
     const out = [];
     for (const q of ['分镜 台词', '第三集 角色 草图', 'storyboard', '会话 42', '配音 审核', '资产', '道具 镜头']) {
       input.value = '';
       input.dispatchEvent(new Event('input'));
       await frame();
       const t0 = performance.now();
       input.value = q;
       input.dispatchEvent(new Event('input'));
       // The page's own share: the hits rendered and laid out, before the window paints them.
       await new Promise((r) => setTimeout(r, 0));
       void document.body.offsetHeight;
       const own = performance.now() - t0;
       await frame();
       out.push({ ms: performance.now() - t0, own, hits: document.querySelectorAll('.sm-hit').length });
     }
     return out;`,
  );
  console.log(`session search over ${await page(`return a.store('sessions').list.length;`)} sessions: ${searches.map((s) => `${s.ms.toFixed(0)} ms/${s.hits} hits`).join(', ')}`);
  line('session search', median(searches.map((s) => s.ms)), GOALS.search);
  console.log(`  the page's own share (scoring, rendering and layout of the hits): median ${median(searches.map((s) => s.own)).toFixed(1)} ms`);
} finally {
  await session?.stop();
  await xvfb.stop();
  await fake.stop();
  copy.cleanup();
}
