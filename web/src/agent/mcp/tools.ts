// Every tool an enabled MCP server offers becomes an agent tool named
// "mcp__{server}__{tool}".
import type { TSchema } from 'typebox';
import { isObject } from '@/shell/values';
import type { AgentTool } from '@/pipeline/toolContract';
import { errorText, limitToolOutput, toolText } from '@/pipeline/failures';
import { registerToolLabels } from '../tools/displayNames';
import { type McpServerEntry, type McpToolInfo, callServerTool, listMcpServers, listServerTools } from './servers';

export interface McpToolFailure {
  serverId: string;
  serverName: string;
  error: string;
}

const part = (x: string): string => x.replace(/[^A-Za-z0-9_-]/g, '_').slice(0, 40) || 'x';

/** The tool's agent name, made unique against `taken`. */
export function mcpToolName(serverName: string, toolName: string, taken: Set<string>): string {
  const base = `mcp__${part(serverName)}__${part(toolName)}`.slice(0, 64);
  let name = base;
  for (let n = 2; taken.has(name); n++) name = `${base.slice(0, 60)}_${n}`;
  taken.add(name);
  return name;
}

/** The text of an MCP tool answer. */
export function mcpAnswerText(answer: unknown): string {
  if (answer === null || answer === undefined) return '(无返回)';
  if (typeof answer === 'string') return answer;
  if (isObject(answer) && Array.isArray(answer.content)) {
    return answer.content
      .map((el: unknown) => (typeof el === 'string' ? el : isObject(el) && typeof el.text === 'string' ? el.text : JSON.stringify(el)))
      .join('\n');
  }
  return JSON.stringify(answer);
}

function failureMessage(e: unknown): string {
  const t = e === null || e === undefined ? '' : errorText(e);
  return t || 'unknown error';
}

export function mcpAgentTool(entry: McpServerEntry, info: McpToolInfo & { name: string }, name: string): AgentTool {
  const description = typeof info.description === 'string' && info.description ? info.description : `MCP 工具 ${info.name}（来自 server「${entry.name}」）`;
  return {
    name,
    label: `${entry.name}:${info.name}`,
    description: description.slice(0, 1024),
    parameters: (isObject(info.inputSchema) ? info.inputSchema : { type: 'object', additionalProperties: true }) as unknown as TSchema,
    async execute(_id, args) {
      const answer = await callServerTool(entry, info.name, args ?? {});
      const text = mcpAnswerText(answer);
      if (isObject(answer) && answer.isError === true) throw new Error(text || `MCP 工具「${info.name}」执行失败`);
      return toolText(limitToolOutput(text), { server: entry.name, tool: info.name, raw: answer });
    },
  };
}

/** The agent's MCP tools from every enabled server, and the servers whose listing failed. */
export async function buildMcpTools(entries?: McpServerEntry[]): Promise<{ tools: AgentTool[]; failures: McpToolFailure[] }> {
  const all = entries ?? (await listMcpServers());
  const usable = all.filter((e) => e.enabled && e.command.trim() && e.name.trim());
  if (usable.length === 0) return { tools: [], failures: [] };
  const listed = await Promise.all(
    usable.map((e) => listServerTools(e).then((tools) => ({ tools }), (error: unknown) => ({ error }))),
  );
  const tools: AgentTool[] = [];
  const failures: McpToolFailure[] = [];
  const taken = new Set<string>();
  listed.forEach((result, i) => {
    const entry = usable[i]!;
    if ('error' in result) {
      failures.push({ serverId: entry.id, serverName: entry.name, error: failureMessage(result.error) });
      return;
    }
    for (const info of result.tools) {
      if (typeof info?.name !== 'string' || !info.name) continue;
      tools.push(mcpAgentTool(entry, info as McpToolInfo & { name: string }, mcpToolName(entry.name, info.name, taken)));
    }
  });
  // Cards and the approval bar show these tools by their "server:tool" labels.
  registerToolLabels(tools);
  return { tools, failures };
}
