// Assembling a session's agent: tool sets per profile over the real works
// store, working folders, the skill constraint block, review verdicts with the
// artifact moved aside, and the mirror files of a work, on the real host.
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { openWork } from '@tests/support/fixtures/projectToolsFixture';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { makeStore } from '@tests/support/fixtures/chatLoopFixture';
import { moveWorkFolder } from '@/works/projectsDisk';
import { GENERAL_PROFILE, PRODUCTION_PROFILE, type RuntimeProfile } from '../sessions/profiles';
import { SubagentManager } from '../subagents/manager';
import { createMirror } from './mirror';
import { DISCARD_FOLDER, autoReviewDecision, discardArtifact } from './review';
import { defaultServices } from './services';
import { buildSessionTools, type SessionToolHost } from './sessionTools';
import { SKILL_BLOCK_END, SKILL_BLOCK_START, addSkills, applySkillBlock } from './skillBlock';
import { subagentCapacity } from './subagentWorker';
import { CWD_KEY, PROJECTS_KEY, useWorkingFolders } from './workingFolders';

const w = useWorksHost();

function host(profile: RuntimeProfile, store: ReturnType<typeof import('@/works/projectsStore').useProjectsStore>, ecom = false): SessionToolHost {
  const manager = new SubagentManager({ workerFactory: () => ({ run: async () => ({ result: '' }), steer() {}, followUp() {}, interrupt() {}, dispose() {} }) });
  return {
    services: { ...defaultServices(), projects: () => store, mcpTools: async () => [], memory: () => null },
    profile,
    work: () => store.current,
    workingRoot: async () => w.fx.dir,
    askUser: async () => '',
    autoReview: () => null,
    onReviewResult: () => {},
    pipelineMode: () => 'off',
    pipelineMeta: () => null,
    latestUserMessage: () => '',
    getTodos: () => [],
    setTodos: () => {},
    setFolderCwd: () => {},
    openWorkAsCwd: async () => null,
    approveFolder: async () => false,
    skillEpoch: () => 0,
    afterWrite: () => {},
    afterStoryPlan: () => {},
    subagents: manager,
    subagentContext: () => ({ parentSessionId: 's', profile: 'general', cwdPath: '', projectId: '' }),
    ecomProduction: ecom,
  };
}

describe('tool sets of the profiles', () => {
  it('a general session never receives write_shots or the production-only tools, and gets its extras', async () => {
    const { store } = await openWork(w, { episodes: [2] });
    const general = (await buildSessionTools(host(GENERAL_PROFILE, store))).map((t) => t.name);
    const production = (await buildSessionTools(host(PRODUCTION_PROFILE, store))).map((t) => t.name);
    expect(production).toContain('write_shots');
    expect(production).toContain('write_shots_bulk');
    expect(production).toContain('export_jianying');
    for (const name of ['write_shots', 'write_shots_bulk', 'export_jianying', 'review_gate', 'save_output', 'run_temp_script', 'delete_file']) {
      expect(general).not.toContain(name);
    }
    for (const name of ['read_file', 'write_file', 'ask_user', 'update_todos', 'read_skill', 'web_search', 'list_projects', 'open_project', 'open_folder', 'spawn_agent', 'wait_agent']) {
      expect(general).toContain(name);
    }
    expect(production).not.toContain('spawn_agent');
    expect(general.filter((n, i) => general.indexOf(n) !== i)).toEqual([]);
    expect(production.filter((n, i) => production.indexOf(n) !== i)).toEqual([]);
    // Production sessions of an e-commerce work also get the sub-agent tools.
    expect((await buildSessionTools(host(PRODUCTION_PROFILE, store, true))).map((t) => t.name)).toContain('spawn_agent');
  });
});

