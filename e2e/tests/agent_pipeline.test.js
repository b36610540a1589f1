// One-click production in the real window against the fake model server on
// loopback: a comic-drama work with a plan (a script source, so the run starts
// at the asset stage) is opened on the production line; the "一键全自动" card
// is confirmed, the line's task list is seeded and shown, the pipeline is
// stored on the work and kicked off; the fake
// model writes the stage's assets, the driver advances, and the pipeline
// panel shows the asset stage done and the storyboard stage running. Saves
// build/e2e-shots/pipeline_panel.png.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, waitFor } from '../lib/harness.js';
import { openAssistant, USE_FAKE_TEXT_MODEL } from '../lib/assistant.js';
import { pageTools } from '../lib/page.js';
import { startModelServer } from '../../scripts/fakes/model-server.mjs';

const KEY = 'sk-e2e-pipeline-0123456789abcdef';

describe('pipeline panel', () => {
  let main;
  let driver;
  let fake;

  const { texts, page, shoot } = pageTools(() => driver, { settleMs: 300 });
  const stepStates = () =>
    driver.executeScript('return Object.fromEntries([...document.querySelectorAll(".pipeline-panel .pp-step")].map((e) => [e.dataset.stage, e.dataset.status]));');

  before(async () => {
    fake = await startModelServer({ key: KEY });
    main = await openMainWindow('orva-e2e-pipeline-', { env: (copy) => privateHomeEnv(copy.dir) });
    ({ driver } = main);
  });

  after(async () => {
    await main?.close();
    await fake?.stop();
  });

  it('kicks off a planned work from the one-click card and shows the first stage done and the next running', async () => {
    if (await driver.executeScript('return !!document.querySelector(".cover");')) {
      await driver.executeScript('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));');
    }
    const workId = await page(
      USE_FAKE_TEXT_MODEL + `
       const works = a.store('projects');
       const id = await works.create('雪夜来信', false, 'palvo');
       a.plans.set(works.current, { productType: 'palvo', sourceKind: 'script', aspectRatio: '9:16', shotDurationSec: 4, artStyle: '冷色写实', genre: '悬疑', videoPromptEmployeeRef: { skillPackageId: 'protected:QV', employeeId: 'h3-all-purpose-general' } });
       if (!(await works.persistProject(works.current))) throw new Error('the plan was not saved');
       return id;`,
      fake.url,
      KEY,
    );

    await openAssistant(driver);
    await driver.findElement(By.xpath("//button[@role='tab' and normalize-space(.)='创作产线']")).click();
    await waitFor(async () => (await texts('.cv-empty p'))[0]?.includes('雪夜来信'), 10000, 'the open work on the production line');

    fake.setScript([
      // The stage's required documents are read before anything is written.
      {
        toolCalls: [
          { name: 'read_skill', arguments: { path: 'QV/references/产线/漫剧/SKILL.md' } },
          { name: 'read_skill', arguments: { path: 'QV/references/4-视觉部/资产组/SKILL.md' } },
        ],
      },
      {
        toolCalls: [
          {
            name: 'write_assets',
            arguments: {
              assets: [
                { type: 'character', name: '沈遥', role: '主角', imagePrompt: '二十岁女子，黑色长发，旧呢大衣' },
                { type: 'scene', name: '雪夜站台', role: '开场', imagePrompt: '深夜小站，路灯下飘雪' },
              ],
            },
          },
        ],
      },
      { text: '资产已写入：沈遥、雪夜站台。' },
      // The next stage's turn stays open so the panel shows it running.
      { hang: true },
    ]);
    await driver.findElement(By.xpath("//button[contains(@class,'cv-card') and .//strong[.='一键全自动']]")).click();
    const confirm = await driver.wait(until.elementLocated(By.xpath("//button[normalize-space(.)='开始']")), 10000);
    await confirm.click();

    // The card seeds the line's task list and shows it in the conversation.
    await waitFor(async () => (await texts('.ml-todo .ml-todo-head strong')).includes('任务清单'), 15000, 'the task list card');
    const items = await texts('.ml-todo .ml-todo-list li');
    assert.ok(items.length >= 3, `the line's tasks: ${items.join(' | ')}`);

    await waitFor(async () => (await stepStates()).assets_extract === 'done', 30000, 'the asset stage done');
    await waitFor(async () => Object.values(await stepStates()).includes('running'), 15000, 'the next stage running');
    const states = await stepStates();
    const running = Object.entries(states).find(([, v]) => v === 'running')[0];
    assert.notEqual(running, 'assets_extract');
    assert.equal(await driver.executeScript('return document.querySelector(".pipeline-panel").dataset.state;'), 'running');
    assert.ok(await driver.executeScript('return !!document.querySelector(".pipeline-panel .pp-track");'));
    // Controls are locked while the session works.
    assert.equal(await driver.executeScript('return [...document.querySelectorAll(".pipeline-panel button[data-action]")].every((b) => b.disabled);'), true);

    // The record is stored on the work, at the stage now running.
    const stored = await page(`const w = a.store('projects').getProjectById(args[0]); return { stage: w?.pipelineMeta?.stage, source: w?.pipelineMeta?.source, assets: w?.assets?.length };`, workId);
    assert.deepEqual(stored, { stage: running, source: 'revire-chat', assets: 2 });

    // The stage's prompt shows as its short text; the employee's template goes to the model only.
    const bubbles = await texts('.ml-row.user .ml-bubble');
    assert.match(bubbles.at(-1), /^请基于以上规格与已完成阶段摘要开始本阶段/);
    assert.ok(bubbles.every((b) => !b.includes('【整份产出模板')), 'no template in the bubbles');
    // Other requests (a title, the next stage) may follow it on a busy machine.
    await waitFor(() => fake.requests.some((r) => JSON.stringify(r.body).includes('【整份产出模板')), 10000, 'the template at the model');

    await shoot('pipeline_panel.png');
    await page(`a.store('chatAgent').abort();`);

    // The work is not a comic: its scheduled batch opens the scheduler's dialog in the workspace.
    const schedule = await driver.findElement(By.css('.pipeline-panel button.pp-schedule'));
    assert.equal(await schedule.getText(), '定时');
    await schedule.click();
    await driver.wait(until.elementLocated(By.css('[data-testid="schedule-batch"]')), 15000);
    assert.ok((await texts('[data-testid="schedule-batch"]'))[0].includes('定时批量视频'));
  });
});
