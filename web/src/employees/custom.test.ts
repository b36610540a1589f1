import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { SkillRepository } from '@/skills/repository';
import { useSkillsHost, writeTree } from '@tests/support/fixtures/skillsFixture';
import {
  EmployeeCatalog,
  buildCustomTemplate,
  cleanMethodText,
  customTemplateSkillPath,
  deleteCustomTemplate,
  formattingInstruction,
  keepKnownVariables,
  listCustomTemplates,
  loadBundleTemplate,
  methodVariableNames,
  readCustomTemplate,
  resetSkillsRoot,
  saveCustomTemplate,
  selectableEmployees,
  templateNameFromSkillPath,
} from '.';

describe('method texts', () => {
  it('cleans slots and delivery tags and keeps braces around phrases', () => {
    const text = '镜头 {{画幅}} 内  写\t{前面分镜:2}，保留 {a phrase here} 与 ｛｛视觉风格｝｝\n\n\n\n<< 换镜 >>尾 {x}';
    expect(cleanMethodText(text)).toBe('镜头 内 写，保留 {a phrase here} 与\n\n尾');
    expect(methodVariableNames(text)).toEqual(['画幅', '视觉风格', '前面分镜:2', 'x']);
    expect(keepKnownVariables('按 {画幅} 与 {{ 画风 }} 写 {{单镜时长}} {b c}')).toBe('按 {{画幅}} 与 写 {{单镜时长}} {b c}');
  });

  it('builds comic, e-commerce and drama templates with their fixed contracts', () => {
    const comic = buildCustomTemplate({ id: 'custom-a', displayName: '漫画', delivery: 'image-video', methodBody: '方法', productLine: 'comic' });
    expect(comic.registration).toMatchObject({ delivery: 'image-only', group: '图片组', catalog: 'image-prompt', sort_order: 600 });
    expect(comic.bundleMd).toContain('字段映射: [gridPrompt]\n---\n');
    expect(comic.bundleMd).not.toContain('分隔符:');
    const ecom = buildCustomTemplate({ id: 'custom-b', displayName: '带货', methodBody: '方法', productLine: 'ecom' });
    expect(ecom.registration).toMatchObject({ delivery: 'video-only', department: '广告部' });
    const drama = buildCustomTemplate({ id: 'custom-c', displayName: '短剧', delivery: 'image-video', methodBody: '方法' });
    expect(drama.bundleMd.split('\n').slice(0, 12)).toEqual([
      '---',
      '类型: 整份模板',
      '员工id: custom-c',
      '平台: custom-template',
      '交付: image-video',
      '分隔符:',
      '  文档起: "<<分镜开始>>"',
      '  文档止: "<<分镜结束>>"',
      '  换镜: "<<换镜>>"',
      '  换域: "<<换域>>"',
      '字段映射: [gridPrompt, content]',
      '---',
    ]);
    const heads = ['【本员工的创作方法｜只当写作指导】', '【分镜数量与合并方式】', '【软件输出骨架｜唯一交差格式】', '<<分镜开始>>', '<<换域>>', '<<换镜>>', '<<分镜结束>>'];
    let from = 0;
    for (const h of heads) {
      const at = drama.bundleMd.indexOf(h, from);
      expect(at, h).toBeGreaterThan(from);
      from = at;
    }
    expect(drama.bundleMd.trimEnd().endsWith('现在读当前集剧本，按创作方法写内容，按软件输出骨架交差。')).toBe(true);
    for (const [input, error] of [
      [{ displayName: ' ', methodBody: 'x' }, '模版名称不能为空'],
      [{ displayName: 'Writer', methodBody: 'x' }, '模版名称必须包含汉字'],
      [{ displayName: '甲', methodBody: 'x', existingNames: [' 甲 '] }, '模版名称重复：甲'],
      [{ displayName: '甲', methodBody: '{{画幅}} <<换镜>>' }, '方法提示词不能为空'],
    ] as const) {
      expect(() => buildCustomTemplate(input), error).toThrow(error);
    }
    expect(buildCustomTemplate({ displayName: '新', methodBody: 'x' }).id).toMatch(/^custom-[a-z0-9]+$/);
  });

  it('writes the formatting instruction with the program name and the cleaned method', () => {
    const text = formattingInstruction('image-video', '{{画幅}} 我的方法');
    const lines = text.split('\n');
    expect(lines[0]).toBe('你只做格式清理，把下面「原文」变成可导入Tovessa的方法正文。');
    expect(lines[1]).toContain('「图片视频」');
    expect(lines.slice(-3)).toEqual(['【原文】', '我的方法', '']);
    expect(formattingInstruction('video-only', '')).toContain('（把你的原方法整段贴在这里）');
  });

  it('names skill paths and custom paths', () => {
    const entries = [{ id: 'custom-x', displayName: '我的模版', delivery: 'video-only' as const }];
    expect(templateNameFromSkillPath('_自定义视觉模版\\custom-x\\整份模板.md', entries)).toBe('我的模版');
    expect(templateNameFromSkillPath('QV/references/员工/h3/整份模板.md', entries)).toBe('h3');
    expect(templateNameFromSkillPath('_自定义视觉模版/SKILL.md', entries)).toBe('');
    expect(customTemplateSkillPath('custom-x')).toBe('_自定义视觉模版/custom-x/整份模板.md');
    expect(customTemplateSkillPath('jimeng-all-purpose-general')).toBe('');
  });
});

