// Skills in the real program under Xvfb (harness route "skill-manager"),
// printed, never asserted. Goals:
//   - the catalogue of 200 user skills builds within 300 ms;
//   - read_skill of a 32,000-character QV window answers within 15 ms.
//
//   node bench/skills_bench.js        (ORVA_BUILD_DIR selects the build)
import fs from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { openMainWindow, reloadPage } from '../lib/harness.js';

const main = await openMainWindow('orva-bench-skills-');
const { driver, copy } = main;
try {
  const skills = path.join(copy.dir, 'UserData', 'skills');
  for (let i = 0; i < 200; i++) {
    const dir = path.join(skills, `skill-${String(i).padStart(3, '0')}`);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(
      path.join(dir, 'SKILL.md'),
      `---\nname: skill-${i}\ndescription: >\n  第 ${i} 个技能的用途说明，\n  供目录展示\noutputs: [图片, "视频"]\n---\n\n# 技能 ${i}\n\n${'正文。'.repeat(200)}\n`,
    );
  }
  await reloadPage(driver, '#/harness/skill-manager');
  await driver.wait(until.elementLocated(By.css('[data-harness="skill-manager"] .skill-item')), 20000);
  const figures = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const api = window.__orvaSkillsBench;
    (async () => {
      const roots = await api.listSkillRoots(false);
      const catalog = [];
      for (let i = 0; i < 5; i++) {
        const t0 = performance.now();
        const list = await api.listSkillCatalog(roots, true);
        catalog.push({ ms: performance.now() - t0, count: list.length });
      }
      const [, read] = api.createSkillTools({ skillRoots: roots });
      // The pack's longest document, read with the largest window (the shipped documents are
      // shorter than 32,000 characters, so the window holds the whole document).
      const reads = [];
      for (let i = 0; i < 20; i++) {
        const t0 = performance.now();
        const r = await read.execute('bench', { path: 'QV/references/4-视觉部/图片组/02-页面提示词.md', offset: i, maxChars: 32000 });
        reads.push({ ms: performance.now() - t0, chars: r.details.length });
      }
      return { catalog, reads };
    })().then(done, (e) => done({ failed: String(e && e.message || e) }));
  `);
  if (figures.failed) throw new Error(figures.failed);
  const median = (list) => list.map((x) => x.ms).sort((a, b) => a - b)[Math.floor(list.length / 2)];
  console.log(`catalogue of ${figures.catalog[0].count} entries: median ${median(figures.catalog).toFixed(1)} ms (goal 300)`);
  console.log(`read_skill window of a ${figures.reads[0].chars}-character QV document: median ${median(figures.reads).toFixed(2)} ms (goal 15)`);
} finally {
  await main.close();
}
