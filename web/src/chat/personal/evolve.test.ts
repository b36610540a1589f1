// Evolve views against the real host (skills folder in a temporary data root)
// and the fake model server for distillation.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { type FeedRecord, addFeed, readFeedManifest } from '@/skills/experience';
import { useExperienceHost } from '@tests/support/fixtures/experienceFixture';
import { resetConfigFileForTest } from '@/shell/configFile';
import { resetToastsForTest, toastList } from '@/shell/toasts';
import EvolvePanel from './EvolvePanel.vue';
import EvolveReviewModal from './EvolveReviewModal.vue';
import { clearDistillTask, distillTask, progressText, setDistillRunnerForTest, startDistill } from './distillTask';
import { lostEntries, markOf, candidatesOf } from './evolveReview';
import { until } from '@tests/support/host/testWait';

const ex = useExperienceHost();
const toasts = () => toastList.map((t) => t.msg);
const directives = { global: { directives: { tip: {} } }, attachTo: document.body };

const button = (w: VueWrapper, text: string) => {
  const b = w.findAll('button').find((x) => x.text().trim() === text);
  if (!b) throw new Error('no button ' + text);
  return b;
};

beforeEach(() => {
  setActivePinia(createPinia());
  resetConfigFileForTest();
  resetToastsForTest();
  clearDistillTask();
  document.body.innerHTML = '';
});
afterEach(() => setDistillRunnerForTest(null));

const OLD = '## 经验：钩子\n开场三秒给冲突\n\n## 经验：节奏\n每集一个反转\n\n## 经验：旧规矩\n会丢的条目\n';

describe('review rules', () => {
  it('marks candidates by trimmed title and body and lists what a write would lose', () => {
    const old = candidatesOf(OLD).map(({ title, body }) => ({ title, body }));
    const cands = candidatesOf('## 经验：钩子\n\n  开场三秒给冲突  \n\n## 经验：节奏\n每集两个反转\n## 经验：新招\n新的');
    expect(cands.map((c) => markOf(c, old))).toEqual(['kept', 'modified', 'new']);
    expect(lostEntries(old, cands).map((e) => e.title)).toEqual(['旧规矩']);
    expect([
      progressText({ phase: 'digest', done: 0, total: 1 }),
      progressText({ phase: 'digest', done: 3, total: 3 }),
      progressText({ phase: 'map', done: 1, total: 4 }),
      progressText({ phase: 'map', done: 0, total: 1 }),
      progressText({ phase: 'reduce', done: 0, total: 2 }),
    ]).toEqual(['处理中', '第 3/3 段', '提炼第 2/4 段', '', '汇总合并各段经验']);
  });
});

describe('the distillation task', () => {
  it('aborts the previous run when a new one starts and ignores its late answer', async () => {
    const runs: Array<{ dept: string; signal: AbortSignal; finish: (text: string) => void }> = [];
    setDistillRunnerForTest({
      readLibrary: async () => '',
      distill: (dept, _feeds, _p, _e, _s, signal) => new Promise((resolve) => runs.push({ dept, signal, finish: resolve })),
    });
    const first = startDistill('plan', [], null, '');
    await until(() => runs.length === 1, 'the first run');
    const second = startDistill('edit', [], null, '');
    await until(() => runs.length === 2, 'the second run');
    expect(runs[0]!.signal.aborted).toBe(true);
    runs[0]!.finish('## 经验：迟到\n旧结果');
    await first;
    expect([distillTask.state, distillTask.deptName, distillTask.result]).toEqual(['running', '编辑部', '']);
    runs[1]!.finish('## 经验：新\n结果');
    await second;
    expect([distillTask.state, distillTask.result]).toEqual(['done', '## 经验：新\n结果']);
    expect(toasts()).toEqual(['编辑部蒸馏完成，点「查看结果」审核采纳']);
  });
});

