// The six production departments, each with its department skill in the QV
// pack, its experience file and the name of its distillation method.

export type DepartmentId = 'plan' | 'edit' | 'review' | 'visual' | 'logistics' | 'ad';

export interface Department {
  id: DepartmentId;
  name: string;
  skillRel: string;
  expRel: string;
  methodName: string;
}

function row(id: DepartmentId, name: string, number: number, methodName: string): Department {
  return {
    id,
    name,
    skillRel: `QV/references/${number}-${name}/SKILL.md`,
    expRel: `_漫剧经验库/${name}.md`,
    methodName,
  };
}

export const DEPARTMENTS: readonly Department[] = Object.freeze([
  row('plan', '策划部', 1, '立项选题蒸馏'),
  row('edit', '编辑部', 2, '编剧手法蒸馏'),
  row('review', '审核部', 3, '质检判据蒸馏'),
  row('visual', '视觉部', 4, '视觉提示词蒸馏'),
  row('logistics', '后勤部', 5, '经验蒸馏技能'),
  row('ad', '广告部', 6, '文案蒸馏'),
]);

/** The department of an id; an unknown id answers the first row. */
export function department(id: unknown): Department {
  return DEPARTMENTS.find((d) => d.id === id) ?? DEPARTMENTS[0]!;
}

export const EXPERIENCE_DIR = '_漫剧经验库';
export const HISTORY_DIR = EXPERIENCE_DIR + '/.history';
export const FEED_DIR = '_漫剧养料库';
export const MANIFEST_REL = FEED_DIR + '/manifest.json';

export function feedRel(id: string): string {
  return `${FEED_DIR}/feed/${id}.md`;
}

export function digestRel(id: string): string {
  return `${FEED_DIR}/digest/${id}.md`;
}

/** The method the evolve panel preselects for a department. */
export function preferredMethod<T extends { name: string }>(deptId: unknown, methods: readonly T[]): T | undefined {
  const wanted = department(deptId).methodName;
  return (
    methods.find((m) => m.name === wanted) ??
    methods.find((m) => m.name === '经验蒸馏技能') ??
    methods.find((m) => m.name.includes('经验')) ??
    methods[0]
  );
}
