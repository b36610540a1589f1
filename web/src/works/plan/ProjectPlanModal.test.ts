// The plan dialog of an e-commerce work over the real host: importing
// product texts and images (picked or dropped), the rows' statistics and
// thumbnails, one import at a time, and materials read back from disk.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { planEcom, planOf, setPlanOf } from '@/records/workPlan';
import { defaultProjectSpec } from '@/records/projectPlan';
import { toastList } from '@/shell/toasts';
import { useConfigStore } from '@/shell/configStore';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { useProjectsStore } from '../projectsStore';
import ProjectPlanModal from './ProjectPlanModal.vue';
import PlanSettings from './modal/PlanSettings.vue';

const dialogAnswers: Array<string[] | null> = [];
vi.mock('@/host/desktop', async (original) => ({
  ...(await original<typeof import('@/host/desktop')>()),
  openDialog: vi.fn(async () => dialogAnswers.shift() ?? null),
}));

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
const SECTIONS = '# 两款新品\n\n## 产品：净盾灯\n紫外杀菌，三档亮度。\n\n## 产品：暖手宝\n一万毫安，双面发热。\n';
const toasts = () => toastList.map((t) => t.msg);

describe('the products of an e-commerce plan', () => {
  const w = useWorksHost();
  let view: VueWrapper | null = null;

  // The command-line host has no window: the drop subscription is answered
  // here and a drop is delivered as the window's event line would be.
  let dropListening: Promise<void> = Promise.resolve();
  const drop = (paths: string[]) =>
    (w.fx.host as unknown as { onLine(line: string): void }).onLine(JSON.stringify({ event: 'orva://drag-drop', payload: { paths, position: { x: 10, y: 10 } } }));
  // Text reads wait for `release()` while `hold` is set, to catch the dialog mid-import.
  let hold: Promise<void> | null = null;
  beforeEach(() => {
    useConfigStore().apply({ archiveRoot: path.dirname(w.works) });
    dialogAnswers.length = 0;
    hold = null;
    const host = w.fx.host;
    const invoke = host.invoke.bind(host);
    let listened!: () => void;
    dropListening = new Promise((r) => (listened = r));
    vi.spyOn(host, 'invoke').mockImplementation(async (command, args) => {
      if (command === 'plugin:event|listen') {
        if ((args as { event?: string }).event === 'orva://drag-drop') listened();
        return 1;
      }
      if (command === 'plugin:event|unlisten') return null;
      if (command === 'fs_read_absolute_text' && hold) await hold;
      return invoke(command, args);
    });
  });
  afterEach(() => {
    view?.unmount();
    view = null;
    vi.restoreAllMocks();
    document.body.innerHTML = '';
  });

  function file(name: string, content: string | Buffer): string {
    const p = path.join(w.fx.dir, name);
    writeFileSync(p, content);
    return p;
  }

  async function open(name = '净盾', products?: { id: string; name: string }[], seed?: (folder: string) => void) {
    const store = useProjectsStore();
    await store.create(name, false, 'ecom');
    seed?.(w.workDir(name, 'ecom'));
    if (products) {
      setPlanOf(store.current!, { ...defaultProjectSpec({ productType: 'ecom' }), ecom: { ...defaultProjectSpec({ productType: 'ecom' }).ecom!, products, productName: products[0]!.name } });
      await store.persistProject(store.current!);
    }
    view = mount(ProjectPlanModal, { attachTo: document.body, global: { directives: { tip: {} } } });
    await dropListening;
    await flushPromises();
    return { view, store };
  }
  const rows = (v: VueWrapper) =>
    v.findAll('.pp-product').map((r) => [r.find('.pp-id').text(), (r.find('input').element as HTMLInputElement).value, r.find('.pp-stats').text()]);
  const button = (v: VueWrapper, label: string) => v.findAll('button').find((b) => b.text() === label)!;

  it('imports texts and an image through 批量导入: sections become rows, a plain text joins its product, the image shows as a thumbnail', async () => {
    const { view: v, store } = await open();
    const plain = '用户评价：晚上起夜不刺眼。';
    dialogAnswers.push([file('新品.md', SECTIONS), file('净盾灯-评价.txt', plain), file('暖手宝.png', PNG), file('说明.docx', 'x')]);
    await button(v, '批量导入').trigger('click');
    // The refused file is what the toast keeps on screen; the count shows when nothing went wrong.
    await vi.waitFor(() => expect(toasts()).toEqual(['只支持资料文本和 png/jpg/webp 产品图，已忽略：说明.docx']));
    const lamp = `紫外杀菌，三档亮度。\n\n${plain}`;
    expect(rows(v)).toEqual([
      ['p1', '净盾灯', `已填 ${lamp.length} 字 · 0 图`],
      ['p2', '暖手宝', '已填 10 字 · 1 图'],
    ]);
    const thumbs = v.findAll('.pp-product')[1]!.findAll('.pp-thumb');
    expect(thumbs).toHaveLength(1);
    await vi.waitFor(() => expect(thumbs[0]!.find('img').attributes('src')).toBeTruthy());
    // The plan follows the rows, so the footer no longer asks for a product name.
    expect(planEcom(plan(v))?.products).toEqual([
      { id: 'p1', name: '净盾灯' },
      { id: 'p2', name: '暖手宝', imageKeys: ['产品图/p2/暖手宝_1.png'] },
    ]);
    expect(v.find('.pp-ready').text()).not.toContain('产品名');
    expect(w.exists(path.join(w.workDir('净盾', 'ecom'), 'assets', '产品图/p2/暖手宝_1.png'))).toBe(true);
    expect(planOf(store.current)).toBeUndefined();
  });

  it('appends a text dropped on the open row, names an empty row after the file, and reports unreadable files', async () => {
    const { view: v } = await open();
    drop([file('净盾灯.md', '详情甲'), file('参数.txt', '详情乙'), path.join(w.fx.dir, '不存在.md')]);
    await vi.waitFor(() => expect(toasts()).toEqual(['有 1 个文件读取失败：不存在.md']));
    expect(rows(v)).toEqual([['p1', '净盾灯', '已填 8 字 · 0 图']]);
    expect((v.find('.pp-product textarea').element as HTMLTextAreaElement).value).toBe('详情甲\n\n详情乙');

    // A text with sections still goes by product names, not onto the open row.
    drop([file('新品.md', SECTIONS)]);
    await vi.waitFor(() => expect(toasts()).toEqual(['已归档 1 个文件']));
    expect(rows(v).map((r) => r[1])).toEqual(['净盾灯', '暖手宝']);
    expect((v.find('.pp-product textarea').element as HTMLTextAreaElement).value).toBe('详情甲\n\n详情乙\n\n紫外杀菌，三档亮度。');
  });

  it('runs one import at a time and says so in the footer meanwhile', async () => {
    const { view: v } = await open();
    let release!: () => void;
    hold = new Promise((r) => (release = r));
    dialogAnswers.push([file('净盾灯.md', '详情')]);
    await button(v, '批量导入').trigger('click');
    await vi.waitFor(() => expect(v.find('.pp-ready').text()).toBe('正在导入产品资料…'));
    expect(v.find('.pp-commit').text()).toBe('正在导入…');
    expect(button(v, '批量导入').attributes('disabled')).toBeDefined();
    drop([file('暖手宝.md', '另一份')]);
    await vi.waitFor(() => expect(toasts()).toContain('已有产品资料正在导入，请等待完成'));
    release();
    await vi.waitFor(() => expect(toasts()).toContain('已归档 1 个文件'));
    expect(rows(v).map((r) => r[1])).toEqual(['净盾灯']);
    expect(v.find('.pp-ready').text()).not.toBe('正在导入产品资料…');
  });

  it('counts stored materials as 已入库 until edited; adds rows with the next id and empties the last one', async () => {
    const { view: v } = await open('灯具', [{ id: 'p1', name: '净盾灯' }], (folder) =>
      w.writeFile(path.join(folder, 'outputs/02_编辑部/00_原文/产品/灯具_p1-净盾灯.md'), '\uFEFF紫外杀菌\n'),
    );
    await vi.waitFor(() => expect(rows(v)).toEqual([['p1', '净盾灯', '已入库 4 字 · 0 图']]));
    await v.find('.pp-product textarea').setValue('紫外杀菌，三档');
    expect(rows(v)[0]![2]).toBe('已填 7 字 · 0 图');

    await button(v, '+ 再加一个产品').trigger('click');
    expect(rows(v).map((r) => r[0])).toEqual(['p1', 'p2']);
    expect(v.findAll('.pp-product')[1]!.classes()).toContain('open');
    await v.findAll('button[aria-label="删除这个产品"]')[0]!.trigger('click');
    await v.findAll('button[aria-label="删除这个产品"]')[0]!.trigger('click');
    expect(rows(v)).toEqual([['p2', '', '未贴资料 · 0 图']]);
  });

  // The draft the dialog would commit, as its settings panel gets it.
  const plan = (v: VueWrapper) => v.findComponent(PlanSettings).props('plan') as Parameters<typeof planEcom>[0];
});
