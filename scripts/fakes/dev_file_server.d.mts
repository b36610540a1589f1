export interface DevFileServer {
  url: string;
  projects: Map<string, Record<string, unknown>>;
  blobs: Map<string, { type: string; ext: string | null; bytes: Buffer }>;
  requests: Array<{ method: string; path: string; query: Record<string, string>; body: string }>;
  failNext(status: number): void;
  stop(): Promise<void>;
}
export function startDevFileServer(): Promise<DevFileServer>;
