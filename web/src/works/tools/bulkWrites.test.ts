// Whole-text writes: the bundle cutter, duration segmentation and both tools on the real store.
import { describe, expect, it } from 'vitest';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { DEFAULT_BUNDLE_CONTRACT, createBulkWriteTools, parseBundle, segmentScript } from './bulkWrites';
import { storeProjectToolContext } from './storeContext';
import type { ProjectToolContext } from './context';
import { GOOD_PROMPT, openWork, plain, runner } from '@tests/support/fixtures/projectToolsFixture';
import { setPlanOf } from '@/records/workPlan';

const w = useWorksHost();
const bundle = (...records: string[]) => `说明\n\`\`\`text\n<<分镜开始>>\n${records.join('\n<<换镜>>\n')}\n<<分镜结束>>\n\`\`\``;

describe('parseBundle', () => {
  it.each([
    ['no start', '正文<<分镜结束>>', ['缺少起始标签 <<分镜开始>>']],
    ['no end', '<<分镜开始>>正文', ['缺少结束标签 <<分镜结束>>']],
    ['end before start', '<<分镜结束>><<分镜开始>>', ['结束标签 <<分镜结束>> 出现在起始标签之前，无法界定产出范围']],
    ['an empty body', '<<分镜开始>> \n<<分镜结束>>', ['起止标签之间没有任何内容']],
    ['one field', bundle('只有图'), ['第 1 镜字段数为 1，应为 2（用 <<换域>> 分隔各字段）']],
    ['an empty field', bundle('图<<换域>> ', ' <<换域>> '), ['第 1 镜的 content 字段为空', '第 2 镜所有字段均为空']],
  ])('reports %s', (_case, raw, messages) => {
    expect(parseBundle(raw, DEFAULT_BUNDLE_CONTRACT).errors.map((e) => e.message)).toEqual(messages);
  });

  it('unwraps a fenced block and maps fields in order; a single-field contract refuses the field delimiter', () => {
    expect(parseBundle(bundle('图一<<换域>>视频一', '图二<<换域>>视频二'), DEFAULT_BUNDLE_CONTRACT).records).toEqual([
      { gridPrompt: '图一', content: '视频一' },
      { gridPrompt: '图二', content: '视频二' },
    ]);
    const single = { ...DEFAULT_BUNDLE_CONTRACT, mapping: { fields: ['content'] } };
    expect(parseBundle(bundle('a<<换域>>b'), single).errors[0]!.message).toBe('第 1 镜只应交 content，不要使用 <<换域>> 分隔规划字段');
  });
});

describe('segmentScript', () => {
  it.each([
    ['one long sentence clamps to 15 s', `${'字'.repeat(99)}。`, [[100, 15]]],
    ['two 30-character sentences make two 7 s shots', `${'甲'.repeat(29)}。${'乙'.repeat(29)}！`, [[30, 7], [30, 7]]],
    ['short sentences share a shot and clamp to 4 s', '你好。\n 走吧！', [[6, 4]]],
  ])('%s', (_case, text, expected) => {
    expect(segmentScript(text, 10).map((s) => [Array.from(s.scriptContent).length, s.seconds])).toEqual(expected);
  });
});

describe('write_shots_bulk and segment_script', () => {
  it('writes a whole episode from the template text and refuses a bad text without writing', async () => {
    const { store, record, file, disk } = await openWork(w, { episodes: [1] });
    setPlanOf(record, { shotDurationSec: 6 });
    const run = runner(createBulkWriteTools(storeProjectToolContext(store)));
    const before = plain(record);
    const bytes = disk();
    const bad = await run('write_shots_bulk', { raw: '图<<换域>>视频' });
    expect(bad.text).toBe('整份分镜解析失败，未写入任何数据（避免落入半截脏数据）：缺少起始标签 <<分镜开始>>；缺少结束标签 <<分镜结束>>。');
    expect(bad.details).toMatchObject({ reason: 'storyboard_bundle_parse_failed' });
    expect(plain(store.current)).toEqual(before);
    expect(disk().equals(bytes)).toBe(true);

    const ok = await run('write_shots_bulk', { raw: bundle('图一<<换域>>视频一', '图二<<换域>>视频二') });
    expect(ok.text).toBe('已整份写入分镜：解析 2 镜，新增 1 / 更新 1（项目「作品」，共 2 镜）。');
    const shots = (w.readJson(file) as { shots: Record<string, unknown>[] }).shots;
    expect(shots.map((s) => [s.gridPrompt, s.content, s.duration])).toEqual([['图一', '视频一', '6秒'], ['图二', '视频二', '6秒']]);
  });

  it('segments by duration, skips shots with other text unless told to overwrite', async () => {
    const { store, record, file } = await openWork(w, { episodes: [1] });
    setPlanOf(record, { shotDurationSec: 10 });
    record.shots[0]!.scriptContent = '旧文案';
    const run = runner(createBulkWriteTools(storeProjectToolContext(store)));
    const script = `${'甲'.repeat(29)}。${'乙'.repeat(29)}！`;
    const first = await run('segment_script', { scriptText: script });
    expect(first.text).toBe(
      '已按时长确定性切分：2 镜（单镜 10s，新增 1 / 更新 0）。每镜已写入文案与时长，请再为各镜补写图片 / 视频提示词。\n⏭ 跳过 1 镜已有不同文案的镜（镜号 1）；如需覆盖请带 overwriteExisting: true。',
    );
    const again = await run('segment_script', { scriptText: script, overwriteExisting: true });
    expect(again.text.split('\n')[1]).toBe('⚠ 已覆盖 1 镜的旧文案（镜号 1：3字→30字）。旧文案不可恢复。');
    const shots = (w.readJson(file) as { shots: Record<string, unknown>[] }).shots;
    expect(shots.map((s) => [Array.from(String(s.scriptContent)).length, s.duration])).toEqual([[30, '7秒'], [30, '7秒']]);
    await expect(run('segment_script', { scriptText: ' ' })).rejects.toThrow('scriptText 为空：请先 read_file 读取当前集剧本正文再传入');
  });
});

