// Shared shapes and small helpers of the command-line platform modules.

/** One finished run of a client, as the host answers it. */
export interface CliRunResult {
  code: number;
  stdout: string;
  stderr: string;
  exe?: string;
  args?: string[];
}

/** An HTTP-like answer of a bridge: a real Response, so site code reads it as it reads any fetch. */
export function textResponse(status: number, body: string, headers: Record<string, string> = {}): Response {
  return new Response(body, { status, headers: { 'content-type': 'text/plain; charset=utf-8', ...headers } });
}

export function jsonResponse(status: number, value: unknown, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(value), { status, headers: { 'content-type': 'application/json', ...headers } });
}

/** A run result from whatever the host answered (missing fields become empty). */
export function asRunResult(answer: unknown): CliRunResult {
  const o = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  return {
    code: typeof o.code === 'number' ? o.code : -1,
    stdout: typeof o.stdout === 'string' ? o.stdout : '',
    stderr: typeof o.stderr === 'string' ? o.stderr : '',
    ...(typeof o.exe === 'string' ? { exe: o.exe } : {}),
    ...(Array.isArray(o.args) ? { args: o.args.map(String) } : {}),
  };
}
