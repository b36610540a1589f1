import { writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { experienceRoot } from './environment';
import { useExperienceHost } from '@tests/support/fixtures/experienceFixture';
import { DuplicateFeedError, FEED_ID, addFeed, deleteFeeds, feedContentHash, readFeedManifest, readFeedText } from './feeds';

describe('feed store', () => {
  const ex = useExperienceHost();

  it('adds feeds newest first and refuses the same content twice', async () => {
    const first = await addFeed('', '', '\n  第一行标题\n正文内容\n');
    expect(first.id).toMatch(FEED_ID);
    expect(Object.keys(first)).toEqual(['id', 'title', 'source', 'chars', 'createdAt', 'rel', 'absorbedBy', 'contentHash']);
    expect(first).toMatchObject({ title: '第一行标题', source: '手动添加', chars: 10, createdAt: ex.clock.now, absorbedBy: {} });
    expect(await ex.file(first.rel)).toBe('第一行标题\n正文内容');

    ex.clock.now += 1000;
    const second = await addFeed(' 标题 ', ' 导入文件 ', '另一段');
    expect((await readFeedManifest()).feeds.map((f) => f.id)).toEqual([second.id, first.id]);

    const dup = addFeed('x', 'y', '   第一行标题\n正文内容   \n');
    await expect(dup).rejects.toBeInstanceOf(DuplicateFeedError);
    await expect(dup).rejects.toThrow('该内容与已有养料「第一行标题」完全重复（内容哈希一致），无需重复添加');
    await expect(addFeed('', '', '  \n ')).rejects.toThrow('养料内容为空');
    expect(await addFeed('', '', ' '.repeat(3) + 'x'.repeat(50))).toMatchObject({ title: 'x'.repeat(40) });
  });

  it('hashes records without a hash before looking for duplicates', async () => {
    const feed = await addFeed('旧', '', '旧内容');
    const manifestPath = path.join(await experienceRoot(), '_漫剧养料库/manifest.json');
    const manifest = await readFeedManifest();
    delete (manifest.feeds[0] as { contentHash?: string }).contentHash;
    writeFileSync(manifestPath, JSON.stringify({ ...manifest, extra: 1 }));
    await expect(addFeed('', '', '旧内容')).rejects.toThrow('「旧」');
    const again = JSON.parse(await ex.file('_漫剧养料库/manifest.json') as string);
    expect(again.extra).toBeUndefined();
    expect(again.feeds[0].contentHash).toBe(feedContentHash('旧内容'));
    expect(feed.contentHash).toMatch(/^[0-9a-f]+-3$/);
  });

  it('keeps records whose id it did not make, reads their text and writes them back', async () => {
    const a = await addFeed('a', '', 'A 内容');
    const root = await experienceRoot();
    const manifest = await readFeedManifest();
    const own = { id: '读书笔记-1', title: '手写', source: '别的工具', chars: 4, createdAt: 5, rel: '_漫剧养料库/feed/读书笔记-1.md', absorbedBy: { plan: 9 }, contentHash: '' };
    writeFileSync(path.join(root, '_漫剧养料库/feed/读书笔记-1.md'), '手写内容');
    writeFileSync(path.join(root, '_漫剧养料库/manifest.json'), JSON.stringify({ version: 1, feeds: [own, ...manifest.feeds] }, null, 2));
    expect((await readFeedManifest()).feeds.map((f) => f.id)).toEqual(['读书笔记-1', a.id]);
    expect(await readFeedText(own)).toBe('手写内容');

    const b = await addFeed('b', '', 'B 内容');
    const back = JSON.parse((await ex.file('_漫剧养料库/manifest.json')) as string);
    expect(back.feeds.map((f: { id: string }) => f.id)).toEqual([b.id, '读书笔记-1', a.id]);
    expect(back.feeds[1]).toMatchObject({ title: '手写', absorbedBy: { plan: 9 }, contentHash: feedContentHash('手写内容') });
  });

  it('deletes feeds and digests only by paths rebuilt from file-safe ids', async () => {
    const a = await addFeed('a', '', 'A 内容');
    const root = await experienceRoot();
    mkdirSync(path.join(root, '_漫剧养料库/digest'), { recursive: true });
    writeFileSync(path.join(root, '_漫剧养料库/digest', a.id + '.md'), '摘要');
    writeFileSync(path.join(root, '..', 'x'), '不能删');
    const manifest = await readFeedManifest();
    const forged = [
      { ...manifest.feeds[0], id: 'ev-1-aaaaaa', rel: '../x' },
      { ...manifest.feeds[0], id: '../x', rel: '_漫剧养料库/feed/../x.md' },
    ];
    writeFileSync(
      path.join(root, '_漫剧养料库/manifest.json'),
      JSON.stringify({ version: 1, feeds: [...forged, ...manifest.feeds] }, null, 2),
    );
    // Kept, with paths rebuilt from the id; an id that cannot name a file keeps its record untouched.
    const read = (await readFeedManifest()).feeds;
    expect(read.map((f) => [f.id, f.rel])).toEqual([
      ['ev-1-aaaaaa', '_漫剧养料库/feed/ev-1-aaaaaa.md'],
      ['../x', '_漫剧养料库/feed/../x.md'],
      [a.id, a.rel],
    ]);

    ex.fx.calls.length = 0;
    expect(await deleteFeeds([a.id, a.id, '', 'ev-1-aaaaaa', '../x'])).toBe(3);
    const deletes = ex.fx.calls.filter((c) => c.command === 'fs_delete').map((c) => c.args.rel);
    expect(deletes.sort()).toEqual(
      [`_漫剧养料库/feed/${a.id}.md`, `_漫剧养料库/digest/${a.id}.md`, '_漫剧养料库/feed/ev-1-aaaaaa.md', '_漫剧养料库/digest/ev-1-aaaaaa.md'].sort(),
    );
    expect((await readFeedManifest()).feeds).toEqual([]);
    expect(await ex.file(a.rel)).toBeNull();
    expect(await ex.file(`_漫剧养料库/digest/${a.id}.md`)).toBeNull();
    expect(await ex.file('../x')).toBe('不能删');
    expect(await deleteFeeds([])).toBe(0);
    expect(await readFeedText({ id: '../x' })).toBe('');
  });

  it('deletes no file when the manifest step fails', async () => {
    const a = await addFeed('a', '', 'A');
    const root = await experienceRoot();
    // A folder where the manifest goes makes its atomic write fail.
    const manifestPath = path.join(root, '_漫剧养料库/manifest.json');
    const text = await ex.file('_漫剧养料库/manifest.json');
    const { rmSync } = await import('node:fs');
    rmSync(manifestPath);
    mkdirSync(path.join(manifestPath, 'blocker'), { recursive: true });
    ex.fx.calls.length = 0;
    await expect(deleteFeeds([a.id])).rejects.toBeTruthy();
    expect(ex.fx.calls.some((c) => c.command === 'fs_delete')).toBe(false);
    expect(await ex.file(a.rel)).toBe('A');
    expect(text).toContain(a.id);
  });
});