describe('custom templates on disk over the real host', () => {
  const fx = useSkillsHost();
  beforeEach(() => resetSkillsRoot());
  const fileCalls = () => fx.calls.filter((c) => c.command.startsWith('fs_'));

  it('saves a template the registry offers and whose template loads, then lists, reads and deletes it', async () => {
    const saved = await saveCustomTemplate({ displayName: '测试模版', delivery: 'image-video', methodBody: '{{画幅}} 方法 <<换镜>>' });
    expect(saved.skillPackageId).toBe('app:_自定义视觉模版');
    const root = await fx.appRoot();
    const folder = path.join(root, '_自定义视觉模版', saved.id);
    // Markdown files get the host's byte-order mark.
    expect(readFileSync(path.join(folder, '方法原文.md'), 'utf8')).toBe('\uFEFF方法');
    expect(readFileSync(path.join(root, '_自定义视觉模版', 'SKILL.md'), 'utf8')).toContain('hidden: true');
    const repo = new SkillRepository(await fx.roots(false));
    const scan = await new EmployeeCatalog(repo).refresh();
    expect(scan.errors).toEqual([]);
    const offered = selectableEmployees(scan.employees, { productType: 'palvo', sourceKind: 'novel' });
    expect(offered.some((e) => e.skillPackageId === 'app:_自定义视觉模版' && e.employeeId === saved.id)).toBe(true);
    const t = await loadBundleTemplate(repo, { skillPackageId: saved.skillPackageId, employeeId: saved.id });
    expect(t.contract.mapping.fields).toEqual(['gridPrompt', 'content']);

    expect(await listCustomTemplates('palvo')).toEqual([{ id: saved.id, displayName: '测试模版', delivery: 'image-video', productLine: 'palvo' }]);
    expect(await listCustomTemplates('comic')).toEqual([]);
    expect(await readCustomTemplate(saved.id)).toEqual({ id: saved.id, displayName: '测试模版', delivery: 'image-video', methodBody: '方法' });
    // A second template of the line may not take the name; another line may.
    await expect(saveCustomTemplate({ displayName: '测试模版', delivery: 'video-only', methodBody: 'y' })).rejects.toThrow('模版名称重复：测试模版');
    await saveCustomTemplate({ displayName: '测试模版', methodBody: 'y', productLine: 'comic' });
    await deleteCustomTemplate(saved.id);
    expect(existsSync(folder)).toBe(false);
  });

  it('refuses a path-like id before any file command', async () => {
    for (const run of [
      () => deleteCustomTemplate('../x'),
      () => saveCustomTemplate({ id: '../x', displayName: '名', methodBody: 'm' }),
      () => readCustomTemplate('../x'),
    ]) {
      fx.calls.length = 0;
      await expect(run()).rejects.toThrow('模版 id 不能含路径分隔符或 ..：../x');
      expect(fileCalls()).toEqual([]);
    }
  });

  it('lists a template whose registration is broken so that it can be deleted', async () => {
    const saved = await saveCustomTemplate({ displayName: '好模版', methodBody: 'm', productLine: 'ecom' });
    const root = await fx.appRoot();
    writeTree(root, { '_自定义视觉模版/custom-bad/员工注册.json': '{', '_自定义视觉模版/Not-An-Id/员工注册.json': '{}' });
    expect((await listCustomTemplates('ecom')).sort((a, b) => a.id.localeCompare(b.id))).toEqual([
      { id: 'custom-bad', displayName: '无法读取（custom-bad）', delivery: 'video-only', broken: true },
      { id: saved.id, displayName: '好模版', delivery: 'video-only', productLine: 'ecom' },
    ]);
  });
});