describe('working folders of the agent line', () => {
  it('keeps the current folder and the list in local storage, renames, relinks and forgets', () => {
    const f = useWorkingFolders();
    f.setAgentCwd('/data/projA/');
    f.setAgentCwd('/data/projB', 'B 项目');
    expect(f.agentCwdName.value).toBe('B 项目');
    expect(f.agentProjects.value.map((p) => p.path)).toEqual(['/data/projB', '/data/projA/']);
    f.setAgentCwd('/data/projA/');
    expect(f.agentCwdName.value).toBe('projA');
    expect(f.agentProjects.value.map((p) => p.path)).toEqual(['/data/projB', '/data/projA/']);
    f.togglePinAgentProject('/data/projB');
    f.renameAgentProject('/data/projA/', '  甲  ');
    expect(f.agentCwdName.value).toBe('甲');
    f.relinkAgentProject('/data/projA/', '/mnt/projA');
    expect(localStorage.getItem(CWD_KEY)).toBe('/mnt/projA');
    const again = useWorkingFolders();
    expect(again.agentProjects.value).toEqual([
      { path: '/data/projB', name: 'B 项目', pinned: true },
      { path: '/mnt/projA', name: '甲', pinned: false },
    ]);
    expect(again.agentCwdName.value).toBe('甲');
    again.removeAgentProject('/mnt/projA');
    expect(again.agentCwd.value).toBe('');
    localStorage.setItem(PROJECTS_KEY, JSON.stringify([{ path: 3, name: 'x' }, { path: '/ok', name: 'ok' }]));
    expect(useWorkingFolders().agentProjects.value.map((p) => p.path)).toEqual(['/ok']);
  });
});

describe('the skill constraint block', () => {
  it('holds exactly one block; a skill with the same name replaces the old one; removing all removes the block', () => {
    let skills = addSkills([], [{ id: 'a', name: '分镜' }, { id: 'b', name: '配音' }]);
    skills = addSkills(skills, [{ id: 'a2', name: '分镜' }]);
    expect(skills).toEqual([{ id: 'a2', name: '分镜' }, { id: 'b', name: '配音' }]);
    const once = applySkillBlock('基础提示', skills);
    const twice = applySkillBlock(once + '\n\n附加', skills);
    expect(twice.split(SKILL_BLOCK_START)).toHaveLength(2);
    expect(twice.startsWith('基础提示\n\n附加\n\n' + SKILL_BLOCK_START)).toBe(true);
    expect(twice).toContain('- 「分镜」（入口：read_skill 读「a2/SKILL.md」）');
    expect(twice.endsWith(SKILL_BLOCK_END)).toBe(true);
    expect(applySkillBlock(twice, [])).toBe('基础提示\n\n附加');
  });
});

describe('review verdicts', () => {
  it.each([
    ['off', 'auto', 95, null],
    ['off', 'full', 95, 'pass'],
    ['running', 'auto', 79, 'fail'],
    ['running', 'plan', 80, 'pass'],
    ['running', 'auto', null, 'fail'],
  ])('pipeline %s, exec mode %s, score %s → %s', (mode, exec, score, verdict) => {
    expect(autoReviewDecision({ stage: 'script', score: score as number | null, scoreText: '', issues: '', summary: '' }, { pipelineMode: mode, execMode: exec })).toBe(verdict);
  });

  it('moves a failed artifact two folders deep into outputs/.废弃 under the time stamp and its own name', async () => {
    const root = w.fx.dir;
    mkdirSync(path.join(root, 'outputs/02_编辑部/03_剧本'), { recursive: true });
    writeFileSync(path.join(root, 'outputs/02_编辑部/03_剧本/第1集.md'), '剧本');
    const moved = await discardArtifact(root, 'outputs/02_编辑部/03_剧本/第1集.md', new Date(2026, 0, 31, 23, 59, 7));
    expect(moved).toBe(`${DISCARD_FOLDER}/20260131-235907_第1集.md`);
    expect(existsSync(path.join(root, 'outputs/02_编辑部/03_剧本/第1集.md'))).toBe(false);
    expect(readdirSync(path.join(root, DISCARD_FOLDER))).toEqual(['20260131-235907_第1集.md']);
    expect(await discardArtifact(root, '../outside.md')).toBeNull();
  });
});

