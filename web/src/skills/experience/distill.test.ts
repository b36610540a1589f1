import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  CHUNK_SEPARATOR,
  type DistillProgress,
  applyEvolution,
  chatCompletionsUrl,
  compressExperience,
  distillBudget,
  distillChat,
  distillDepartment,
  isAbortError,
  listDistillMethods,
  packToBudget,
  splitToBudget,
} from './distill';
import { preferredMethod } from './departments';
import { experienceRoot, resetExperienceEnvironmentForTest } from './environment';
import { useExperienceHost } from '@tests/support/fixtures/experienceFixture';
import { addFeed, readFeedManifest } from './feeds';
import { readExperience } from './library';

describe('chunking (pure)', () => {
  it('sizes chunks from the context window', () => {
    expect(distillBudget({ contextWindow: 128_000, maxTokens: 65_536 })).toBe(34_643);
    expect(distillBudget({ contextWindow: 200_000, maxTokens: 65_536 })).toBe(74_963);
    expect(distillBudget({})).toBe(34_643);
    expect(distillBudget({ contextWindow: 8_000, maxTokens: 4_000 }, 10_000)).toBe(4_000);
  });

  it('splits at paragraph, then line ends, then hard', () => {
    const para = 'a'.repeat(60) + '\n\n' + 'b'.repeat(60);
    expect(splitToBudget(para, 100)).toEqual(['a'.repeat(60), '\n\n' + 'b'.repeat(60)]);
    const early = 'a'.repeat(10) + '\n\n' + 'c'.repeat(50) + '\n' + 'd'.repeat(60);
    expect(splitToBudget(early, 100)[0]).toBe('a'.repeat(10) + '\n\n' + 'c'.repeat(50));
    expect(splitToBudget('x'.repeat(250), 100)).toEqual(['x'.repeat(100), 'x'.repeat(100), 'x'.repeat(50)]);
    expect(splitToBudget('a'.repeat(100) + '\n   ', 100)).toEqual(['a'.repeat(100)]);
    expect(splitToBudget('short', 0)).toEqual(['short']);
  });

  it('packs pieces with the separator while they fit', () => {
    expect(packToBudget(['aaa', '', 'bbb', 'c'.repeat(20)], 20)).toEqual(['aaa' + CHUNK_SEPARATOR + 'bbb', 'c'.repeat(20)]);
    expect(packToBudget([], 20)).toEqual([]);
  });

  it('builds the completions address', () => {
    expect(chatCompletionsUrl('https://x.test/V1/')).toBe('https://x.test/V1/chat/completions');
    expect(chatCompletionsUrl('https://x.test/api')).toBe('https://x.test/api/v1/chat/completions');
  });
});

