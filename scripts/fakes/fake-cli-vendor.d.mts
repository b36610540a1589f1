export interface CliVendor {
  url: string;
  versionUrl: string;
  scriptUrl: string;
  requests: string[];
  stop(): Promise<void>;
}
export function startCliVendor(options?: { version?: string; releaseNotes?: string; script?: string }): Promise<CliVendor>;
