// Tool failure recovery: which failures come back as recovery results, and their texts.
import { describe, expect, it } from 'vitest';
import { Type } from 'typebox';
import type { AgentTool } from '@/pipeline/toolContract';
import { recoveryResultFor, withRecovery } from './index';

describe('recovery results', () => {
  it.each([
    ['read_file', 'No such file or directory (os error 2)', 'resource_missing', '目标资源暂未找到（No such file or directory (os error 2)）。这不是故障：先检查真实目录、旧路径和现有清单，或改用创建 / 补写路径。'],
    ['list_shots', '当前项目没有分镜', 'resource_empty', '目标资源存在但内容为空。这不是读取故障：可以补写内容、换读其他来源，或转入创作技能从零起草。'],
    ['str_replace', 'old 文本出现 3 次\n第二行', 'content_ambiguous', '目标内容存在但匹配不唯一，未做修改。这不是故障：补充上下文后再继续。\n原因：old 文本出现 3 次'],
    ['write_file', '还没打开工作目录', 'workspace_required', '当前还没有可用工作区，工具「write_file」暂不能继续。这不是故障；可以先在对话中分析、读取技能或起草，保存 / 修改用户文件时再打开工作目录或项目。'],
    ['import_shots', '解析失败：第 3 行缺字段', 'validation_blocked', '当前产物或输入未通过业务校验。这不是系统故障：先按明细补齐或修正，未改动的内容保持不变。\n解析失败：第 3 行缺字段'],
  ])('%s failing with %j becomes %s', (tool, message, status, text) => {
    const r = recoveryResultFor(tool, new Error(message))!;
    expect(r.content[0]!.text).toBe(text);
    expect(r.details).toMatchObject({ tool, status, advancePipeline: false });
  });

  it.each([
    ['write_file', 'Permission denied (os error 13)'],
    ['gen_shot_grid', '缺少宫格提示词，且请求 timeout'],
    ['run_terminal', '命令被安全策略拦截（疑似破坏性操作，已阻止执行）：rm -rf x'],
  ])('%s failing with %j stays an error', async (name, message) => {
    expect(recoveryResultFor(name, new Error(message))).toBeUndefined();
    const tool: AgentTool = {
      name,
      label: name,
      description: '',
      parameters: Type.Object({}),
      execute: () => Promise.reject(new Error(message)),
    };
    await expect(withRecovery(tool).execute('c', {})).rejects.toThrow(message);
  });
});