describe('write_shots_bulk with an employee contract', () => {
  const employee = (employeeId: string) => ({ shotDurationSec: 5, videoPromptEmployeeRef: { skillPackageId: 'app:pk', employeeId } });
  const contentOnly = {
    delivery: 'video-only',
    delimiters: { ...DEFAULT_BUNDLE_CONTRACT.delimiters, recordDelimiter: '<<下一镜>>' },
    mapping: { fields: ['content'] },
  };
  const single = (...contents: string[]) => `<<分镜开始>>\n${contents.join('\n<<下一镜>>\n')}\n<<分镜结束>>`;
  const held = { getBundleContract: () => contentOnly };

  it.each([
    [
      'no way to load the contract',
      employee('emp-x'),
      {},
      { raw: single('x') },
      '整份模板合同加载失败：当前会话无法读取员工的整份模板。项目数据未修改；请确认立项所选提示词员工（emp-x）的整份模板可读，或改用 write_shots 逐镜写入。',
      'bundle_contract_not_loaded',
    ],
    [
      'a contract that fails to load',
      employee('emp-x'),
      { loadBundleContract: () => Promise.reject(new Error('员工缺失：emp-x（app:pk）')) },
      { raw: single('x') },
      '整份模板合同加载失败：员工缺失：emp-x（app:pk）。项目数据未修改；请确认立项所选提示词员工（emp-x）的整份模板可读，或改用 write_shots 逐镜写入。',
      'bundle_contract_not_loaded',
    ],
    [
      'a prompt outside the six-section form',
      employee('h3-all-purpose-general'),
      held,
      { raw: single(GOOD_PROMPT, GOOD_PROMPT.replace('</d>', '').replace('[Shot 3]', '[Shot 4]')) },
      'H3 提示词合同校验失败，未写入任何数据：第2镜 [d_balanced] <d> 与 </d> 必须成对出现；第2镜 [shot_numbering] 镜头段编号必须从 1 连续递增，第 3 段写成了 [Shot 4]。',
      'h3_prompt_contract_failed',
    ],
  ])('answers %s with a soft failure and writes nothing', async (_case, plan, extra, params, text, reason) => {
    const { store, record, disk } = await openWork(w, { episodes: [2], plan });
    const before = plain(record);
    const bytes = disk();
    const r = await runner(createBulkWriteTools(storeProjectToolContext(store, extra as Partial<ProjectToolContext>)))('write_shots_bulk', params);
    expect(r.text).toBe(text);
    expect(r.details).toMatchObject({ status: 'content_mismatch', reason });
    expect(plain(store.current)).toEqual(before);
    expect(disk().equals(bytes)).toBe(true);
  });

  it.each([
    ['a field the employee stage may not write', { getEmployeeStageContext: () => ({ stage: 'image_prompt', delivery: 'video-only' }) }, {}, '图片阶段不得写入 content'],
    [
      'a shortened episode, whatever allowShorterReplace says',
      {},
      { merge: false, allowShorterReplace: true },
      '整集替换被阻止：目标分集现有 2 镜，本次只收到 1 镜。merge=false 会删除未提交的旧镜；请提交完整整集，或改用 merge=true 逐镜更新。项目数据未改动。',
    ],
  ])('refuses %s before any change', async (_case, extra, params, message) => {
    const { store, record, disk } = await openWork(w, { episodes: [2], plan: employee('emp-x') });
    const before = plain(record);
    const bytes = disk();
    const run = runner(createBulkWriteTools(storeProjectToolContext(store, { ...held, ...extra } as Partial<ProjectToolContext>)));
    await expect(run('write_shots_bulk', { ...params, raw: single('视频一') })).rejects.toThrow(message);
    expect(plain(store.current)).toEqual(before);
    expect(disk().equals(bytes)).toBe(true);
  });

  it('loads the contract once when none is held and writes by its fields; a six-section prompt passes', async () => {
    const { store, file } = await openWork(w, { episodes: [1], plan: employee('h3-all-purpose-rhythm-lab') });
    let loads = 0;
    let kept: typeof contentOnly | null = null;
    const ctx = storeProjectToolContext(store, {
      getBundleContract: () => kept,
      loadBundleContract: async () => {
        loads++;
        return (kept = contentOnly);
      },
    });
    const run = runner(createBulkWriteTools(ctx));
    const r = await run('write_shots_bulk', { raw: single(GOOD_PROMPT, GOOD_PROMPT) });
    expect(r.text).toBe('已整份写入分镜：解析 2 镜，新增 1 / 更新 1（项目「作品」，共 2 镜）。');
    await run('write_shots_bulk', { raw: single(GOOD_PROMPT) });
    expect(loads).toBe(1);
    const shots = (w.readJson(file) as { shots: Record<string, unknown>[] }).shots;
    // The contract maps only content: the old image prompt stays, the duration comes from the plan.
    expect(shots.map((s) => [s.content === GOOD_PROMPT, s.gridPrompt, s.duration])).toEqual([[true, '旧图1', '5秒'], [true, '', '5秒']]);
  });
});
