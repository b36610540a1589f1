// The step line under an assistant message: failures worded by their cause,
// a read failure excused by a later successful read, others never excused.
import { describe, expect, it } from 'vitest';
import type { ToolCallCard } from '@/agent/loop/types';
import { stepSummary } from './messageGroups';
import { failureCause } from './stepCauses';

const card = (name: string, status: ToolCallCard['status'], result = ''): ToolCallCard => ({ id: `${name}-${Math.random()}`, name, args: {}, status, result });

describe('failure causes', () => {
  it.each([
    ['write_file', 'ENOSPC: no space left on device', '磁盘或存储空间不足，请清理空间后重试'],
    ['gen_shot_grid', 'HTTP 401 Unauthorized', '渠道或模型尚未正确配置，请到 API 设置检查'],
    ['gen_shot_grid', '请求失败：HTTP 503', '网络或服务暂时不可用，请稍后重试'],
    ['tool', 'relay failed', '当前模型发出了无效工具名（常见于 Gemini 中转），请重试或更换文本模型'],
    ['run_terminal', '命令被安全策略阻止：rm -rf /', '操作被安全策略阻止，请调整命令或先确认风险'],
    ['export_jianying', '尚未设置草稿目录', '尚未设置剪映草稿目录，请到设置中选择后重试'],
    ['read_file', '文件不存在：a.md', '作品清单中的文件路径已失效，请先刷新作品清单'],
    ['read_file', 'permission denied', '文件读取被拒绝，请检查工作区权限或文件占用'],
    ['read_file', '编码无法识别', '文件读取失败，请检查路径或工作区权限'],
    ['get_source_manifest', '原文尚未结构化', '项目原文尚未完成结构化解析，系统需要先恢复原文清单'],
    ['read_skill', 'ENOENT', '必要技能文件不存在，任务结果可能不完整'],
    ['read_skill', 'EACCES', '技能文件读取被拒绝，请检查技能库权限'],
    ['str_replace', 'EPERM: operation not permitted', '文件写入失败，请检查路径或工作区权限'],
    ['write_file', '旧文本不唯一', '文件写入失败，请查看具体原因'],
    ['mcp__fake__echo', 'tool failed', '请查看任务回复或重试'],
  ])('%s: %s', (name, error, cause) => expect(failureCause(name, error)).toBe(cause));
});

describe('stepSummary', () => {
  it('excuses a read failure followed by a successful read, and lists up to three causes', () => {
    expect(stepSummary([card('read_file', 'error', '文件不存在'), card('read_file', 'done')], false)).toBe('已完成 2 个后台步骤：读取文件');
    const failed = stepSummary([card('run_terminal', 'error', 'timeout'), card('run_terminal', 'done')], false);
    expect(failed.startsWith('有 1 步未完成：')).toBe(true);
    expect(failed.endsWith(' · 网络或服务暂时不可用，请稍后重试')).toBe(true);
    const many = stepSummary(
      [card('write_file', 'error', 'ENOSPC'), card('gen_shot_grid', 'error', '401'), card('gen_asset_image', 'error', 'timeout'), card('read_skill', 'error', 'ENOENT')],
      false,
    );
    expect(many.split(' · ')[1]).toBe('磁盘或存储空间不足，请清理空间后重试；渠道或模型尚未正确配置，请到 API 设置检查；网络或服务暂时不可用，请稍后重试；另有其他真实故障');
  });

  it('words recoverable conditions by their recorded kind', () => {
    const soft = (name: string, kind: string, result = '', status: ToolCallCard['status'] = 'done') => ({ ...card(name, status, result), recoveryStatus: kind });
    expect(stepSummary([soft('read_file', 'workspace_required')], false)).toBe('待补条件：读取文件 · 还没有打开工作目录，选择后即可继续（这不是故障）');
    expect(stepSummary([soft('read_file', 'resource_missing', '', 'error')], false).split(' · ')[1]).toBe('文件路径不存在，已交由智能体继续查找、创建或改用创作路由');
    expect(stepSummary([soft('write_shots', 'content_mismatch', '本阶段不允许调用该工具')], false).split(' · ')[1]).toBe('当前阶段工具路由不匹配，智能体会改用本阶段允许的工具');
    expect(stepSummary([soft('read_file', 'resource_empty'), soft('write_file', 'validation_blocked')], false).split(' · ')[1]).toBe('智能体会先补齐输入或修复质量问题，再继续当前步骤');
    // A later plain success of the same read excuses it.
    expect(stepSummary([soft('read_file', 'resource_missing'), card('read_file', 'done')], false)).toBe('已完成 2 个后台步骤：读取文件');
  });
});
