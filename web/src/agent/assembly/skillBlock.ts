// The session skill constraint block of the system prompt and the list of
// skills the user made active for a conversation.
import type { ActiveSkill } from '../loop/types';

export const SKILL_BLOCK_START = '【会话技能约束开始】';
export const SKILL_BLOCK_END = '【会话技能约束结束】';

/** The prompt with any old block removed and, when skills are active, a new one appended. */
export function applySkillBlock(prompt: string, skills: readonly ActiveSkill[]): string {
  let base = prompt;
  const start = base.indexOf(SKILL_BLOCK_START);
  if (start >= 0) {
    const end = base.indexOf(SKILL_BLOCK_END, start);
    const before = base.slice(0, start).trimEnd();
    const after = end >= 0 ? base.slice(end + SKILL_BLOCK_END.length).trimStart() : '';
    base = [before, after].filter(Boolean).join('\n\n');
  }
  if (!skills.length) return base;
  const block = [
    SKILL_BLOCK_START,
    '本会话用户已指定以下生效技能，后续所有任务必须按其流程执行，直到用户更换或解除：',
    ...skills.map((s) => `- 「${s.name}」（入口：read_skill 读「${s.id}/SKILL.md」）`),
    '若上下文中已无某技能的正文（如被压缩摘要），先用 read_skill 重读其入口全文再动手。',
    '若与上方流水线阶段约束冲突，以阶段约束为准。',
    SKILL_BLOCK_END,
  ].join('\n');
  return base ? `${base}\n\n${block}` : block;
}

/** Adding replaces a skill with the same id or name, else appends. */
export function addSkills(current: readonly ActiveSkill[], list: readonly ActiveSkill[]): ActiveSkill[] {
  const out = [...current];
  for (const s of list) {
    if (!s?.id || !s?.name) continue;
    const i = out.findIndex((o) => o.id === s.id || o.name === s.name);
    if (i >= 0) out[i] = { id: s.id, name: s.name };
    else out.push({ id: s.id, name: s.name });
  }
  return out;
}

export const restoreSkills = (v: unknown): ActiveSkill[] =>
  Array.isArray(v)
    ? v
        .filter((s) => s && typeof s.id === 'string' && s.id && typeof s.name === 'string' && s.name)
        .map((s) => ({ id: s.id as string, name: s.name as string }))
    : [];
