// The outputs re-import through the store against the real host's file commands.
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { AUTO_DERIVED_MARK } from './parse';
import { emptyShot } from '@/records/projectRecord';
import { collectOutputBriefs } from './outputsSync';
import { useProjectsStore } from './projectsStore';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';

const STORYBOARD = '【镜1·5秒】\n林晚推门\n\n【分镜-镜2】\n书店门口九宫格\n\n【镜2·8秒】\n林晚回头\n';

describe('syncing a work\'s text outputs', () => {
  const w = useWorksHost();

  it('merges the outputs, skipping derived documents, retired folders and other files', async () => {
    const store = useProjectsStore();
    await store.create('同步');
    const dir = w.workDir('同步');
    w.writeFile(path.join(dir, 'outputs/第1集/分镜.md'), STORYBOARD);
    w.writeFile(path.join(dir, 'outputs/第1集/派生.md'), `${AUTO_DERIVED_MARK}\n【镜3·5秒】\n不该出现`);
    w.writeFile(path.join(dir, 'outputs/.废弃/旧.md'), '【镜4·5秒】\n废弃稿');
    w.writeFile(path.join(dir, 'outputs/资产.txt'), '【角色】林晚\n图片提示词：黑长直发\n');
    w.writeFile(path.join(dir, 'outputs/图.png'), '【镜5·5秒】\n不是文本');

    expect(await store.countPendingFiles()).toBe(2);
    expect(await store.syncOutputs(false)).toBe(2);
    const saved = w.readJson(path.join(dir, 'project.json')) as { shots: Record<string, unknown>[]; assets: { name: string }[] };
    expect(saved.shots.map((s) => [s.epIndex, s.duration, s.content, s.gridPrompt])).toEqual([
      [1, '5秒', '林晚推门', '林晚推门'],
      [2, '8秒', '林晚回头', '书店门口九宫格'],
    ]);
    expect(saved.assets.map((a) => a.name)).toEqual(['林晚']);
    expect(await collectOutputBriefs(dir)).toEqual([
      { rel: 'outputs/资产.txt', brief: '【角色】林晚' },
      { rel: 'outputs/第1集/分镜.md', brief: '【镜1·5秒】' },
    ]);
  });

  it('replacing all keeps shots that have media and may drop the rest', async () => {
    const store = useProjectsStore();
    await store.create('替换');
    const dir = w.workDir('替换');
    store.current!.episodes = [
      { id: 'e1', index: 1, title: '第1集', status: '', updatedAt: 0 },
      { id: 'e2', index: 2, title: '第2集', status: '', updatedAt: 0 },
    ];
    store.current!.currentEpisodeId = 'e1';
    store.current!.shots = [
      { ...emptyShot(1), episodeId: 'e2', epIndex: 1, content: '旧无媒体' },
      { ...emptyShot(2), episodeId: 'e2', epIndex: 2, content: '旧有图', gridKey: '第2集/分镜图/镜002_1.png' },
    ];
    expect(await store.persist()).toBe(true);
    w.writeFile(path.join(dir, 'outputs/第1集/分镜.md'), STORYBOARD);
    await store.syncOutputs(true);
    const saved = w.readJson(path.join(dir, 'project.json')) as { shots: Record<string, unknown>[] };
    expect(saved.shots.map((s) => [s.episodeId, s.content])).toEqual([
      ['e1', '林晚推门'],
      ['e1', '林晚回头'],
      ['e2', '旧有图'],
    ]);
  });
});
