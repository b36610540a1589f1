// The preview pane on the real host over a temporary working folder: the
// tree hides work records and build folders and sorts Chinese numerals as
// numbers, a file named in a message is found below the root and previewed,
// HTML goes to the sandboxed frame, and the review tab rolls changes back.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { flushPromises, mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import { currentTransport, setTransport } from '@/host';
import { MemoryHost } from '@tests/support/host/memoryHost';
import { useTestHost } from '@tests/support/host/testHostFixture';
import type { ChatMessage, ToolCallCard } from '@/agent/loop/types';
import { lineDiff } from '@/agent/tools/diff';
import { sideBySideDiff } from './messageGroups';
import PreviewPane from './PreviewPane.vue';
import { chineseNumber, findNamedFile, previewKind, tabLabel } from './previewFiles';
import { until } from '@tests/support/host/testWait';

const fx = useTestHost({ scope: 'file' });
const put = (rel: string, content = 'x') => {
  const file = path.join(fx.dir, rel);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, content);
};

const mountPane = (messages: ChatMessage[] = []) =>
  mount(PreviewPane, { props: { root: fx.dir, messages }, global: { directives: { tip: {} } }, attachTo: document.body });

describe('preview file rules', () => {
  it('reads numerals, kinds and tab names', () => {
    expect(['十', '十二', '二十一', '一百零五', '二〇二四', '三'].map(chineseNumber)).toEqual([10, 12, 21, 105, 2024, 3]);
    expect(['a.md', 'x/page.HTML', 'd.json', 'n.txt', 'p.png', 'v.mp4', 's.wav', 'assets/hero', 'notes/plain', 'z.exe'].map(previewKind)).toEqual([
      'markdown', 'html', 'code', 'text', 'image', 'video', 'audio', 'image', 'text', 'unsupported',
    ]);
    expect(tabLabel('一二三四五六七八九十一二三四五六.md')).toBe('一二三四五六七八九十一二三四五…');
    expect(tabLabel('短名.md')).toBe('短名.md');
  });
});

