import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '@/host';
import { useConfigStore } from '@/shell/configStore';
import { resetConfigFileForTest } from '@/shell/configFile';
import { dialogSlot } from '@/shell/dialogs/dialogSlot';
import { resetToastsForTest, toastList } from '@/shell/toasts';
import SkillManager from './SkillManager.vue';
import { skillDoc, useSkillsHost, writeTree } from './skillsFixture';

const dialogAnswers: Array<string | null> = [];
vi.mock('@/host/desktop', async (original) => ({
  ...(await original<typeof import('@/host/desktop')>()),
  openDialog: vi.fn(async () => dialogAnswers.shift() ?? null),
}));

async function until(check: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 200; i++) {
    await flushPromises();
    if (check()) return;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error('timed out waiting for ' + what);
}

const toasts = () => toastList.map((t) => t.msg);

describe('SkillManager', () => {
  const fx = useSkillsHost();

  beforeEach(() => {
    setActivePinia(createPinia());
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
    const configDir = await invoke<string>('config_dir');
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
});
