// Typing in the workspace's shot prompt editor (the @-mention box) against a
// plain text field of the same window, measured side by side in one run in
// the real program under Xvfb (printed, never asserted; goal: the mention box
// costs at most 15 ms more per key). A work of 40 cards and 30 shots whose
// prompts mention them; real key presses through WebDriver, once at one key
// per 250 ms and once at full speed. A key's cost runs from its keydown to
// the second animation frame after it; at full speed the burst's whole time
// per key is printed too (a delay that piles up shows there).
//
//   node bench/prompt_typing_bench.js        (ORVA_BUILD_DIR selects the build)
import { By, Key, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv } from '../lib/harness.js';
import { median, must } from '../lib/bench.js';
import { pageRunner } from '../lib/page.js';

const GOAL_MS = 15;
const SLOW_KEYS = 24;
const FAST_TEXT = 'rain falls on the old lane tonight '.repeat(2);
const WORK = '打字';
const ROUNDS = 3;

const main = await openMainWindow('orva-bench-typing-', { env: (copy) => privateHomeEnv(copy.dir) });
const { driver } = main;
const inPage = pageRunner(driver);

// Records, per keydown on the page, the time to the second frame after it;
// and the script time of each key's events (from the capture phase at the
// document to the end of the updates their handlers queued).
const RECORDER = `
  window.__keyCosts = [];
  window.__keyBurst = null;
  window.__scriptMs = 0;
  for (const type of ['keydown', 'beforeinput', 'input', 'keyup']) {
    let start = 0;
    document.addEventListener(type, () => (start = performance.now()), true);
    window.addEventListener(type, () => {
      const t = start;
      Promise.resolve().then(() => Promise.resolve()).then(() => (window.__scriptMs += performance.now() - t));
    });
  }
  document.addEventListener('keydown', (e) => {
    const t = performance.now();
    if (window.__keyBurst && window.__keyBurst.first === 0) window.__keyBurst.first = t;
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const end = performance.now();
      window.__keyCosts.push(end - t);
      if (window.__keyBurst) window.__keyBurst.last = end;
    }));
  }, true);
`;

/** Types into `selector`: one key per 250 ms, then a burst at full speed; answers the costs. */
async function typeInto(selector) {
  // Focused from the page with the caret at the end (the sticky bars may cover a field's middle).
  await driver.executeScript(
    `const el = document.querySelector(arguments[0]);
     el.scrollIntoView({ block: 'center' });
     el.focus();
     if (el.isContentEditable) {
       const range = document.createRange();
       range.selectNodeContents(el);
       range.collapse(false);
       getSelection().removeAllRanges();
       getSelection().addRange(range);
     }`,
    selector,
  );
  await driver.sleep(300);
  await driver.executeScript('window.__keyCosts = []; window.__keyBurst = null; window.__scriptMs = 0;');
  for (let i = 0; i < SLOW_KEYS; i++) {
    await driver.actions().sendKeys('abcdefghijklmnopqrstuvwx'[i]).perform();
    await driver.sleep(250);
  }
  await driver.sleep(600);
  const slow = await driver.executeScript('return window.__keyCosts.slice();');
  const script = await driver.executeScript('return window.__scriptMs;') / SLOW_KEYS;
  await driver.executeScript('window.__keyCosts = []; window.__keyBurst = { first: 0, last: 0 };');
  await driver.actions().sendKeys(FAST_TEXT).perform();
  await driver.wait(async () => (await driver.executeScript('return window.__keyCosts.length;')) >= FAST_TEXT.length, 60000);
  await driver.sleep(300);
  const fast = await driver.executeScript('return { costs: window.__keyCosts.slice(), span: window.__keyBurst.last - window.__keyBurst.first };');
  // Leaves the field as it was for the next round.
  await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE).perform();
  return { slow, fast: fast.costs, perKey: fast.span / FAST_TEXT.length, script };
}

