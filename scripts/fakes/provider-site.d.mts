export interface ProviderRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
  /** A multipart request's parts, in order. */
  parts?: MultipartPart[];
  /** Why a multipart body was refused (answered 400). */
  multipartError?: string;
}
export interface MultipartPart {
  name: string;
  value?: string;
  filename?: string;
  contentType?: string;
  base64?: string;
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
export function parseMultipart(contentType: string | undefined, body: Buffer): MultipartPart[];
export function startProviderSite(options?: { port?: number }): Promise<ProviderSite>;
