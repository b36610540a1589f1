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
    const out = { end: [], endFrame: [], middle: [], middleFrame: [], swap: [], swapFrame: [], pills: 0, chars: 0, pasted: 0 };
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
    const paste = async (times, frames) => {
      const before = box.textContent.length;
      const data = new DataTransfer();
      data.setData('text/plain', '，');
      const t0 = performance.now();
      box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      box.getBoundingClientRect();
      times.push(performance.now() - t0);
      frames.push((await frame()) - t0);
      if (box.textContent.length === before + 1) out.pasted++;
      await settle();
    };
    (async () => {
      try {
        for (let i = 0; i < rounds; i++) {
          caretAt(null);
          await paste(out.end, out.endFrame);
          const texts = Array.from(box.childNodes).filter((n) => n.nodeType === 3);
          caretAt(texts[Math.floor(texts.length / 2)], 2);
          await paste(out.middle, out.middleFrame);

          // From outside: the redraw lands in Vue's update; the observer hears it.
          const drawn = new Promise((r) => {
            const mo = new MutationObserver(() => {
              mo.disconnect();
              box.getBoundingClientRect();
              r(performance.now());
            });
            mo.observe(box, { childList: true });
          });
          const t0 = performance.now();
          swap.click();
          const t1 = await drawn;
          out.swap.push(t1 - t0);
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
  const line = (what, xs, frames) =>
    `  ${what}: redraw ${median(xs).toFixed(1)} ms median, ${Math.max(...xs).toFixed(1)} ms worst; next frame after ${median(frames).toFixed(1)} ms median`;
  console.log(`prompt editor, ${figures.chars} characters, ${figures.pills} pills, ${ROUNDS} rounds (goal: redraw within 30 ms)`);
  if (figures.pasted !== 2 * ROUNDS) console.log(`  paste: the box took ${figures.pasted} of ${2 * ROUNDS} pastes (figures below are not to be trusted)`);
  console.log(line('paste at the end', figures.end, figures.endFrame));
  console.log(line('paste in the middle', figures.middle, figures.middleFrame));
  console.log(line('swapped from outside', figures.swap, figures.swapFrame));
} finally {
  await main.close();
}