try {
  await driver.manage().setTimeouts({ script: 120000 });
  await driver.actions().sendKeys(Key.ENTER).perform();
  await driver.wait(until.elementLocated(By.css('.launcher')), 20000);
  await driver.findElement(By.xpath("//span[@class='mc-title' and .='漫剧']/ancestor::button")).click();
  await driver.wait(until.elementLocated(By.css('.home-view')), 20000);
  must(
    await inPage(`
    await projects.create(args[0]);
    const rec = projects.current;
    const types = ['character', 'scene', 'prop', 'voice'];
    for (let i = 0; i < 40; i++) rec.assets.push({ id: 'a' + i, name: '角色' + i + '号', type: types[i % 4], role: '', imagePrompt: '', imageKey: '', status: 'idle' });
    for (let i = 1; i <= 30; i++) {
      rec.shots.push({ id: 's' + i, index: i, epIndex: i, createdAt: 1, createdBy: 'user', duration: '5秒',
        content: '@角色' + (i % 40) + '号 走进雨巷，@角色' + ((i + 1) % 40) + '号 回头。'.repeat(4), gridPrompt: '雨夜长街上 @角色' + (i % 40) + '号 撑伞'.repeat(3),
        tailFrameDescription: '', shotType: '', cameraMovement: '', coreLock: '', scriptContent: '', sceneNumber: '', location: '', characters: [], sceneProps: [],
        refIds: null, lowConfidence: false, gridKey: '', gridStatus: 'idle', gridErr: '', videoKey: '', videoUrl: '', status: 'idle', err: '', videoRefKeys: [] });
    }
    if (!(await projects.persistProject(rec, { allowStructuralLoss: true }))) throw new Error('setup save failed');
  `, WORK),
  );
  await driver.findElement(By.xpath(`//article[contains(@class,'hv-card')][.//h3[.='${WORK}']]`)).click();
  await driver.wait(until.elementLocated(By.css('.pp-modal')), 20000);
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await driver.wait(async () => (await driver.findElements(By.css('.pp-modal'))).length === 0, 20000);
  await driver.wait(until.elementLocated(By.xpath("(//article[contains(@class,'hub-card')])[1]//button[.='进入创作']")), 20000).click();
  await driver.wait(until.elementLocated(By.css('.ws-view .ws-shot .wsp-video .ame-box')), 20000);
  // The plain field: a text area of the page's own kind in the prompts' column, right above the
  // video prompt and as large, so both fields make the same page lay itself out again.
  await driver.executeScript(`
    const editor = document.querySelector('.ws-view .ws-shot .wsp-video .ame');
    const plain = document.createElement('textarea');
    plain.className = 'field bench-plain';
    plain.style.cssText = 'display: block; width: 100%; box-sizing: border-box; height: ' + editor.querySelector('.ame-box').offsetHeight + 'px;';
    editor.parentNode.insertBefore(plain, editor);
    ${RECORDER}
  `);

  const rounds = { mention: [], plain: [] };
  for (let r = 0; r < ROUNDS; r++) {
    rounds.plain.push(await typeInto('.bench-plain'));
    rounds.mention.push(await typeInto('.ws-view .ws-shot .wsp-video .ame-box'));
  }
  const sum = (kind, pick) => rounds[kind].flatMap(pick);
  const line = (label, kind) => {
    const slow = median(sum(kind, (x) => x.slow));
    const fast = median(sum(kind, (x) => x.fast));
    const perKey = median(rounds[kind].map((x) => x.perKey));
    const script = median(rounds[kind].map((x) => x.script));
    return {
      label,
      slow,
      fast,
      perKey,
      text: `  ${label}: ${slow.toFixed(1)} ms per key at one key per 250 ms (script ${script.toFixed(1)} ms of it); ${fast.toFixed(1)} ms at full speed (a burst of ${FAST_TEXT.length} keys: ${perKey.toFixed(1)} ms per key)`,
    };
  };
  const plain = line('plain text field', 'plain');
  const mention = line('shot prompt editor', 'mention');
  console.log(`typing, keydown to the second frame after it, medians of ${ROUNDS} rounds (goal: the editor at most ${GOAL_MS} ms above the plain field)`);
  console.log(plain.text);
  console.log(mention.text);
  console.log(`  difference: ${(mention.slow - plain.slow).toFixed(1)} ms at one key per 250 ms, ${(mention.fast - plain.fast).toFixed(1)} ms at full speed, ${(mention.perKey - plain.perKey).toFixed(1)} ms per key over the burst`);
} finally {
  await main.close();
}
