export interface ModelTurn {
  text?: string;
  reasoning?: string;
  toolCalls?: { name: string; arguments: unknown; id?: string }[];
  finish?: string | null;
  status?: number;
  body?: unknown;
  delayMs?: number;
  chunkDelayMs?: number;
  usage?: Record<string, number>;
  match?: string;
  splitEvents?: boolean;
  hang?: boolean;
  streamError?: unknown;
}
export interface ModelRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: any;
}
export interface ModelServer {
  port: number;
  url: string;
  requests: ModelRequest[];
  setScript(turns: ModelTurn[]): void;
  stop(): Promise<void>;
}
export function startModelServer(options?: { port?: number; script?: ModelTurn[]; key?: string }): Promise<ModelServer>;