describe('mirror files', () => {
  it('writes each changed episode and the assets document once after the last change', async () => {
    const { store, record } = await openWork(w, { episodes: [2, 1] });
    const root = w.workDir(record.name);
    const mirror = createMirror({ rootOf: () => root, current: () => store.current, delayMs: 5 });
    mirror.changed(record, { episodeIds: ['ep1'], assets: false });
    mirror.changed(record, { episodeIds: ['ep1', 'ep2'], assets: true });
    await mirror.flush();
    const read = (rel: string) => readFileSync(path.join(root, rel), 'utf8').replace(/^\ufeff/, '');
    expect(read('outputs/04_视觉部/02_漫剧制作/01_分镜规划/第1集.md')).toContain('# 第1集 · 分镜（共 2 镜）');
    expect(read('outputs/04_视觉部/02_漫剧制作/02_图片提示词/第2集.md')).toContain('旧图1');
    expect(existsSync(path.join(root, 'outputs/04_视觉部/02_漫剧制作/03_视频提示词/第2集.md'))).toBe(true);
    expect(existsSync(path.join(root, 'outputs/04_视觉部/01_共用资产/资产库.md'))).toBe(true);
  });

  it('waits for a folder move queued before it, so the old folder is not made again', async () => {
    const { store, record } = await openWork(w, { episodes: [1] });
    const oldRoot = w.workDir(record.name);
    // The move lands 20 ms later, after the mirror has started; a mirror that
    // looked its folder up before the move would write into the old one.
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    setTimeout(release, 20);
    const moved = moveWorkFolder(record.id, record.name, async (from) => {
      await gate;
      renameSync(w.workDir(from), w.workDir('改名后'));
      record.name = '改名后';
      return '改名后';
    });
    const mirror = createMirror({
      rootOf: async (work) => {
        const root = w.workDir(work.name);
        await moved;
        return root;
      },
      current: () => store.current,
      delayMs: 1,
    });
    mirror.changed(record, { episodeIds: ['ep1'], assets: true });
    await mirror.flush();
    expect(existsSync(oldRoot)).toBe(false);
    expect(existsSync(path.join(w.workDir('改名后'), 'outputs/04_视觉部/02_漫剧制作/01_分镜规划/第1集.md'))).toBe(true);
  });
});

describe('sub-agent capacity', () => {
  it.each([
    [null, { concurrent: 3, total: 12 }],
    [4, { concurrent: 4, total: 12 }],
    [0, { concurrent: 1, total: 12 }],
    [15, { concurrent: 15, total: 15 }],
  ])('products %s → %j', (products, cap) => {
    expect(subagentCapacity(products)).toEqual(cap);
  });
});

describe('session models', () => {
  it('a bound workspace session stores its model on the work, shared by the work\'s sessions; an agent session keeps its own', async () => {
    const { store: projects, record, file } = await openWork(w, { episodes: [1] });
    const { store } = makeStore({ services: { projects: () => projects, works: () => projects.list } });
    store.setActiveLine('workspace');
    store.setActive('ws1');
    await store.setSessionModel('ws1', { siteId: 'deepseek', modelName: 'deepseek-chat' });
    expect((record as { chatTextModel?: unknown }).chatTextModel).toEqual({ siteId: 'deepseek', modelName: 'deepseek-chat' });
    expect(w.readJson(file).chatTextModel).toEqual({ siteId: 'deepseek', modelName: 'deepseek-chat' });
    store.setActive('ws2');
    expect(store.getActiveSessionModel()).toEqual({ siteId: 'deepseek', modelName: 'deepseek-chat' });
    store.switchLine('agent');
    store.setActive('ag');
    expect(store.getActiveSessionModel()).toBeNull();
    await store.setSessionModel('ag', { siteId: ' ', modelName: 'x' });
    expect(store.state('ag').activeModel).toBeNull();
    await store.setSessionModel('ag', { siteId: 'openai', modelName: 'gpt-4o-mini' });
    expect(store.getActiveSessionModel()).toEqual({ siteId: 'openai', modelName: 'gpt-4o-mini' });
    expect((record as { chatTextModel?: unknown }).chatTextModel).toEqual({ siteId: 'deepseek', modelName: 'deepseek-chat' });
  });
});
