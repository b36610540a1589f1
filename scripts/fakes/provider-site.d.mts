export interface ProviderRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}
export interface ProviderScenario {
  fail?: boolean;
  taskHeader?: boolean;
  imageAs?: 'b64' | 'url';
  imageBytes?: number;
  rateLimit?: number;
  videoAs?: '' | 'h264' | 'hevc' | 'png';
  queryKey?: boolean;
  hang?: boolean;
}
export interface ProviderSite {
  url: string;
  requests: ProviderRequest[];
  setScenario(s: ProviderScenario): void;
  stop(): Promise<void>;
}
export const PNG_BASE64: string;
export function testClip(codec: 'h264' | 'hevc' | 'hevc-hev1-intra'): Buffer;
export function startProviderSite(options?: { port?: number }): Promise<ProviderSite>;
