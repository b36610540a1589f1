// The file tree's right-click menu on the real host over a temporary working
// folder, with a stand-in system opener on PATH that records what it is
// asked to open: opening a folder, attaching a file, deleting inside the
// root (and refusing anything that leaves it), and the tree's re-reads
// while a run goes on.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useRecordingOpener } from '@tests/support/host/testOpener';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { until } from '@tests/support/host/testWait';
import ContextMenuHost from '@/shell/controls/ContextMenuHost.vue';
import { dialogSlot } from '@/shell/dialogs/dialogSlot';
import { resetToastsForTest, toastList } from '@/shell/toasts';
import PreviewPane from './PreviewPane.vue';
import { OUTSIDE_ROOT_TEXT, deleteTreeEntry, insideRootRel } from './treeActions';

// A system opener that only writes down its argument.
const opener = useRecordingOpener();
const fx = useTestHost({ scope: 'file', env: opener.env });
const put = (rel: string, content = 'x') => {
  const file = path.join(fx.dir, rel);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, content);
};

let menuHost: VueWrapper;
beforeEach(() => {
  resetToastsForTest();
  menuHost = mount(ContextMenuHost, { attachTo: document.body });
});
afterEach(() => {
  menuHost.unmount();
  dialogSlot.value = null;
});

const mountPane = (busy = false) =>
  mount(PreviewPane, { props: { root: fx.dir, messages: [], busy }, global: { directives: { tip: {} } }, attachTo: document.body });
const rels = (w: VueWrapper) => w.findAll('[role="treeitem"]').map((n) => n.attributes('data-rel'));
const toasts = () => toastList.map((t) => t.msg);

/** Right-clicks a tree row; answers the menu's labels. */
async function rightClick(w: VueWrapper, rel: string): Promise<string[]> {
  w.get(`[data-rel="${rel}"] .pp-name`).element.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 40 }));
  await flushPromises();
  return [...document.querySelectorAll('.ctx-menu [role="menuitem"]')].map((b) => b.textContent!.trim());
}
async function choose(label: string): Promise<void> {
  const item = [...document.querySelectorAll<HTMLButtonElement>('.ctx-menu [role="menuitem"]')].find((b) => b.textContent!.trim() === label);
  if (!item) throw new Error('no menu item ' + label);
  item.click();
  await flushPromises();
}
async function confirmAsked(): Promise<string> {
  await until(() => !!dialogSlot.value, 'the confirmation');
  const message = dialogSlot.value!.message;
  dialogSlot.value!.resolve(true);
  dialogSlot.value = null;
  return message;
}