describe('PreviewPane', () => {
  it('lists the tree without hidden entries, folders first, numerals in order', async () => {
    for (const rel of ['第十章.md', '第二章.md', '第一章.md', 'project.json', '作品.json', '.secret', 'node_modules/x.js', 'Build/out.txt', 'notes/a.md']) put(rel);
    const w = mountPane();
    await until(() => w.findAll('[role="treeitem"]').length > 0, 'the tree');
    expect(w.findAll('[role="treeitem"] .pp-name').map((n) => n.text())).toEqual(['notes', '第一章.md', '第二章.md', '第十章.md']);
    // The filter keeps matching files and reaches into folders it has read.
    await w.get('[role="treeitem"][data-rel="notes"] button').trigger('click');
    await until(() => w.find('[data-rel="notes/a.md"]').exists(), 'the opened folder');
    await w.get('.pp-filter').setValue('a.md');
    expect(w.findAll('[role="treeitem"]').map((n) => n.attributes('data-rel'))).toEqual(['notes', 'notes/a.md']);
    await w.get('.pp-filter').setValue('没有这个');
    expect(w.get('.pp-tree .pp-empty').text()).toBe('没有匹配的文件');
    w.unmount();
  });

  it('finds a file a message names and previews it by kind', async () => {
    put('out/deep/计划.md', '# 计划\n\n- 第一步');
    put('site/index.html', '<h1>hi</h1><script>parent.x = 1</script>');
    put('data/cfg.json', '{"a":1}');
    expect(await findNamedFile(fx.dir, './out/deep/计划.md')).toBe('out/deep/计划.md');
    expect(await findNamedFile(fx.dir, '计划.md')).toBe('out/deep/计划.md');
    expect(await findNamedFile(fx.dir, '不存在.md')).toBeNull();
    expect(await findNamedFile(fx.dir, '../计划.md')).toBeNull();

    const w = mountPane();
    const pane = w.vm as unknown as { openFile(rel: string): Promise<void> };
    await pane.openFile('out/deep/计划.md');
    await flushPromises();
    expect(w.get('.pp-body[data-kind="markdown"] h1').text()).toBe('计划');
    expect(w.get('[data-rel="out/deep/计划.md"]').attributes('aria-selected')).toBe('true');

    // The asset plug-in belongs to the window layer: answered here, the rest goes to the real host.
    const host = new MemoryHost(currentTransport()).handle('plugin:asset|allow_directory', () => null);
    setTransport(host);
    await pane.openFile('site/index.html');
    await until(() => w.find('.pp-body iframe').exists(), 'the HTML frame');
    const frame = w.get('.pp-body iframe');
    expect(frame.attributes('sandbox')).toBe('allow-scripts allow-popups allow-forms');
    // The frame loads the file itself through the asset protocol, never the page's own text.
    expect(frame.attributes('src')).toBe('asset://localhost/' + encodeURIComponent(path.join(fx.dir, 'site', 'index.html')));
    expect(frame.attributes('srcdoc')).toBeUndefined();
    expect(host.calls.filter((c) => c.command === 'plugin:asset|allow_directory').map((c) => c.args)).toEqual([{ path: fx.dir }]);
    // A page that is not on the disk gets its note, not a frame.
    await pane.openFile('site/gone.html');
    await flushPromises();
    expect(w.get('.pp-note').text()).toBe('（文件不存在，尚未写到磁盘）');
    expect(w.find('.pp-body iframe').exists()).toBe(false);

    await pane.openFile('data/cfg.json');
    await flushPromises();
    expect(w.get('.pp-code').text()).toBe('{\n  "a": 1\n}');
    await pane.openFile('gone.md');
    await flushPromises();
    expect(w.get('.pp-note').text()).toBe('（文件不存在，尚未写到磁盘）');

    expect(w.findAll('.pp-ptab [role="tab"]').map((t) => t.text())).toEqual(['计划.md', 'index.html', 'gone.html', 'cfg.json', 'gone.md']);
    await w.get('.pp-x[aria-label="关闭 gone.md"]').trigger('click');
    expect(w.get('.pp-ptab.on [role="tab"]').text()).toBe('cfg.json');
    await w.get('.pp-closeall').trigger('click');
    expect(w.get('.pp-preview .pp-empty').text()).toBe('暂无预览文件');
    w.unmount();
  });

  it('lays a change out side by side: removals paired with additions, line numbers past a skipped run', () => {
    const before = Array.from({ length: 12 }, (_, i) => `l${i + 1}`);
    const after = ['l1', 'L2', ...before.slice(3), 'l13'];
    const row = (r: ReturnType<typeof sideBySideDiff>[number]) => `${r.kind} ${r.leftNo ?? ''}:${r.left ?? ''} | ${r.rightNo ?? ''}:${r.right ?? ''}`;
    expect(sideBySideDiff(lineDiff(before.join('\n'), after.join('\n')).compact).map(row)).toEqual([
      'ctx 1:l1 | 1:l1',
      'pair 2:l2 | 2:L2',
      'del 3:l3 | :',
      'ctx 4:l4 | 3:l4',
      'ctx 5:l5 | 4:l5',
      'ctx 6:l6 | 5:l6',
      'gap :⋯ 略 3 行未改 ⋯ | :⋯ 略 3 行未改 ⋯',
      'ctx 10:l10 | 9:l10',
      'ctx 11:l11 | 10:l11',
      'ctx 12:l12 | 11:l12',
      'add : | 12:l13',
    ]);
    // A unified-diff text keeps its hunk header as a gap row.
    expect(sideBySideDiff('@@ -1 +1 @@\n-a\n+b\n c').map(row)).toEqual(['gap :@@ -1 +1 @@ | :@@ -1 +1 @@', 'pair 1:a | 1:b', 'ctx 2:c | 2:c']);
  });

  it('reviews the session changes and rolls back only what has a pre-edit text, newest first', async () => {
    const card = (id: string, over: Partial<ToolCallCard>): ToolCallCard => ({ id, name: 'write_file', args: {}, status: 'done', diff: '+新\n-旧', diffStat: { add: 1, del: 1 }, ...over });
    const messages: ChatMessage[] = [
      { id: 'a1', role: 'assistant', text: '', thinking: '', toolCalls: [card('c1', { diffPath: 'a.md', before: '旧' }), card('c2', { diffPath: 'b.md' })] },
      { id: 'a2', role: 'assistant', text: '', thinking: '', toolCalls: [card('c3', { diffPath: 'c.md', before: '' }), card('c4', { diffPath: 'd.md', before: 'x', rolledBack: true })] },
    ];
    const w = mountPane(messages);
    await w.get('[role="tab"]:nth-child(2)').trigger('click');
    expect(w.get('.pp-status').text()).toBe('审核门：无阻塞');
    expect(w.get('.pp-review-head span').text()).toBe('4 处改动 +4 −4');
    await w.get('.pp-review-head button').trigger('click');
    expect((w.emitted('rollback-all')![0]![0] as ToolCallCard[]).map((c) => c.id)).toEqual(['c3', 'c1']);
    await w.findAll('.pp-change')[0]!.trigger('click');
    const cells = (r: { findAll: (s: string) => Array<{ text: () => string }> }) => r.findAll('.pp-no, [role="cell"]').map((c) => c.text());
    expect(w.findAll('.pp-diff-row').map(cells)).toEqual([['1', '旧', '1', '新']]);
    await w.get('.pp-diff > .btn').trigger('click');
    expect((w.emitted('rollback')![0]![0] as ToolCallCard).id).toBe('c1');
    await w.setProps({ messages: [] });
    expect(w.get('.pp-review .pp-empty').text()).toBe('本次会话暂无文件改动');
    w.unmount();
  });
});
