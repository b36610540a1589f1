export interface MakerRoute {
  status?: number;
  type?: string;
  body: string | Buffer;
  headers?: Record<string, string>;
}
export interface MakerService {
  url: string;
  routes: Map<string, MakerRoute>;
  requests: Array<{ method: string; path: string; headers: Record<string, unknown> }>;
  stop(): Promise<void>;
}
export function startMakerService(tls?: { cert: string; key: string } | null): Promise<MakerService>;
