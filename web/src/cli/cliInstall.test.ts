// The Dreamina install command run for real by bash against a loopback
// server (download, digest, never an old or partial script), and the LibTV
// installer line table.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { type Server, createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { INSTALL_DIGEST_MISMATCH_TEXT, INSTALL_SCRIPT_ADDRESS_TEXT, dreaminaInstallCommand, installerLog, translateInstallerLine } from './cliInstallState';

const SCRIPT = 'echo installing; touch ran-new\n';
const digest = createHash('sha256').update(SCRIPT).digest('hex');

describe('the Dreamina install command', () => {
  let server: Server;
  let base = '';
  let dir = '';
  beforeAll(async () => {
    server = createServer((req, res) => {
      if (req.url === '/cli') {
        res.end(SCRIPT);
      } else {
        res.statusCode = 404;
        res.end('echo should-not-run; touch ran-404');
      }
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => {
    server.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // Asynchronous: the loopback server answers from this same process.
  const run = async (command: string) => {
    if (dir) rmSync(dir, { recursive: true, force: true });
    dir = mkdtempSync(path.join(tmpdir(), 'orva-install-'));
    // A script left by an earlier install must never run again.
    writeFileSync(path.join(dir, 'dreamina-install.sh'), 'touch ran-old\n');
    const child = spawn('bash', ['-c', command], { cwd: dir });
    let out = '';
    let err = '';
    child.stdout.on('data', (d: Buffer) => (out += d.toString()));
    child.stderr.on('data', (d: Buffer) => (err += d.toString()));
    const code = await new Promise<number | null>((r) => child.on('close', r));
    const ran = ['ran-new', 'ran-old', 'ran-404'].filter((f) => existsSync(path.join(dir, f)));
    return { code, out, err, ran };
  };

  it('downloads, logs the digest and runs the saved script', async () => {
    const r = await run(dreaminaInstallCommand(`${base}/cli`, ''));
    expect(r.code).toBe(0);
    expect(r.out).toContain(`${digest}  dreamina-install.sh`);
    expect(r.out).toContain('installing');
    expect(r.ran).toEqual(['ran-new']);
    expect(readFileSync(path.join(dir, 'dreamina-install.sh'), 'utf8')).toBe(SCRIPT);
  });

  it('runs it when the configured digest matches, and stops with the mismatch text when it does not', async () => {
    expect((await run(dreaminaInstallCommand(`${base}/cli`, digest.toUpperCase()))).ran).toEqual(['ran-new']);
    const wrong = await run(dreaminaInstallCommand(`${base}/cli`, '0'.repeat(64)));
    expect(wrong.code).toBe(3);
    expect(wrong.err).toContain(INSTALL_DIGEST_MISMATCH_TEXT);
    expect(wrong.ran).toEqual([]);
  });

  it('runs nothing when the download fails', async () => {
    const r = await run(dreaminaInstallCommand(`${base}/missing`, ''));
    expect(r.code).not.toBe(0);
    expect(r.ran).toEqual([]);
  });

  it('accepts https anywhere and plain http only on this machine, quoting the address as one word', () => {
    expect(dreaminaInstallCommand("https://vendor.example/cli?a='x'", '')).toContain(`--proto '=https'`);
    expect(dreaminaInstallCommand("https://vendor.example/cli?a='x'", '')).toContain(`'https://vendor.example/cli?a='\\''x'\\'''`);
    for (const bad of ['http://vendor.example/cli', 'file:///etc/passwd', 'not a url']) {
      expect(() => dreaminaInstallCommand(bad, '')).toThrow(INSTALL_SCRIPT_ADDRESS_TEXT);
    }
  });
});

describe('LibTV installer lines', () => {
  it.each([
    ['Resolving latest version: v1.2.3', '正在解析最新版本：v1.2.3'],
    ['downloading: https://x/libtv.zip', '正在下载：https://x/libtv.zip'],
    ['Installed: C:\\Users\\me\\.libtv\\libtv.exe', '已安装到：C:\\Users\\me\\.libtv\\libtv.exe'],
    ['User PATH already contains: C:\\Users\\me\\.libtv', '用户 PATH 已包含：C:\\Users\\me\\.libtv'],
    ['Added to user PATH: C:\\Users\\me\\.libtv', '已写入用户 PATH：C:\\Users\\me\\.libtv'],
    ['Uninstalling old version', '正在卸载…'],
    ['Done.', '完成'],
    ['done', '完成'],
    ['Done with errors', 'Done with errors'],
    ['something else', 'something else'],
  ])('%s', (line, shown) => {
    expect(translateInstallerLine(line)).toBe(shown);
  });

  it('keeps the last 40 non-empty lines, stdout first', () => {
    const out = Array.from({ length: 45 }, (_, i) => `line ${i}`).join('\n');
    const log = installerLog(`${out}\n\n`, '  Done  \n');
    expect(log).toHaveLength(40);
    expect(log[0]).toBe('line 6');
    expect(log[39]).toBe('完成');
  });
});
