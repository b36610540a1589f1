// Test support: registrations and employee folders laid out in the user
// skills folder of a real host.
import { writeTree } from '@/skills/skillsFixture';

export function registration(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    schema_version: 1,
    id: 'emp-a',
    display_name: '测试员工',
    department: '视觉部',
    group: '分镜组',
    catalog: 'video-prompt',
    role: 'primary',
    invocation: 'selectable',
    selectable: true,
    platform: 'jimeng',
    style: 'project',
    generation_type: 'storyboard-bundle',
    delivery: 'video-only',
    bundle_template: '整份模板.md',
    ...over,
  };
}

export function staged(over: Record<string, unknown> = {}): Record<string, unknown> {
  const r = registration({
    stages: { storyboard_prompt: ['s/plan.md'], video_prompt: ['s/video.md'] },
    compile_order: ['s/plan.md', 's/video.md'],
    ...over,
  });
  delete r.bundle_template;
  for (const [k, v] of Object.entries(over)) if (v === undefined) delete r[k];
  return r;
}

export function bundleText(id: string, delivery = 'video-only', fields = 'content', platform = 'jimeng', extra = ''): string {
  return `---\n类型: 整份模板\n员工id: ${id}\n平台: ${platform}\n交付: ${delivery}\n${extra}字段映射: [${fields}]\n---\n\n正文 {{画幅}}\n`;
}

/** One employee folder: SKILL.md, the registration and the given files. */
export function writeEmployee(root: string, folder: string, reg: Record<string, unknown> | string, files: Record<string, string> = {}): void {
  const tree: Record<string, string> = {
    [`${folder}/SKILL.md`]: '---\nname: x\ndescription: 员工\n---\n',
    [`${folder}/员工注册.json`]: typeof reg === 'string' ? reg : JSON.stringify(reg, null, 2),
  };
  for (const [rel, text] of Object.entries(files)) tree[`${folder}/${rel}`] = text;
  writeTree(root, tree);
}
