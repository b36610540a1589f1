import { describe, expect, it } from 'vitest';
import {
  GENERAL_SYSTEM_PROMPT,
  PRODUCTION_SYSTEM_PROMPT,
  buildGeneralSystemPrompt,
  buildProductionSystemPrompt,
  employeeRulesBlock,
  projectContextBlock,
} from '.';

const headingOrder = (text: string, headings: string[]) => {
  let from = 0;
  for (const h of headings) {
    const at = text.indexOf(h, from);
    expect(at, h).toBeGreaterThanOrEqual(from);
    from = at + h.length;
  }
};

describe('system prompts', () => {
  it('keeps the production sections in order and appends the catalogue only when there is one', () => {
    headingOrder(PRODUCTION_SYSTEM_PROMPT, [
      '【第一硬规则 · 输出语言＝简体中文，最高优先级，凌驾一切】',
      'AiMirel',
      '【确认即执行】',
      '【最高原则 · 立即执行，杜绝光说不做】',
      '【语言 · 硬规则】',
      '【落盘 · 硬规则】',
      '【落盘回执 · 硬规则】',
      '【生成区写入规范 · 硬规则】',
      '严禁字段错位',
      '整集覆盖规则',
      '漫剧阶段契约',
      '资产审计与审核门链路',
      '员工包是唯一创作规则源',
      '资产锚定是软件级契约',
      '视频提示词资产引用审计（写后硬门）',
      '真实生成模型独立',
      '【无项目先立项 · 硬规则】',
      '【可恢复条件 · 不要误报故障】',
      '【立项书 · 硬规则】',
      '【声音档案表 · 项目级关键项】',
      '【工具名 · 硬规则】',
      '【可用工具】',
      '【工作铁律】',
      '【开工前信息核验】',
      '【多步任务先列清单·逐条推进·实时更新状态】',
      '【既有素材项目的补全 SOP（用户「添加的本地项目」：工作区里已有剧本 / 立项书 / 大纲等既有文本）】',
    ]);
    headingOrder(GENERAL_SYSTEM_PROMPT, [
      '你是 **AiMirel**，桌面软件Mirel助手里的通用 AI 工作台助手 —— 当前处于「Agent 通用工作台」模式。',
      '【确认即执行】',
      '## 你的能力',
      '## 缺条件与创作引导',
      '## 工作铁律',
    ]);
    expect(buildProductionSystemPrompt('  ')).toBe(PRODUCTION_SYSTEM_PROMPT);
    expect(buildGeneralSystemPrompt('')).toBe(GENERAL_SYSTEM_PROMPT);
    const withCatalogue = buildProductionSystemPrompt('- QV：主技能');
    expect(withCatalogue.slice(PRODUCTION_SYSTEM_PROMPT.length)).toMatch(
      /^\n\n【可用技能清单 · 名称：用途（按任务自主选用，先 read_skill 读全文再执行，可在一次任务里切换多个）】\n- QV：主技能\n选定后用 read_skill/,
    );
    expect(buildGeneralSystemPrompt('- x').endsWith('\n- x\n')).toBe(true);
  });
});

describe('prompt blocks', () => {
  it('pins the chosen employee with or without a template path', () => {
    expect(employeeRulesBlock({ employeeId: ' ' })).toBe('');
    const full = employeeRulesBlock({ skillPackageId: 'protected:QV', employeeId: 'h3', bundleSkillPath: 'QV/x/整份模板.md' }).split('\n');
    expect(full).toHaveLength(6);
    expect(full[1]).toBe('当前项目已选择视觉员工「h3」（protected:QV/h3）。');
    expect(full[2]).toBe('整份模板精确路径：QV/x/整份模板.md');
    const short = employeeRulesBlock({ skillPackageId: 'p', employeeId: 'e', displayName: ' 员工 ', bundleSkillPath: '  ' }).split('\n');
    expect(short).toEqual([
      '【当前视觉员工规则 · 硬约束】',
      '当前项目已选择视觉员工「员工」（p/e），但未登记整份模板的精确读取路径。',
      '禁止按员工显示名猜目录，也禁止改用通用分镜格式；先让用户回立项刷新/重选该员工，读取不到时停止本阶段。',
    ]);
  });

  it('puts the context parts in order and leaves out empty ones', () => {
    expect(projectContextBlock('', ' ', '', '')).toBe('');
    expect(projectContextBlock('出第一集', '两集', '作品：长夜', 'EMP')).toBe(
      '【当前项目状态】\n作品：长夜\n\nEMP\n\n【当前项目情况（供你了解进度，不必主动复述）】\n两集\n\n【当前目标】\n出第一集\n请在规划、创作、生成、审核全流程中持续努力实现以上目标，不要偏离。',
    );
  });
});
