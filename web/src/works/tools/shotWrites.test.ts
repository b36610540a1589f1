// Structured shot writes against the real store on the real host.
import { describe, expect, it } from 'vitest';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { createShotWriteTools } from './shotWrites';
import { storeProjectToolContext } from './storeContext';
import { openWork, plain, runner } from '@tests/support/fixtures/projectToolsFixture';
import { planOf, setPlanOf } from '@/records/workPlan';

const ALLOWED = 'content、gridPrompt、scriptContent、tailFrameDescription、coreLock、firstFrame、spatialBlocking、voiceSuggestions、beatBlueprint';

const w = useWorksHost();

describe('write_shots', () => {

  it('adds and updates shots of the current episode, keeps protected fields and notes missing prompts', async () => {
    const { store, record, file } = await openWork(w, { episodes: [2] });
    const written: unknown[] = [];
    const run = runner(createShotWriteTools(storeProjectToolContext(store, { onAfterWrite: (_r, c) => written.push(c) })));
    const r = await run('write_shots', {
      shots: JSON.stringify({
        shots: [
          { epIndex: 2, content: '', location: '码头' },
          { epIndex: 3, content: '新画面' },
        ],
      }),
    });
    expect(r.text).toBe(
      [
        '已写入分镜：新增 1 / 更新 1（项目「作品」，共 3 镜）。',
        'ℹ 1 个镜暂缺 gridPrompt（镜号 3），不影响写入；后续可用 update_shot 补全。',
        '⚠ 以下受保护字段传了空值但未被清空（已保留原值）：镜2：content。这些字段内容昂贵、清空不可恢复；如确认要清空，请用 update_shot 并在 clearFields 里显式点名。',
      ].join('\n'),
    );
    expect(r.details).toMatchObject({ added: 1, updated: 1, removed: 0, total: 3, episodeIds: ['ep1'], blockedClears: ['镜2：content'] });
    expect(written).toEqual([{ episodeIds: ['ep1'], assets: false }]);
    const disk = w.readJson(file) as { shots: { epIndex: number; content: string; location: string }[] };
    expect(disk.shots.map((s) => [s.epIndex, s.content, s.location])).toEqual([
      [1, '旧画面1-1', ''],
      [2, '旧画面1-2', '码头'],
      [3, '新画面', ''],
    ]);
    expect(record.shots).toHaveLength(3);
  });

  it('creates the episode a number names and writes into it', async () => {
    const { store, file } = await openWork(w, { episodes: [1] });
    const run = runner(createShotWriteTools(storeProjectToolContext(store)));
    const r = await run('write_shots', { episodeIndex: 2, episodeTitle: '追兵', shots: [{ epIndex: 1, content: 'a', gridPrompt: 'b' }] });
    expect(r.text).toBe('已写入分镜：新增 1 / 更新 0（项目「作品」，共 2 镜）。');
    const disk = w.readJson(file) as { episodes: { index: number; title: string; id: string }[]; shots: { episodeId: string }[] };
    expect(disk.episodes.map((e) => [e.index, e.title])).toEqual([[1, '第1集'], [2, '追兵']]);
    expect(disk.shots[1]!.episodeId).toBe(disk.episodes[1]!.id);
  });

  it.each([
    ['a blank text', { shots: '  ' }, 'shots 为空：请传结构化 JSON 对象'],
    ['text that is not JSON', { shots: '镜1：{content' }, 'shots 不是合法 JSON：请传独立字段，不要把对象拼进说明文字'],
    ['an object', { shots: { epIndex: 1 } }, 'shots 必须是 JSON 数组，每个元素是一镜的独立字段对象'],
    ['a non-object shot', { shots: [1] }, 'shots[0] 必须是 JSON 对象'],
    ['no shot', { shots: [] }, 'shots 为空：请提供至少一个分镜对象'],
    ['a zero number', { shots: [{ epIndex: 0 }] }, '分镜镜号必须是正整数，收到：0'],
    ['a repeated number', { shots: [{ epIndex: 1 }, { epIndex: 1 }] }, '分镜镜号重复：同一次 write_shots 调用内每个 epIndex 必须唯一。'],
    ['a bad bubble', { shots: [{ epIndex: 1, bubbles: [{ kind: 'shout' }] }] }, 'bubbles[0].kind 必须是 dialogue/thought/narration/sfx'],
    ['an unknown episode id', { episodeId: 'nope', shots: [{ epIndex: 1 }] }, '分集 id 不存在：nope。如果你想写第 N 话，请传 episodeIndex: N'],
    [
      'a shortened episode',
      { merge: false, shots: [{ epIndex: 1 }, { epIndex: 2 }, { epIndex: 3 }] },
      '整集替换被阻止：目标分集现有 10 镜，本次只收到 3 镜。merge=false 会删除未提交的旧镜；请提交完整整集，或改用 merge=true 逐镜更新。项目数据未改动。',
    ],
  ])('refuses %s and changes nothing', async (_case, params, message) => {
    const { store, record, disk } = await openWork(w, { episodes: [10] });
    const before = plain(record);
    const bytes = disk();
    const run = runner(createShotWriteTools(storeProjectToolContext(store)));
    await expect(run('write_shots', params)).rejects.toThrow(message);
    expect(plain(store.current)).toEqual(before);
    expect(disk().equals(bytes)).toBe(true);
  });

  it('refuses a name that several assets share in refIds', async () => {
    const { store, record } = await openWork(w, { episodes: [1] });
    record.assets.push({ ...record.assets[0], id: 'c1', type: 'character', name: '林' } as never, { id: 'p1', type: 'prop', name: '林' } as never);
    const run = runner(createShotWriteTools(storeProjectToolContext(store)));
    await expect(run('write_shots', { shots: [{ epIndex: 1, refIds: ['林'] }] })).rejects.toThrow(
      'shots[0].refIds 资产名「林」对应 2 个资产（character:c1、prop:p1），请改用资产 id。项目数据未修改。',
    );
  });

  it('lets a one-shot episode be replaced; a replacement that drops shots on disk fails with the store message and restores the work', async () => {
    const { store, record, disk } = await openWork(w, { episodes: [1] });
    const run = runner(createShotWriteTools(storeProjectToolContext(store)));
    const before = plain(record);
    const bytes = disk();
    // The shortening guard lets a one-shot episode through; the store's structural guard refuses dropping the saved shot.
    await expect(run('write_shots', { merge: false, shots: [{ epIndex: 2, content: 'x', gridPrompt: 'y' }] })).rejects.toThrow(
      /^项目磁盘上有比当前内存更新的分集\/分镜\/资产/,
    );
    expect(plain(store.current)).toEqual(before);
    expect(disk().equals(bytes)).toBe(true);
    // A save that succeeds afterwards is not blocked by a leftover change.
    const ok = await run('write_shots', { shots: [{ epIndex: 1, location: '港口' }] });
    expect(ok.text).toMatch(/^已写入分镜：新增 0 \/ 更新 1/);
  });

  it('refuses video prompts on comic pages and answers narration works with the soft failure', async () => {
    const comic = await openWork(w, { name: '漫画', line: 'comic', episodes: [1] });
    const run = runner(createShotWriteTools(storeProjectToolContext(comic.store)));
    await expect(run('write_shots', { shots: [{ epIndex: 1, content: '推镜' }] })).rejects.toThrow(
      '漫画产线不使用视频提示词：漫画页禁止写入 content（第1页）。画面请写进 gridPrompt。',
    );
    setPlanOf(comic.record, { ...planOf(comic.record), sourceKind: 'narration' });
    const r = await run('write_shots', { shots: [{ epIndex: 1 }] });
    expect(r.text).toMatch(/^当前项目是解说模式：镜头与时间窗由字幕时间轴锁定，write_shots 不适用，项目数据未修改。/);
    expect(r.details).toMatchObject({ status: 'validation_blocked', reason: 'narration_requires_dedicated_tool' });
  });

  it('writes the fields packed into voiceSuggestions, and the stage rules see them', async () => {
    const { store, record, file, disk } = await openWork(w, { episodes: [1] });
    const packed = '林：低声\n\ngridPrompt\n夜色码头\n\ncontent\n推镜';
    const run = runner(createShotWriteTools(storeProjectToolContext(store)));
    await run('write_shots', { shots: [{ epIndex: 2, voiceSuggestions: packed }] });
    const shot = (w.readJson(file) as { shots: Record<string, unknown>[] }).shots[1]!;
    expect([shot.gridPrompt, shot.content, shot.voiceSuggestions]).toEqual(['夜色码头', '推镜', '林：低声']);

    const before = plain(record);
    const bytes = disk();
    const planning = runner(createShotWriteTools(storeProjectToolContext(store, { getEmployeeStageContext: () => ({ stage: 'storyboard_prompt', delivery: 'image-video' }) })));
    await expect(planning('update_shot', { shotId: 's1-1', patch: { voiceSuggestions: packed } })).rejects.toThrow('分镜规划阶段不得写入 gridPrompt');
    expect(plain(store.current)).toEqual(before);
    expect(disk().equals(bytes)).toBe(true);
  });

  it('runs the employee stage rules before any change', async () => {
    const { store, record } = await openWork(w, { episodes: [1] });
    const before = plain(record);
    const run = runner(createShotWriteTools(storeProjectToolContext(store, { getEmployeeStageContext: () => ({ stage: 'image_prompt', delivery: 'image-video' }) })));
    await expect(run('write_shots', { shots: [{ epIndex: 1, content: 'x' }] })).rejects.toThrow('图片阶段不得写入 content');
    expect(plain(store.current)).toEqual(before);
  });
});

