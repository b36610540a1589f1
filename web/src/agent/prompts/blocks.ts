// The employee block that pins the work's chosen visual employee, and the
// project context block put in front of a user message.

export interface EmployeeBlockRef {
  skillPackageId?: string;
  employeeId?: string;
  displayName?: string;
  bundleSkillPath?: string;
}

export function employeeRulesBlock(ref: EmployeeBlockRef | null | undefined): string {
  const id = (ref?.employeeId ?? '').trim();
  if (!id) return '';
  const name = (ref?.displayName ?? '').trim() || id;
  const reference = `${ref?.skillPackageId ?? ''}/${id}`;
  const path = (ref?.bundleSkillPath ?? '').trim();
  if (path) {
    return [
      '【当前视觉员工规则 · 硬约束】',
      `当前项目已选择视觉员工「${name}」（${reference}）。`,
      `整份模板精确路径：${path}`,
      `在切镜、写分镜、写图片提示词或视频提示词之前，必须先 read_skill「${path}」读取全文，并严格按该模板执行。`,
      '若项目摘要中的员工引用与此不同，以本段当前引用为准；项目摘要可能是旧会话缓存。',
      '禁止按员工显示名猜目录、扫描其他员工；读取不到时必须停止并报告，禁止改用通用分镜格式。',
    ].join('\n');
  }
  return [
    '【当前视觉员工规则 · 硬约束】',
    `当前项目已选择视觉员工「${name}」（${reference}），但未登记整份模板的精确读取路径。`,
    '禁止按员工显示名猜目录，也禁止改用通用分镜格式；先让用户回立项刷新/重选该员工，读取不到时停止本阶段。',
  ].join('\n');
}

export function projectContextBlock(goal?: string | null, digest?: string | null, status?: string | null, employeeBlock?: string | null): string {
  const t = (v: string | null | undefined) => (v ?? '').trim();
  const parts: string[] = [];
  if (t(status)) parts.push('【当前项目状态】\n' + t(status));
  if (t(employeeBlock)) parts.push(t(employeeBlock));
  if (t(digest)) parts.push('【当前项目情况（供你了解进度，不必主动复述）】\n' + t(digest));
  if (t(goal)) parts.push('【当前目标】\n' + t(goal) + '\n请在规划、创作、生成、审核全流程中持续努力实现以上目标，不要偏离。');
  return parts.join('\n\n');
}