describe('the tree menu', () => {
  it('offers its actions by entry kind, opens folders with the system opener and attaches files', async () => {
    put('outputs/第一集/分镜.md');
    put('notes.txt');
    const w = mountPane();
    await until(() => rels(w).length === 2, 'the tree');

    expect(await rightClick(w, 'notes.txt')).toEqual(['复制路径', '在文件夹中显示', '添加到对话', '删除']);
    await choose('添加到对话');
    expect(w.emitted('attach')).toEqual([[[path.join(fx.dir, 'notes.txt')]]]);

    expect(await rightClick(w, 'outputs')).toEqual(['复制路径', '在系统中打开', '删除']);
    await choose('在系统中打开');
    await until(() => opener.opened().length > 0, 'the opener');
    expect(opener.opened()).toContain(path.join(fx.dir, 'outputs'));

    // A file is shown in its own folder (with no file manager on the bus, the opener gets that folder).
    await rightClick(w, 'notes.txt');
    await choose('在文件夹中显示');
    await until(() => opener.opened().map((p) => path.resolve(p)).includes(fx.dir), 'the reveal');

    // The tree's upload button hands the upload to the view.
    await w.get('button[aria-label="上传文件"]').trigger('click');
    expect(w.emitted('upload')).toHaveLength(1);
    w.unmount();
  });

  it('deletes a file and a folder inside the root, closing their previews and re-reading the tree', async () => {
    put('outputs/第一集/分镜.md', '# 分镜');
    put('outputs/第一集/台词.md', '# 台词');
    put('notes.txt', '素材清单');
    const w = mountPane();
    const pane = w.vm as unknown as { openFile(rel: string): Promise<void> };
    await pane.openFile('notes.txt');
    await pane.openFile('outputs/第一集/分镜.md');
    await flushPromises();
    expect(w.findAll('.pp-ptab [role="tab"]').map((t) => t.text())).toEqual(['notes.txt', '分镜.md']);

    await rightClick(w, 'notes.txt');
    await choose('删除');
    expect(await confirmAsked()).toBe('删除「notes.txt」？删除后无法恢复。');
    await until(() => toasts().includes('已删除'), 'the deletion');
    expect(existsSync(path.join(fx.dir, 'notes.txt'))).toBe(false);
    await until(() => !rels(w).includes('notes.txt'), 'the re-read tree');
    expect(w.findAll('.pp-ptab [role="tab"]').map((t) => t.text())).toEqual(['分镜.md']);

    // A folder goes with everything in it, and so do the previews of its files.
    await rightClick(w, 'outputs/第一集');
    await choose('删除');
    expect(await confirmAsked()).toBe('删除文件夹「第一集」及其中的全部内容？删除后无法恢复。');
    await until(() => !rels(w).includes('outputs/第一集'), 'the re-read tree');
    expect(existsSync(path.join(fx.dir, 'outputs/第一集'))).toBe(false);
    expect(existsSync(path.join(fx.dir, 'outputs'))).toBe(true);
    expect(w.find('.pp-ptab').exists()).toBe(false);

    // An entry already gone from disk reports the host's cause.
    put('stale.md');
    await (w.vm as unknown as { refreshTree(): Promise<void> }).refreshTree();
    rmSync(path.join(fx.dir, 'stale.md'));
    await rightClick(w, 'stale.md');
    await choose('删除');
    await confirmAsked();
    await until(() => toasts().some((t) => t.startsWith('删除失败: ')), 'the failure');
    w.unmount();
  });

  it('refuses to delete anything outside the working root', async () => {
    const outside = mkdtempSync(path.join(os.tmpdir(), 'orva-outside-'));
    try {
      writeFileSync(path.join(outside, 'victim.txt'), '留着');
      symlinkSync(outside, path.join(fx.dir, 'link'));
      put('keep.md');
      for (const rel of ['', '.', './', '..', '../keep.md', 'a/../../x', '/etc/hostname', 'C:/x', '\\..\\x']) {
        expect(insideRootRel(rel), rel).toBeNull();
        await expect(deleteTreeEntry(fx.dir, rel), rel).rejects.toThrow(OUTSIDE_ROOT_TEXT);
      }
      expect(insideRootRel('./a\\b/./c.md')).toBe('a/b/c.md');
      // Through a link that leads out, the host refuses.
      await expect(deleteTreeEntry(fx.dir, 'link/victim.txt')).rejects.toThrow('越出根目录');
      expect(readFileSync(path.join(outside, 'victim.txt'), 'utf8')).toBe('留着');
      expect(existsSync(path.join(fx.dir, 'keep.md'))).toBe(true);
      // The host refuses the leading-out link itself too, and the folder behind it stays.
      await expect(deleteTreeEntry(fx.dir, 'link')).rejects.toThrow('越出根目录');
      expect(existsSync(path.join(outside, 'victim.txt'))).toBe(true);
    } finally {
      rmSync(outside, { recursive: true, force: true });
    }
  });
});

describe('the tree while a run goes on', () => {
  afterEach(() => vi.useRealTimers());

  it('re-reads every 5 s while busy on the files tab, and once when the run ends', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    put('a.md');
    const w = mountPane(true);
    await until(() => rels(w).length === 1, 'the tree');

    put('b.md');
    vi.advanceTimersByTime(4900);
    await new Promise((r) => setTimeout(r, 100));
    await flushPromises();
    expect(rels(w)).toEqual(['a.md']);
    vi.advanceTimersByTime(100);
    await until(() => rels(w).length === 2, 'the 5 s re-read');

    // On the review tab the tree is left alone.
    await w.get('[role="tab"]:nth-child(2)').trigger('click');
    put('c.md');
    vi.advanceTimersByTime(10_000);
    await w.get('[role="tab"]:nth-child(1)').trigger('click');
    await new Promise((r) => setTimeout(r, 100));
    await flushPromises();
    expect(rels(w)).toEqual(['a.md', 'b.md']);

    // The run ends: one re-read, then no more.
    await w.setProps({ busy: false });
    await until(() => rels(w).length === 3, 'the re-read at the end of the run');
    put('d.md');
    vi.advanceTimersByTime(20_000);
    await new Promise((r) => setTimeout(r, 100));
    await flushPromises();
    expect(rels(w)).toEqual(['a.md', 'b.md', 'c.md']);
    w.unmount();
  });
});
