// The @-reference audit, web search arguments and work navigation.
import { describe, expect, it } from 'vitest';
import { comicWork } from '@tests/support/fixtures/comicFixture';
import { emptyAsset, type ProjectRecord } from '@/records/projectRecord';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { createAuditNavTools } from './auditsNav';
import { storeProjectToolContext } from './storeContext';
import { openWork, plain, runner } from '@tests/support/fixtures/projectToolsFixture';
import { withPlan } from '@/records/workPlan';

const w = useWorksHost();

describe('audit_asset_refs', () => {
  it('names prompts that miss declared assets or use names outside the library, and changes nothing', async () => {
    const { store, record } = await openWork(w, { episodes: [4, 1] });
    record.assets.push(
      Object.assign(emptyAsset('character', '林舟', 'r', 'p'), { id: 'a1' }),
      Object.assign(emptyAsset('scene', '码头', 'r', 'p'), { id: 'a2' }),
    );
    const [s1, s2, s3, s4] = record.shots;
    Object.assign(s1!, { coreLock: '锁定\n本镜资产：@林舟 @码头', content: '@林舟 走上 @码头，image1 @image1' });
    Object.assign(s2!, { characters: ['林舟'], location: '码头', content: '@林州 望向远方' });
    Object.assign(s3!, { coreLock: '本镜资产：@阿婆', content: '无人' });
    Object.assign(s4!, { content: '', gridPrompt: '' });
    record.shots[4]!.content = '@不在本集';
    const before = plain(record);
    const run = runner(createAuditNavTools(storeProjectToolContext(store)));
    await expect(run('audit_asset_refs', {})).rejects.toThrow(
      [
        '视频提示词资产引用审计未通过（2 项）：',
        '镜2：应引用但 content 漏写：@林舟、@码头；库外名字：@林州',
        '镜3：库外名字：@阿婆',
        '请在 content 中用 @ 逐字写出资产库里的准确名称。',
      ].join('\n'),
    );
    expect(plain(store.current)).toEqual(before);
    Object.assign(s2!, { content: '@林舟 站在＠码头' });
    Object.assign(s3!, { coreLock: '', content: '空镜' });
    expect((await run('audit_asset_refs', {})).text).toBe('视频提示词资产引用审计通过：3 镜的本镜声明资产均已在 content 中逐字引用，项目数据未修改。');
  });
});

describe('navigation and search', () => {
  it('lists works, opens one by name and answers unknown or blank names softly', async () => {
    const { store } = await openWork(w, { episodes: [2] });
    const ctx = storeProjectToolContext(store, {
      listProjects: () => store.list.map((e) => ({ name: e.name, shots: e.shots, assets: e.assets, external: e.external })),
      getCwd: () => '/works/作品',
      openProjectByName: (name: string) => (name === '作品' ? { root: '/works/作品', name } : null),
    } as never);
    const run = runner(createAuditNavTools(ctx));
    expect((await run('list_projects', {})).text).toBe('共 1 个项目：\n- 作品（2镜 / 0资产）\n当前工作目录：/works/作品');
    expect((await run('open_project', { name: '作品' })).details).toEqual({ root: '/works/作品', name: '作品' });
    expect((await run('open_project', { name: '别的' })).details).toMatchObject({ status: 'resource_missing', reason: 'project_not_found' });
    expect((await run('open_project', { name: '' })).details).toMatchObject({ reason: 'project_name_missing' });
    await expect(run('web_search', { query: ' ' })).rejects.toThrow('缺少 query 参数');
  });
});

describe('audit_pages', () => {
  it('passes a complete comic work, lists the problems of a broken one and refuses other lines', async () => {
    const work = comicWork(1, 2, 1) as unknown as ProjectRecord;
    const run = runner(createAuditNavTools({ getProject: () => work } as never));
    expect((await run('audit_pages', {})).text).toBe('漫画分页审计通过：1 话、2 页字段完整，项目数据未修改。');
    (work.shots[1] as Record<string, unknown>).content = '镜头推近';
    await expect(run('audit_pages', {})).rejects.toThrow(/^漫画分页审计未通过（1 项）：\n.+: .+/);
    const palvo = withPlan({ ...work, productType: 'palvo' }, {}) as ProjectRecord;
    await expect(runner(createAuditNavTools({ getProject: () => palvo } as never))('audit_pages', {})).rejects.toThrow('audit_pages 仅用于漫画产线');
  });
});