describe('EvolveReviewModal', () => {
  async function review(md: string): Promise<{ w: VueWrapper; feed: FeedRecord }> {
    const feed = await addFeed('第一集复盘', '手动粘贴', '反转要早');
    const w = mount(EvolveReviewModal, { props: { dept: 'edit', feeds: [feed], prefetchedMd: md, prefetchedOldExp: OLD }, ...directives });
    await flushPromises();
    return { w, feed };
  }

  it('refuses to write with no checked candidate and writes nothing', async () => {
    const { w } = await review('## 经验：新招\n新的');
    await w.get('.er-cand input[type="checkbox"]').setValue(false);
    await button(w, '写入经验库（0 条）').trigger('click');
    expect(toasts()).toEqual(['至少保留一条经验再写入']);
    expect(await ex.file('_漫剧经验库/编辑部.md')).toBeNull();
    expect(w.emitted('done')).toBeUndefined();
  });

  it('recovers a lost entry and writes the checked set, marking the material absorbed', async () => {
    const { w, feed } = await review('## 经验：钩子\n开场三秒给冲突\n\n## 经验：节奏\n每集两个反转\n\n## 经验：新招\n新的');
    expect(w.findAll('.er-mark').map((m) => m.text())).toEqual(['保留', '修改', '新增']);
    expect(w.get('.er-lost strong').text()).toBe('丢失警示：旧库 1 条经验没进本次写入');
    // Unchecking the changed entry loses the old one too; "找回此条" checks it again.
    await w.get('[data-title="节奏"] input[type="checkbox"]').setValue(false);
    expect(w.get('.er-lost strong').text()).toBe('丢失警示：旧库 2 条经验没进本次写入');
    await w.findAll('.er-lost li').find((li) => li.text().startsWith('节奏'))!.get('button').trigger('click');
    expect((w.get('[data-title="节奏"] input[type="checkbox"]').element as HTMLInputElement).checked).toBe(true);
    await w.findAll('.er-lost li').find((li) => li.text().startsWith('旧规矩'))!.get('button').trigger('click');
    expect(w.find('.er-lost').exists()).toBe(false);

    await button(w, '写入经验库（4 条）').trigger('click');
    await until(() => !!w.emitted('done'), 'the write');
    expect(toasts()).toEqual(['编辑部已进化：纳入 4 条经验']);
    const written = (await ex.file('_漫剧经验库/编辑部.md'))!;
    expect(written.match(/^## 经验：.*$/gm)).toEqual(['## 经验：钩子', '## 经验：节奏', '## 经验：新招', '## 经验：旧规矩']);
    expect((await readFeedManifest()).feeds.find((f) => f.id === feed.id)!.absorbedBy).toHaveProperty('edit');
  });
});

describe('EvolvePanel', () => {
  it('adds pasted material, distils it with the model and opens the review', async () => {
    ex.script([{ text: '## 经验：反转前置\n第一分钟内给出反转' }]);
    const w = mount(EvolvePanel, directives);
    await until(() => w.find('[data-ready="true"]').exists(), 'the panel');
    expect(w.get('[role="tab"][aria-selected="true"]').text()).toBe('策划部');
    await w.get('[role="tab"][aria-selected="true"]').trigger('keydown', { key: 'ArrowRight' });
    await until(() => w.get('[role="tab"][aria-selected="true"]').text() === '编辑部', 'the department switch');

    await button(w, '开始蒸馏').trigger('click');
    expect(toasts()).toEqual(['请先勾选要吸收的养料']);
    await button(w, '添加养料').trigger('click');
    expect(toasts()).toContain('请粘贴养料正文');
    await w.get('input[name="feed-title"]').setValue('复盘');
    await w.get('textarea[name="feed-body"]').setValue('观众在第一分钟流失最多');
    await button(w, '添加养料').trigger('click');
    await until(() => w.findAll('.ev-feed').length === 1, 'the material listed');
    expect(toasts()).toContain('已添加养料');

    await button(w, '开始蒸馏').trigger('click');
    await until(() => toasts().includes('编辑部蒸馏完成，点「查看结果」审核采纳'), 'the distillation');
    await button(w, '查看结果').trigger('click');
    await until(() => document.querySelector('.er-cand') !== null, 'the review');
    expect(document.querySelector('.er-mark')!.textContent).toBe('新增');
  });
});

describe('collecting material from a work', () => {
  it('preselects script-like outputs and adds a file collected twice only once', async () => {
    const { mkdirSync, writeFileSync } = await import('node:fs');
    const path = await import('node:path');
    const { listHarvestFiles, harvestFiles, harvestDoneText } = await import('./harvest');
    const root = path.join(ex.fx.host.root, 'work-harvest');
    mkdirSync(path.join(root, 'outputs', '剧本'), { recursive: true });
    mkdirSync(path.join(root, 'outputs', 'notes'), { recursive: true });
    writeFileSync(path.join(root, 'outputs', '剧本', '第1集.md'), '# 第一集\n开场冲突');
    writeFileSync(path.join(root, 'outputs', 'notes', 'Story-outline.txt'), '大纲正文');
    writeFileSync(path.join(root, 'outputs', 'notes', '随记.md'), '   ');
    writeFileSync(path.join(root, 'outputs', 'notes', '杂项.md'), '别的');
    const files = await listHarvestFiles(root);
    expect(files.map((f) => [f.rel, f.checked, f.brief])).toEqual([
      ['outputs/notes/Story-outline.txt', true, '大纲正文'],
      ['outputs/notes/杂项.md', false, '别的'],
      ['outputs/notes/随记.md', false, ''],
      ['outputs/剧本/第1集.md', true, '第一集'],
    ]);
    expect(await harvestFiles('作品甲', files)).toEqual({ added: 2, skipped: 0 });
    const again = await harvestFiles('作品甲', files.filter((f) => f.name === '第1集.md'));
    expect(again).toEqual({ added: 0, skipped: 1 });
    expect(harvestDoneText('作品甲', 0, 1)).toBe('已从「作品甲」采集 0 份养料（跳过 1 份重复）');
    expect((await readFeedManifest()).feeds.map((f) => `${f.title}|${f.source}`).sort()).toEqual(['作品甲 · Story-outline.txt|作品甲', '作品甲 · 第1集.md|作品甲']);
  });
});