describe('distillation against the fake model server', () => {
  const ex = useExperienceHost();

  it('sends the streamed request and unwraps a fenced answer', async () => {
    ex.script([{ text: '```markdown\n## 经验：一\n要点\n```\n' }]);
    const answer = await distillChat(ex.provider, '系统', '用户');
    expect(answer).toBe('## 经验：一\n要点');
    const request = ex.server.requests[0]!;
    expect(request.path).toBe('/v1/chat/completions');
    expect(request.headers.authorization).toBe('Bearer test-key');
    expect(request.body).toEqual({
      model: 'fake-model',
      messages: [
        { role: 'system', content: '系统' },
        { role: 'user', content: '用户' },
      ],
      max_tokens: 1000,
      stream: true,
    });
    await expect(distillChat({ ...ex.provider, apiKey: 'Bearer test-key' }, 's', 'u')).resolves.toBe('## 经验：一\n要点');
  });

  it('reports HTTP failures with a hint and an excerpt, empty answers and a missing key', async () => {
    ex.script([{ status: 413, body: { error: { message: 'request   too   large' } } }]);
    await expect(distillChat(ex.provider, 's', 'u')).rejects.toThrow(
      '蒸馏失败：HTTP 413（养料可能过大、超出模型上下文上限；已自动分段仍失败时，请减少选中养料或改用上下文更大的模型）｜{"error":{"message":"request too large"}}',
    );
    ex.script([{ status: 500, body: '' }]);
    await expect(distillChat(ex.provider, 's', 'u')).rejects.toThrow(/^蒸馏失败：HTTP 500$/);
    ex.script([{ text: '   ' }]);
    await expect(distillChat(ex.provider, 's', 'u')).rejects.toThrow('蒸馏返回为空（模型名 / 渠道可能异常）');
    await expect(distillChat({ ...ex.provider, apiKey: '' }, 's', 'u')).rejects.toThrow(
      '文本渠道未配置 API Key，请先在「API 设置」填写',
    );
  });

  it('rejects a cancelled call with the abort error', async () => {
    ex.script([{ hang: true }]);
    const controller = new AbortController();
    const call = distillChat(ex.provider, 's', 'u', controller.signal);
    setTimeout(() => controller.abort(), 100);
    const error = await call.catch((e: unknown) => e);
    expect(isAbortError(error)).toBe(true);
    expect((error as Error).message).toBe('已取消');
    await expect(distillChat(ex.provider, 's', 'u', controller.signal)).rejects.toThrow('已取消');
  });

  it('digests a feed of 6,000 characters once and uses a shorter one as it is', async () => {
    ex.provider.contextWindow = 128_000;
    const long = await addFeed('长', '', '长'.repeat(6000));
    ex.clock.now += 1;
    const short = await addFeed('短', '', '短'.repeat(5999));
    ex.script([{ text: '摘要要点' }, { text: '## 经验：合并\n结果' }]);
    const progress: DistillProgress[] = [];
    const result = await distillDepartment('edit', [long, short], (p) => progress.push(p));
    expect(result).toMatch(/## 经验：合并\n结果\n$/);
    const [digestCall, distillCall] = ex.server.requests;
    expect(ex.server.requests).toHaveLength(2);
    expect(digestCall!.body.messages[1].content).toBe('长'.repeat(6000));
    const user = distillCall!.body.messages[1].content as string;
    expect(user).toContain('【养料：长（来源：手动添加）】\n摘要要点');
    expect(user).toContain('【养料：短（来源：手动添加）】\n' + '短'.repeat(5999));
    expect(user).toContain('【本部门职责定调（节选）】');
    expect(distillCall!.body.messages[0].content).toMatch(/^你是「编辑部」的方法论提炼器。/);
    expect(progress.map((p) => `${p.phase}:${p.done}/${p.total}`)).toEqual(['digest:0/1', 'digest:1/1', 'single:0/1', 'single:1/1']);
    expect(await ex.file(`_漫剧养料库/digest/${long.id}.md`)).toBe('摘要要点');
    const record = (await readFeedManifest()).feeds.find((f) => f.id === long.id)!;
    expect(record).toMatchObject({ digestRel: `_漫剧养料库/digest/${long.id}.md`, digestedAt: ex.clock.now });

    // The digest is reused: the next distillation asks the model once.
    ex.script([{ text: '## 经验：再来\n二' }]);
    await distillDepartment('plan', [long], () => {});
    expect(ex.server.requests).toHaveLength(1);
  });

  it('digests a long feed chunk by chunk, then joins the partial digests', async () => {
    const feed = await addFeed('长篇', '导入文件', ('一段情节。'.repeat(80) + '\n\n').repeat(30));
    ex.script([{ text: '甲' }, { text: '乙' }, { text: '丙' }, { text: '合并摘要' }, { text: '## 经验：成品\n要点' }]);
    const progress: string[] = [];
    await distillDepartment('plan', [feed], (p) => progress.push(`${p.phase}:${p.done}/${p.total}`));
    const users = ex.server.requests.map((r) => r.body.messages[1].content as string);
    expect(users).toHaveLength(5);
    expect(users[3]).toBe('甲' + CHUNK_SEPARATOR + '乙' + CHUNK_SEPARATOR + '丙');
    expect(users[4]).toContain('【养料：长篇（来源：导入文件）】\n合并摘要');
    expect(progress).toEqual(['digest:0/3', 'digest:1/3', 'digest:2/3', 'digest:3/3', 'single:0/1', 'single:1/1']);
  });

  it('maps chunks without the library and merges with it only at the end', async () => {
    const dir = path.join(await experienceRoot(), '_漫剧经验库');
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, '视觉部.md'), '## 经验：旧库条目\n旧');
    const feeds = [];
    for (const ch of ['甲', '乙', '丙']) {
      feeds.push(await addFeed(ch, '作品', ch.repeat(3000)));
      ex.clock.now += 1;
    }
    ex.script([{ text: '部分一' }, { text: '部分二' }, { text: '部分三' }, { text: '## 经验：总\n合并' }]);
    const progress: string[] = [];
    const result = await distillDepartment('visual', feeds, (p) => progress.push(`${p.phase}:${p.done}/${p.total}`));
    expect(result).toContain('## 经验：总\n合并');
    const users = ex.server.requests.map((r) => r.body.messages[1].content as string);
    expect(users).toHaveLength(4);
    expect(users.slice(0, 3).every((u) => u.includes('【现有经验库】\n（暂无）') && !u.includes('旧库条目'))).toBe(true);
    expect(users[3]).toContain('【现有经验库】\n## 经验：旧库条目');
    expect(users[3]).toContain('部分一' + CHUNK_SEPARATOR + '部分二' + CHUNK_SEPARATOR + '部分三');
    expect(progress).toEqual(['map:0/3', 'map:1/3', 'map:2/3', 'map:3/3', 'reduce:0/1', 'reduce:1/1']);
  });

  it('compresses, applies with a backup and marks the feeds absorbed', async () => {
    const feed = await addFeed('f', '', '内容');
    ex.script([{ text: '## 经验：短\n压缩后' }]);
    const methods = await listDistillMethods();
    expect(methods.map((m) => m.rel)).toContain('_zlss/编剧手法蒸馏.md');
    const method = preferredMethod('edit', methods)!;
    expect(method.name).toBe('编剧手法蒸馏');
    const compressed = await compressExperience('edit', '## 经验：长\n很长', undefined, method.rel);
    expect(compressed).toMatch(/## 经验：短\n压缩后\n$/);
    const system = ex.server.requests[0]!.body.messages[0].content as string;
    expect(system).toMatch(/^你是「编辑部」的方法论压缩器。/);
    expect(system).toContain('【经验蒸馏方法论·务必遵循】');
    expect(ex.server.requests[0]!.body.messages[1].content).toBe('【现有经验库（请压缩到 8KB 内）】\n## 经验：长\n很长');
    expect(await compressExperience('edit', '  ')).toBe('  ');

    await applyEvolution('edit', '## 经验：第一版\n一', []);
    ex.clock.now += 5000;
    await applyEvolution('edit', compressed, [feed.id]);
    expect(await readExperience('edit')).toBe(compressed);
    expect(await ex.file('_漫剧经验库/.history/编辑部-20260304-050612.md')).toBe('## 经验：第一版\n一');
    expect((await readFeedManifest()).feeds[0]!.absorbedBy).toEqual({ edit: ex.clock.now });
  });

  it('fails clearly while no text model is installed', async () => {
    resetExperienceEnvironmentForTest();
    await expect(compressExperience('edit', '## 经验：a\nb')).rejects.toThrow('尚未配置文本模型');
  });
});
