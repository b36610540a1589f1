// The relay tools "tool" and "function": some model relays wrap the real call
// in a call named "tool"; these forward it to the named tool.
import { Type } from 'typebox';
import type { AgentTool } from '@/pipeline/toolContract';
import { isRelayName, unpackRelayCall } from '../gate/relay';
import { isObject } from '@/shell/values';

/** Arguments as an object: an object stays, a JSON text of one is parsed, anything else is {}. */
export function prepareArguments(args: unknown): Record<string, unknown> {
  if (isObject(args)) return args;
  if (typeof args === 'string') {
    try {
      const v: unknown = JSON.parse(args);
      if (isObject(v)) return v;
    } catch {
      // not JSON: no arguments
    }
  }
  return {};
}

function relayTool(name: 'tool' | 'function', getTools: () => AgentTool[]): AgentTool {
  return {
    name,
    label: '中转兼容调用',
    description: '兼容层：把包在 tool / function 里的调用转给真正的工具。请直接调用工具列表里的英文名。',
    parameters: Type.Object(
      {
        name: Type.Optional(Type.String()),
        tool: Type.Optional(Type.String()),
        tool_name: Type.Optional(Type.String()),
        toolName: Type.Optional(Type.String()),
        function: Type.Optional(Type.String()),
        arguments: Type.Optional(Type.Unknown()),
        parameters: Type.Optional(Type.Unknown()),
        args: Type.Optional(Type.Unknown()),
        input: Type.Optional(Type.Unknown()),
      },
      { additionalProperties: true },
    ),
    async execute(toolCallId, params, signal, onUpdate) {
      const others = getTools().filter((t) => !isRelayName(t.name));
      const names = others.map((t) => t.name).join('、') || '（无）';
      const call = unpackRelayCall(name, prepareArguments(params));
      if (!call) {
        throw new Error(`没有名为 tool 的正式工具。必须直接调用工具列表里的英文名（例如 write_story_plan、write_assets、save_output）。当前可用：${names}。`);
      }
      const target = others.find((t) => t.name === call.name);
      if (!target) throw new Error(`没有名为 ${call.name} 的工具。请改用工具列表里的英文名。当前可用：${names}。`);
      const args = target.prepareArguments ? (target.prepareArguments(call.args) as Record<string, unknown>) : call.args;
      return target.execute(toolCallId, args, signal, onUpdate);
    },
  };
}

/** The tool list with "tool" and "function" added (unless tools of those names exist). */
export function withRelayTools(tools: AgentTool[]): AgentTool[] {
  const out = [...tools];
  const get = (): AgentTool[] => out;
  for (const n of ['tool', 'function'] as const) if (!tools.some((t) => t.name === n)) out.push(relayTool(n, get));
  return out;
}
