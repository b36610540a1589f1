// Our summariser: the messages before the cut become a structured Chinese
// summary written by the conversation's own text model. The "Critical
// Context" section carries what the next turns cannot do without.
import { requestCompletion } from '@/textModels/completion';
import type { AgentModel } from '@/textModels/agentModel';
import { streamAgentText } from '@/textModels/agentModel';
import type { ThinkingLevelOrOff, ThinkingRequestFormat } from '@/textModels/thinking';
import type { TranscriptMessage } from './estimate';

export interface CompactionProvider {
  id: string;
  name: string;
  baseUrl: string;
  credential?: { name: string; source: string; resolve(): string };
  models: AgentModel[];
  stream: typeof streamAgentText;
}

export interface CompactionModels {
  providers: CompactionProvider[];
}

/** A registry of one provider for the summariser: the current text channel and its key. */
export function createCompactionModels(model: AgentModel, apiKey: string): CompactionModels {
  return {
    providers: [
      {
        id: String(model.provider),
        name: '当前文本渠道',
        baseUrl: model.baseUrl,
        ...(apiKey ? { credential: { name: '当前文本渠道 API Key', source: '当前文本渠道', resolve: () => apiKey } } : {}),
        models: [model],
        stream: streamAgentText,
      },
    ],
  };
}

const TOOL_RESULT_CHARS = 2000;
const PART_CHARS = 6000;

function contentText(content: unknown): string {
  if (typeof content === 'string') return content;
  if (!Array.isArray(content)) return '';
  return content
    .map((p: Record<string, unknown>) => {
      if (p?.type === 'text') return String(p.text ?? '');
      if (p?.type === 'thinking') return '';
      if (p?.type === 'toolCall') return `〔调用工具 ${String(p.name)} ${JSON.stringify(p.arguments ?? {}).slice(0, 800)}〕`;
      if (p?.type === 'image') return '〔图片〕';
      return '';
    })
    .filter(Boolean)
    .join('\n');
}

/** The transcript as plain text for the summariser. */
export function transcriptText(messages: readonly TranscriptMessage[]): string {
  return messages
    .map((m) => {
      if (m.role === 'user') return `【用户】\n${contentText(m.content).slice(0, PART_CHARS)}`;
      if (m.role === 'assistant') return `【助手】\n${contentText(m.content).slice(0, PART_CHARS)}`;
      if (m.role === 'toolResult') return `【工具结果 ${String(m.toolName ?? '')}】\n${contentText(m.content).slice(0, TOOL_RESULT_CHARS)}`;
      if (m.role === 'compactionSummary') return `【此前的摘要】\n${String(m.summary ?? '')}`;
      return '';
    })
    .filter(Boolean)
    .join('\n\n');
}

export const SUMMARY_SYSTEM = `你负责为一段长对话写“交接摘要”，让接手的助手只读摘要就能无缝继续工作。只依据给出的记录，不编造，不评价。
按以下小节输出纯文本（小节标题照写，没有内容的小节写“无”）：
## 用户目标
## 已完成的工作
## 关键决定与约束
## 涉及的文件与产物（写相对路径，说明各自状态）
## 未完成事项与下一步
## Critical Context
最后一节列出接手时必须原样记住的信息：用户原话里的硬性要求、确切的名称、路径、参数、编号、数值和错误信息。`;

export interface SummarizeRequest {
  messages: readonly TranscriptMessage[];
  models: CompactionModels;
  model: AgentModel;
  reserveTokens: number;
  signal?: AbortSignal;
  instructions?: string;
  previousSummary?: string;
  thinkingLevel?: ThinkingLevelOrOff;
  fetch?: (url: string, init: RequestInit) => Promise<Response>;
}

export async function summarizeMessages(r: SummarizeRequest): Promise<string> {
  const provider = r.models.providers[0];
  const apiKey = provider?.credential?.resolve() ?? '';
  const parts: string[] = [];
  if (r.previousSummary) parts.push(`以下是更早对话的摘要，请把它并入新的摘要：\n${r.previousSummary}`);
  if (r.instructions?.trim()) parts.push(`本对话的摘要要求：\n${r.instructions.trim()}`);
  parts.push(`需要摘要的对话记录：\n\n${transcriptText(r.messages)}`);
  const level = r.thinkingLevel ?? 'off';
  const thinking = {
    enabled: level !== 'off',
    effort: level === 'off' ? undefined : (r.model.thinkingLevelMap?.[level] ?? level),
    requestFormat: String(r.model.compat?.thinkingFormat ?? 'openai') as ThinkingRequestFormat,
    chatTemplateKwargs: r.model.compat?.chatTemplateKwargs as Record<string, unknown> | undefined,
  };
  return requestCompletion(
    { factory: 'createOpenAICompatible', baseUrl: provider?.baseUrl ?? r.model.baseUrl, apiKey, modelName: r.model.id, headers: r.model.headers },
    { system: SUMMARY_SYSTEM, user: parts.join('\n\n'), maxTokens: r.reserveTokens, signal: r.signal, apiFetch: r.fetch },
    thinking,
  );
}
