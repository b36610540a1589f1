import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '@/host';
import { useConfigStore } from '@/shell/configStore';
import { resetConfigFileForTest } from '@/shell/configFile';
import { dialogSlot } from '@/shell/dialogs/dialogSlot';
import { resetToastsForTest, toastList } from '@/shell/toasts';
import { planOf } from '@/records/workPlan';
import { useProjectsStore } from '@/works/projectsStore';
import { installWorks } from '@/works/install';
import SkillManager from './SkillManager.vue';
import { skillDoc, useSkillsHost, writeTree } from '@tests/support/fixtures/skillsFixture';
import { until } from '@tests/support/host/testWait';

const dialogAnswers: Array<string | null> = [];
vi.mock('@/host/desktop', async (original) => ({
  ...(await original<typeof import('@/host/desktop')>()),
  openDialog: vi.fn(async () => dialogAnswers.shift() ?? null),
}));

const toasts = () => toastList.map((t) => t.msg);

describe('SkillManager', () => {
  const fx = useSkillsHost();

  beforeEach(() => {
    const pinia = createPinia();
    setActivePinia(pinia);
    // The skill manager reaches the open work through the shell's projects access.
    installWorks(pinia);
    resetConfigFileForTest();
    resetToastsForTest();
    dialogAnswers.length = 0;
  });

  async function mounted() {
    const wrapper = mount(SkillManager, { props: { productLine: 'comic' }, global: { directives: { tip: {} } } });
    await until(() => wrapper.find('[data-scanning="false"]').exists(), 'the first scan');
    return wrapper;
  }

  it('puts the system switch back when its save fails', async () => {
    writeTree(path.join(fx.host.home, '.agents', 'skills'), { 'foo/SKILL.md': skillDoc('外部') });
    const configDir = await invoke('config_dir');
    // A folder where the configuration file goes makes its write fail.
    mkdirSync(path.join(configDir, 'app-config.json', 'x'), { recursive: true });
    const wrapper = await mounted();
    await wrapper.find('.sm-switch').trigger('click');
    await until(() => toasts().some((t) => t.startsWith('保存系统 Skill 开关失败：')), 'the failure toast');
    expect(useConfigStore().cfg.systemSkillsEnabled).toBe(false);
    expect(wrapper.find('.sm-switch').attributes('aria-checked')).toBe('false');
    expect(wrapper.find('.sm-switch-text').text()).toBe('已关闭');
    expect(wrapper.emitted('reload-skills')).toBeUndefined();
    expect(wrapper.findAll('.skill-item')).toHaveLength(0);
  });

  it('lists home-folder skills when switched on and uses one without a rescan', async () => {
    writeTree(path.join(fx.host.home, '.agents', 'skills'), { 'foo/SKILL.md': skillDoc('外部') });
    writeTree(await fx.appRoot(), { 'writer/SKILL.md': skillDoc('写作') });
    const wrapper = await mounted();
    expect(wrapper.find('.sm-count').text()).toBe('共 1 个');
    await wrapper.find('.sm-switch').trigger('click');
    await until(() => toasts().includes('已读取系统用户 Skill'), 'the switch toast');
    expect(wrapper.find('.sm-count').text()).toBe('共 2 个 · 已使用 0 个系统技能');
    const foo = wrapper.find('[data-skill="foo"]');
    expect(foo.classes()).toContain('dimmed');
    expect(foo.find('.skill-source').text()).toBe('.agents · 只读');
    fx.calls.length = 0;
    await foo.find('button').trigger('click');
    await until(() => toasts().includes('已使用系统技能「foo」'), 'the use toast');
    expect(useConfigStore().cfg.enabledSystemSkills).toEqual(['agents:foo']);
    expect(wrapper.find('.sm-count').text()).toBe('共 2 个 · 已使用 1 个系统技能');
    expect(wrapper.find('[data-skill="foo"] button').text()).toBe('不使用');
    expect(fx.calls.some((c) => c.command === 'skill_roots')).toBe(false);
    expect(wrapper.emitted('reload-skills')).toHaveLength(2);
  });

  it('copies nothing when a replacement is declined', async () => {
    const root = await fx.appRoot();
    writeTree(root, { 'writer/SKILL.md': skillDoc('旧版') });
    writeTree(fx.dir, { 'writer/SKILL.md': '---\nname: writer\ndescription: 新版\n---\n' });
    dialogAnswers.push(path.join(fx.dir, 'writer'));
    const wrapper = await mounted();
    await wrapper.findAll('.sm-buttons button')[1]!.trigger('click');
    await until(() => dialogSlot.value !== null, 'the replace confirmation');
    expect(dialogSlot.value!.title).toBe('替换已有技能');
    dialogSlot.value!.resolve(false);
    dialogSlot.value = null;
    await until(() => !wrapper.find('.sm-buttons button[disabled]').exists(), 'the import to end');
    expect(readFileSync(path.join(root, 'writer', 'SKILL.md'), 'utf8')).toContain('旧版');
    expect(toasts()).toEqual([]);
    expect(fx.calls.some((c) => c.command === 'import_skill_path')).toBe(false);
  });

  describe('the template dialog', () => {
    const CUSTOM = 'app:_自定义视觉模版';

    async function importTemplate(wrapper: Awaited<ReturnType<typeof mounted>>, name: string): Promise<string> {
      await wrapper.findAll('.sm-buttons button').find((b) => b.text() === '导入模版')!.trigger('click');
      await until(() => wrapper.find('[data-testid="uvt-name"]').exists(), 'the template dialog');
      const modal = wrapper.findComponent({ name: 'UserVisualTemplateModal' });
      await modal.find('[data-testid="uvt-name"]').setValue(name);
      await modal.find('[data-testid="uvt-method"]').setValue('每页先定分格，再写画面。');
      await modal.find('[data-testid="uvt-import"]').trigger('click');
      await until(() => !!modal.emitted('imported'), 'the import');
      return (modal.emitted('imported')!.at(-1)![0] as { id: string }).id;
    }

    it("switches the open work of the template's line to it, and lets it go when the template is deleted", async () => {
      const works = useProjectsStore();
      await works.create('分格作品', false, 'comic');
      await works.setPlan({ productType: 'comic', videoPromptEmployeeRef: { skillPackageId: 'manhh', employeeId: 'comic-grid-panels' } });
      const wrapper = await mounted();
      const id = await importTemplate(wrapper, '分格法');
      await until(() => toasts().includes('已导入模版「分格法」并切换为当前项目技能包'), 'the switch toast');
      const ref = { skillPackageId: CUSTOM, employeeId: id };
      expect(planOf(works.current)!.videoPromptEmployeeRef).toEqual(ref);
      const file = path.join(await invoke('ws_default_root', { name: '分格作品', customRoot: '', create: false, line: 'comic' }), 'project.json');
      expect(JSON.parse(readFileSync(file, 'utf8')).spec.videoPromptEmployeeRef).toEqual(ref);
      expect(wrapper.emitted('reload-skills')).toHaveLength(1);

      const modal = wrapper.findComponent({ name: 'UserVisualTemplateModal' });
      await modal.find(`.uvt-item[data-id="${id}"] [data-action="delete"]`).trigger('click');
      await until(() => dialogSlot.value !== null, 'the delete confirmation');
      dialogSlot.value!.resolve(true);
      dialogSlot.value = null;
      await until(() => wrapper.emitted('reload-skills')?.length === 2, 'the deletion');
      expect(planOf(works.current)).toEqual({ productType: 'comic' });
      expect(JSON.parse(readFileSync(file, 'utf8')).spec).toEqual({ productType: 'comic' });
      wrapper.unmount();
    });

    it.each([
      ['no open work', null, '甲法', '已导入模版「甲法」，请在立项选择该技能包', 'ok'],
      ['a work without a plan', 'none', '乙法', '已导入模版「乙法」，请在立项选择该技能包', 'ok'],
      ['a work of another line', 'palvo', '丙法', '模版「丙法」属于其他产线，未切换当前项目技能包', 'err'],
      ['a work whose file cannot be written', 'blocked', '丁法', '模版已导入，但写入当前项目失败：', 'err'],
    ] as const)('with %s only says what happened', async (_case, work, name, text, type) => {
      const works = useProjectsStore();
      if (work) {
        const line = work === 'palvo' ? 'palvo' : 'comic';
        await works.create('线外作品', false, line);
        if (work !== 'none') await works.setPlan({ productType: line });
        if (work === 'blocked') {
          // A folder where project.json goes makes the save fail.
          const file = path.join(await invoke('ws_default_root', { name: '线外作品', customRoot: '', create: false, line }), 'project.json');
          rmSync(file);
          mkdirSync(path.join(file, 'x'), { recursive: true });
        }
      }
      const before = work ? JSON.stringify(planOf(works.current) ?? null) : '';
      const wrapper = await mounted();
      await importTemplate(wrapper, name);
      await until(() => toastList.some((t) => t.msg.startsWith(text)), 'the toast');
      expect(toastList.find((t) => t.msg.startsWith(text))!.type).toBe(type);
      if (work && work !== 'blocked') expect(JSON.stringify(planOf(works.current) ?? null)).toBe(before);
      wrapper.unmount();
    });
  });
});
