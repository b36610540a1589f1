// The prompt editor with a 20,000-character prompt holding 300 pills over
// 2,000 cards (harness route "mention-editor"), measured in the real program
// under Xvfb (printed, never asserted; goal: a redraw within 30 ms). Each
// round redraws the box three ways: pasting at the end, pasting in the middle,
// and the prompt swapped from outside for one whose every text differs (the
// whole box drawn anew). Printed per way: the redraw with its layout (median
// and worst), and the time until the next frame.
//
//   node bench/mentions_bench.js        (ORVA_BUILD_DIR selects the build)
import { By, until } from 'selenium-webdriver';
import { openMainWindow, reloadPage } from '../lib/harness.js';

const ROUNDS = 20;
const main = await openMainWindow('orva-bench-');
const { driver } = main;
try {
  await driver.manage().setTimeouts({ script: 300000 });
  await reloadPage(driver, '#/harness/mention-editor');
  await driver.wait(until.elementLocated(By.css('[data-harness="mention-editor"] .ame-box .mention-pill')), 20000);
  const figures = await driver.executeAsyncScript(
    `
    const done = arguments[arguments.length - 1];
    const rounds = arguments[0];
    const box = document.querySelector('.ame-box');
    const swap = document.querySelector('[data-testid="meh-swap"]');
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
    const settle = () => new Promise((r) => setTimeout(r, 60));
    const out = { end: [], endFrame: [], middle: [], middleFrame: [], swap: [], swapFrame: [], layout: { end: [], middle: [], swap: [] }, added: { end: [], middle: [], swap: [] }, pills: 0, chars: 0, pasted: 0 };
    // Counts the nodes each redraw adds to the box.
    let added = 0;
    new MutationObserver((records) => {
      for (const r of records) added += r.addedNodes.length;
    }).observe(box, { childList: true });
    // A redraw may only change texts in place: the box's texts are watched too.
    const drawnBox = { childList: true, characterData: true, subtree: true };
    const takeAdded = () => new Promise((r) => queueMicrotask(() => { const n = added; added = 0; r(n); }));
    const caretAt = (node, offset) => {
      box.focus();
      const range = document.createRange();
      if (node) range.setStart(node, offset);
      else {
        range.selectNodeContents(box);
        range.collapse(false);
      }
      const sel = getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
    };
    // Pastes "，" where the caret is; the time covers the redraw and its layout.
    const paste = async (way, times, frames) => {
      const before = box.textContent.length;
      const data = new DataTransfer();
      data.setData('text/plain', '，');
      await takeAdded();
      const t0 = performance.now();
      box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      const t1 = performance.now();
      box.getBoundingClientRect();
      times.push(performance.now() - t0);
      out.layout[way].push(performance.now() - t1);
      out.added[way].push(await takeAdded());
      frames.push((await frame()) - t0);
      if (box.textContent.length === before + 1) out.pasted++;
      await settle();
    };
    (async () => {
      try {
        for (let i = 0; i < rounds; i++) {
          caretAt(null);
          await paste('end', out.end, out.endFrame);
          const texts = Array.from(box.childNodes).filter((n) => n.nodeType === 3);
          caretAt(texts[Math.floor(texts.length / 2)], 2);
          await paste('middle', out.middle, out.middleFrame);

          // From outside: the redraw lands in Vue's update; the observer hears it.
          const drawn = new Promise((r) => {
            const mo = new MutationObserver(() => {
              mo.disconnect();
              const t1 = performance.now();
              box.getBoundingClientRect();
              const t2 = performance.now();
              out.layout.swap.push(t2 - t1);
              r(t2);
            });
            mo.observe(box, drawnBox);
          });
          const t0 = performance.now();
          swap.click();
          const t1 = await drawn;
          out.swap.push(t1 - t0);
          out.added.swap.push(await takeAdded());
          out.swapFrame.push((await frame()) - t0);
          await settle();
        }
        out.pills = box.querySelectorAll('.mention-pill').length;
        out.chars = box.textContent.length;
        done(out);
      } catch (e) {
        done({ error: String(e && e.stack || e) });
      }
    })();
  `,
    ROUNDS,
  );
  if (figures.error) throw new Error(figures.error);
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const line = (what, way, xs, frames) =>
    `  ${what}: redraw ${median(xs).toFixed(1)} ms median (layout ${median(figures.layout[way]).toFixed(1)}), ${Math.max(...xs).toFixed(1)} ms worst; next frame after ${median(frames).toFixed(1)} ms median; ${median(figures.added[way])} nodes made`;
  console.log(`prompt editor, ${figures.chars} characters, ${figures.pills} pills, ${ROUNDS} rounds (goal: redraw within 30 ms)`);
  if (figures.pasted !== 2 * ROUNDS) console.log(`  paste: the box took ${figures.pasted} of ${2 * ROUNDS} pastes (figures below are not to be trusted)`);
  console.log(line('paste at the end', 'end', figures.end, figures.endFrame));
  console.log(line('paste in the middle', 'middle', figures.middle, figures.middleFrame));
  console.log(line('swapped from outside', 'swap', figures.swap, figures.swapFrame));
} finally {
  await main.close();
}
