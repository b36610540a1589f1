// Status snapshot and text import against the real store on the real host.
import { describe, expect, it } from 'vitest';
import { emptyAsset, emptyShot } from '@/records/projectRecord';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { storeProjectToolContext } from './storeContext';
import { createStatusImportTools } from './statusImport';
import { openWork, plain, runner } from '@tests/support/fixtures/projectToolsFixture';
import { setPlanOf } from '@/records/workPlan';

const w = useWorksHost();

const SHOT = (duration: string) => `【镜1${duration}】
出场角色：林晚
场景：旧书店
中景缓推，林晚推门走进旧书店
〔分镜图提示词〕：旧书店门口，午后斜阳
〔视频提示词〕：林晚推门而入，镜头缓推
`;

describe('get_project_status', () => {
  it('shows episodes and at most 20 shots of the current episode', async () => {
    const { store, record } = await openWork(w, { episodes: [22, 1] });
    setPlanOf(record, { aspectRatio: '9:16', shotDurationSec: 5, artStyle: '国漫' });
    record.shots[0]!.duration = '5秒';
    record.shots[0]!.location = '码头';
    record.assets.push(Object.assign(emptyAsset('character', '林舟', '主角', 'p'), { id: 'a1' }));
    const run = runner(createStatusImportTools(storeProjectToolContext(store)));
    const r = await run('get_project_status', {});
    const lines = r.text.split('\n');
    expect(lines.slice(0, 8)).toEqual([
      '项目：作品（palvo）',
      '规格：画幅9:16　单镜5s　画风:国漫',
      '合计：分镜23　资产1　声音档案0',
      '【分集】共2集',
      '★当前 第1集《第1集》 分镜22镜 状态:draft',
      '　　　 第2集《第2集》 分镜1镜 状态:draft',
      '【当前集分镜(前20)】',
      '#1 [5秒] 码头 旧画面1-1',
    ]);
    expect(lines).toHaveLength(28);
    expect(lines.at(-2)).toBe('#20 [?]  旧画面1-20');
    expect(lines.at(-1)).toBe('（传 verbose=true 查看完整资产/声音档案/分镜清单）');
    expect(r.details).toMatchObject({ hasProject: true, shots: 23, episodeCount: 2, currentEpisodeIndex: 1, currentEpisodeShots: 22 });

    const verbose = await run('get_project_status', { verbose: true });
    expect(verbose.text).toContain('\n【资产】\n- character｜林舟｜id=a1：主角\n【声音档案】\n(无)\n【当前集分镜(前60)】\n#1 [5秒] 码头 旧画面1-1\n');
  });

  it('counts shots of a work without episodes as unassigned, and shows narration shots by voice text', async () => {
    const { store, record } = await openWork(w, { episodes: [] });
    setPlanOf(record, { sourceKind: 'narration' });
    record.shots.push(Object.assign(emptyShot(1), { id: 'n1', epIndex: 1, duration: '3秒', narration: { voiceText: '很久以前' } }));
    const r = await runner(createStatusImportTools(storeProjectToolContext(store)))('get_project_status', {});
    expect(r.text).toBe(
      ['项目：作品（palvo）', '规格：(未立项，无锁定规格)', '合计：分镜1　资产0　声音档案0', '【分集】(未分集)', '（另有 1 镜未归属任何分集）', '【当前集分镜(前20)】', '#1 id=n1 [3秒] 很久以前', '（传 verbose=true 查看完整资产/声音档案/分镜清单）'].join('\n'),
    );
    store.closeCurrent();
    const none = await runner(createStatusImportTools(storeProjectToolContext(store)))('get_project_status', {});
    expect(none.details).toEqual({ hasProject: false });
  });
});

describe('import_shots', () => {
  it('blocks a shot without a duration, then imports it with force', async () => {
    const { store, record, disk, file } = await openWork(w, { episodes: [1] });
    const bytes = disk();
    const run = runner(createStatusImportTools(storeProjectToolContext(store)));
    const blocked = await run('import_shots', { text: SHOT('') });
    expect(blocked.text).toBe(
      '已拦截导入（字段硬闸门）。字段校验：0/1 条齐全，1 条缺字段：\n· 镜1 缺：分镜图提示词、时长\n请补全上述缺失字段后重新 import_shots；若确属可接受，再带 force:true 重试。',
    );
    expect(blocked.details).toMatchObject({ status: 'validation_blocked', reason: 'import_contract_invalid', blocked: true });
    expect(disk().equals(bytes)).toBe(true);
    const forced = await run('import_shots', { text: SHOT(''), force: true });
    expect(forced.text.split('\n')[0]).toBe('已导入生产区：分镜 1 个、资产 0 个、声音档案 0 条（force 强制导入，仍有 1 条缺字段）（新增 0 镜 / 0 资产 / 0 条声音档案）。项目「作品」。');
    expect(record.shots[0]!.characters).toEqual(['林晚']);
    expect((w.readJson(file) as { shots: { characters: string[] }[] }).shots[0]!.characters).toEqual(['林晚']);
  });

  it('fails with the store message on a refused save and leaves the work and file untouched', async () => {
    const { store, record, disk } = await openWork(w, { episodes: [1] });
    const before = plain(record);
    const bytes = disk();
    const ctx = storeProjectToolContext(store, { persist: async () => false, getPersistError: () => '磁盘已满' });
    await expect(runner(createStatusImportTools(ctx))('import_shots', { text: SHOT('·8秒'), merge: true })).rejects.toThrow('磁盘已满');
    expect(plain(store.current)).toEqual(before);
    expect(disk().equals(bytes)).toBe(true);
  });

  it('refuses comic works and blank text', async () => {
    const comic = await openWork(w, { name: '漫画', line: 'comic' });
    const run = runner(createStatusImportTools(storeProjectToolContext(comic.store)));
    await expect(run('import_shots', { text: SHOT('·8秒') })).rejects.toThrow(/^漫画产线不使用文本导入分页：/);
    await expect(run('import_shots', { text: ' ' })).rejects.toThrow('缺少 text 参数');
  });
});