describe('update_shot', () => {

  it.each([
    ['an episodeId', { episodeId: 'ep1', patch: {} }, 'update_shot 不再接受 episodeId，请改传 episodeIndex（集号 / 话号）'],
    ['a list patch', { shotId: 's1-1', patch: [] }, 'patch 必须是 JSON 对象'],
    ['clearFields not a list', { shotId: 's1-1', patch: { clearFields: 'content' } }, `patch.clearFields 必须是数组。允许值：${ALLOWED}`],
    ['an open field in clearFields', { shotId: 's1-1', patch: { clearFields: ['duration'] } }, `clearFields 包含不允许的字段：duration。允许值：${ALLOWED}`],
    ['a bad episode number', { episodeIndex: 1.5, epIndex: 1, patch: {} }, 'episodeIndex 必须是正整数，收到：1.5'],
    ['a missing episode', { episodeIndex: 4, epIndex: 1, patch: {} }, '第 4 集不存在，项目数据未修改'],
    ['a missing shot', { shotId: 'nope', patch: { location: 'x' } }, '未定位到目标镜：请检查 shotId 或 (episodeIndex, epIndex) 是否正确'],
  ])('refuses %s', async (_case, params, message) => {
    const { store, record } = await openWork(w, { episodes: [1] });
    const before = plain(record);
    const run = runner(createShotWriteTools(storeProjectToolContext(store)));
    await expect(run('update_shot', params)).rejects.toThrow(message);
    expect(plain(store.current)).toEqual(before);
  });

  it('keeps a blanked protected field unless clearFields names it', async () => {
    const { store, file } = await openWork(w, { episodes: [2] });
    const run = runner(createShotWriteTools(storeProjectToolContext(store)));
    const soft = await run('update_shot', { episodeIndex: 1, epIndex: 2, patch: { content: '', gridPrompt: ' ', location: '桥' } });
    expect(soft.text).toBe(
      '字段未被清空：content、gridPrompt 传了空值，但这些是受保护字段（内容昂贵、清空不可恢复），已保留原值。如确认要清空，请在同一次调用里传 clearFields: ["content", "gridPrompt"]。其余字段已正常更新。',
    );
    expect(soft.details).toMatchObject({ status: 'content_mismatch', reason: 'protected_field_clear_requires_optin' });
    const cleared = await run('update_shot', { shotId: 's1-2', patch: JSON.stringify({ content: '', clearFields: ['content'] }) });
    expect(cleared.text).toBe('已更新该镜字段。');
    const shot = (w.readJson(file) as { shots: Record<string, unknown>[] }).shots[1]!;
    expect([shot.content, shot.gridPrompt, shot.location]).toEqual(['', '旧图2', '桥']);
  });

  it('clears an emptied content on a comic page', async () => {
    const { store, file } = await openWork(w, { name: '漫画', line: 'comic', episodes: [1] });
    const run = runner(createShotWriteTools(storeProjectToolContext(store)));
    expect((await run('update_shot', { shotId: 's1-1', patch: { content: '' } })).text).toBe('已更新该镜字段。');
    expect((w.readJson(file) as { shots: Record<string, unknown>[] }).shots[0]!.content).toBe('');
  });
});

