import { openMainWindow, reloadPage } from '/work/main/e2e/lib/harness.js';
import { By, until } from 'selenium-webdriver';
const w = await openMainWindow('probe-');
const d = w.driver;
try {
  for (let i = 0; i < 4; i++) {
    const state = await d.executeScript('return [location.href, !!document.querySelector(".cover"), document.querySelectorAll("video").length]');
    console.log('before', i, JSON.stringify(state));
    const t = Date.now();
    await d.manage().setTimeouts({ script: 20000 });
    try { await reloadPage(d, i % 2 ? '#/harness/settings' : null, 20000); console.log('reloaded', Date.now() - t); }
    catch (e) { console.log('FAILED', e.message, Date.now() - t); break; }
  }
} finally { await w.close(); }