describe('comic page rehearsal', () => {
  /** A comic work of two pages without video prompts; page 2 may carry a bad reference already. */
  async function comicWork(badSecondPage = false) {
    const work = await openWork(w, { name: '漫画', line: 'comic', episodes: [2] });
    for (const s of work.record.shots) s.content = '';
    if (badSecondPage) work.record.shots[1]!.refIds = ['旧无名'];
    expect(await work.store.persistProject(work.record)).toBe(true);
    return { ...work, run: runner(createShotWriteTools(storeProjectToolContext(work.store))) };
  }
  const refusal = (n: number, ...lines: string[]) =>
    [`漫画页写入被阻止：项目数据未修改（${n} 项值违规）。`, ...lines, '请按上面的字段路径修正这些值后重新提交。'].join('\n');
  const many = Array.from({ length: 14 }, (_, i) => `无名${i}`);

  it.each([
    ['write_shots with an unknown reference', 'write_shots', { shots: [{ epIndex: 1, refIds: ['无名'] }] }, refusal(1, 'shots[0].refIds[0]: 资产引用不存在：无名')],
    [
      'write_shots with more than 12 value errors',
      'write_shots',
      { shots: [{ epIndex: 1, refIds: many }] },
      refusal(14, ...many.slice(0, 12).map((n, i) => `shots[0].refIds[${i}]: 资产引用不存在：${n}`), '…另有 2 项'),
    ],
    [
      'update_shot with a reading order it cannot check',
      'update_shot',
      { shotId: 's1-1', patch: { readingOrder: [2, 1] } },
      refusal(1, 'shots[0].readingOrder: 无法校验阅读顺序：请先补齐 shots[0].pageStructure.panelCount（正整数分格数），再把 readingOrder 写成 1 到 panelCount 的连续序列'),
    ],
  ])('refuses %s and leaves the work as it was', async (_case, tool, params, message) => {
    const { store, record, disk, run } = await comicWork();
    const before = plain(record);
    const bytes = disk();
    await expect(run(tool, params)).rejects.toThrow(message);
    expect(plain(store.current)).toEqual(before);
    expect(disk().equals(bytes)).toBe(true);
  });

  it('judges only the written pages and only the errors an update brings', async () => {
    const { file, run } = await comicWork(true);
    // Page 2 already holds a bad reference: writing page 1, or an unrelated field of page 2, still goes through.
    expect((await run('write_shots', { shots: [{ epIndex: 1, gridPrompt: '雨夜' }] })).text).toMatch(/^已写入分镜：新增 0 \/ 更新 1/);
    expect((await run('update_shot', { shotId: 's1-2', patch: { pageHook: '门开了' } })).text).toBe('已更新该镜字段。');
    expect((await run('update_shot', { shotId: 's1-2', patch: { refIds: ['另一个无名'] } }).catch((e: Error) => e.message))).toBe(
      refusal(1, 'shots[1].refIds[0]: 资产引用不存在：另一个无名'),
    );
    const shots = (w.readJson(file) as { shots: Record<string, unknown>[] }).shots;
    expect(shots.map((s) => [s.gridPrompt, s.pageHook ?? '', s.refIds ?? []])).toEqual([['雨夜', '', []], ['旧图2', '门开了', ['旧无名']]]);
  });
});
