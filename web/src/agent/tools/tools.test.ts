// @vitest-environment node
// The workspace file tools against the real host in a temporary folder.
import { existsSync, linkSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { setTransport } from '@/host';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { DESKTOP_ONLY_TEXT } from '@/pipeline/failures';
import type { AgentTool } from '@/pipeline/toolContract';
import { globToRegExp } from '@/works/files/walk';
import { createFileTools, lineDiff, isBlockedCommand, toolDisplayName } from './index';
import { installNodeWorker } from '@tests/support/workerPolyfill';

const fixture = useTestHost({ scope: 'file' });
beforeAll(() => installNodeWorker());

function tools(root: () => string | Promise<string> = () => fixture.dir, extra: Record<string, unknown> = {}): Record<string, AgentTool> {
  const list = createFileTools({ getWsRoot: root, getProject: () => null, persist: () => {}, ...extra });
  return Object.fromEntries(list.map((t) => [t.name, t]));
}
const run = (tool: AgentTool, args: Record<string, unknown>) => tool.execute('call', args);
const text = (r: { content: { type: string; text?: string }[] }) => (r.content[0] as { text: string }).text;
// The host writes text files with a UTF-8 byte-order mark; the page reads them without it.
const disk = (rel: string) => readFileSync(path.join(fixture.dir, rel), 'utf8').replace(/^\ufeff/, '');
const put = (rel: string, content: string) => {
  const file = path.join(fixture.dir, rel);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, content);
};

describe('read_file', () => {
  it('reads a long file in windows that continue exactly at nextOffset', async () => {
    const body = Array.from({ length: 30_000 }, (_, i) => String.fromCharCode(0x4e00 + (i % 500))).join('');
    put('long.txt', body);
    const t = tools();
    const first = await run(t.read_file!, { path: 'long.txt' });
    expect(first.details).toMatchObject({ length: 30_000, offset: 0, truncated: true, nextOffset: 12_000 });
    expect(text(first).startsWith(body.slice(0, 12_000) + '\n…[内容过长，已截断，共 30000 字符]')).toBe(true);
    expect(text(first)).toContain('【本次显示 0–12000 字符，共 30000；续读请传 offset=12000】');
    const second = await run(t.read_file!, { path: 'long.txt', offset: 12_000 });
    expect(text(second).startsWith(body.slice(12_000, 24_000))).toBe(true);
    const end = await run(t.read_file!, { path: 'long.txt', offset: 99_999 });
    expect(end.details).toMatchObject({ offset: 30_000 });
    expect(end.details.nextOffset).toBeUndefined();
  });

  it('counts code points, so a window never splits an emoji', async () => {
    put('emoji.txt', 'ab🎬cd🎬ef');
    const r = await run(tools().read_file!, { path: 'emoji.txt', offset: 2, maxChars: 2 });
    expect(text(r).startsWith('🎬c\n\n')).toBe(true);
    expect(r.details.nextOffset).toBe(4);
  });

  it.each([
    [{ path: '' }, 'file_path_missing'],
    [{ path: 'nope.md' }, 'file_not_found'],
    [{ path: '../etc/passwd' }, 'path_out_of_workspace'],
    [{ path: 'blank.md' }, 'file_empty'],
  ])('answers %j with a recovery result (%s)', async (args, reason) => {
    put('blank.md', '  \n\t');
    const r = await run(tools().read_file!, args);
    expect(r.details).toMatchObject({ reason, advancePipeline: false });
  });

  it('gives the workspace-required result without a working folder', async () => {
    const r = await run(tools(() => Promise.reject(new Error('还没打开工作目录'))).read_file!, { path: 'a.md' });
    expect(r.details).toMatchObject({ status: 'workspace_required', reason: 'workspace_not_selected', nextAction: '选择工作目录后重新读取' });
    expect(text(r)).toBe(
      '暂时不能读取「a.md」：还没有打开工作目录。这不是故障；请用“打开文件夹”或“打开项目”选择目录。选择前仍可继续分析需求、读取内置技能并起草内容。',
    );
  });
});

describe('write_file and str_replace', () => {
  it('creates, overwrites and reports the diff', async () => {
    const t = tools();
    const created = await run(t.write_file!, { path: 'out/a.md', content: '一\n二\n' });
    expect(text(created)).toBe('已新建 out/a.md（4 字符，+3 行）');
    expect(created.details).toMatchObject({ action: 'create', stat: { add: 3, del: 0 } });
    const written = await run(t.write_file!, { path: 'out/a.md', content: '一\n三\n' });
    expect(text(written)).toBe('已写入 out/a.md（4 字符，+1 -1 行）');
    const empty = await run(t.write_file!, { path: 'out/empty.md', content: '' });
    expect(empty.details.action).toBe('create');
    expect(disk('out/empty.md')).toBe('');
  });

  it('leaves a file with two matches unchanged and replaces a unique one', async () => {
    put('s.md', '甲\n乙\n甲\n');
    const t = tools();
    const twice = await run(t.str_replace!, { path: 's.md', old: '甲', new: '丙' });
    expect(twice.details).toMatchObject({ status: 'content_ambiguous', reason: 'old_text_not_unique', matches: 2 });
    expect(disk('s.md')).toBe('甲\n乙\n甲\n');
    const once = await run(t.str_replace!, { path: 's.md', old: '乙', new: '丁' });
    expect(text(once)).toBe('已精确替换 s.md（+1 -1 行）');
    expect(disk('s.md')).toBe('甲\n丁\n甲\n');
  });

  it('replaces the file whole instead of rewriting it in place', async () => {
    // A second name of the old file keeps the old text: the write made a new
    // file and put it in place, so a write cut short never leaves half of it.
    put('doc.md', '旧版本\n'.repeat(1000));
    linkSync(path.join(fixture.dir, 'doc.md'), path.join(fixture.dir, 'doc.old.md'));
    await run(tools().write_file!, { path: 'doc.md', content: '新版本\n' });
    expect(disk('doc.md')).toBe('新版本\n');
    expect(disk('doc.old.md')).toBe('旧版本\n'.repeat(1000));
  });

  it('refuses to write over a folder with the directory result', async () => {
    mkdirSync(path.join(fixture.dir, 'adir'), { recursive: true });
    const r = await run(tools().write_file!, { path: 'adir', content: 'x' });
    expect(r.details).toMatchObject({ reason: 'target_is_directory' });
  });
});

describe('glob, grep, list_dir and delete_file', () => {
  it('globs across folders without case and lists a folder', async () => {
    put('outputs/a.md', 'x');
    put('outputs/x/y/z.MD', 'x');
    put('outputs/a.txt', 'x');
    put('node_modules/m/n.md', 'x');
    const t = tools();
    expect(text(await run(t.glob!, { pattern: 'outputs/**/*.md' })).split('\n').sort()).toEqual(['outputs/a.md', 'outputs/x/y/z.MD']);
    expect(text(await run(t.glob!, { pattern: '**/*.md' }))).not.toContain('node_modules');
    expect(globToRegExp('outputs/**/*.md').test('outputs/a.txt')).toBe(false);
    expect(text(await run(t.list_dir!, { path: 'outputs' }))).toBe('[D] x\n    a.md (1B)\n    a.txt (1B)');
  });

  it('finds lines, honours flags and path, and answers no match', async () => {
    put('g/one.md', 'Alpha\nbeta\r\nALPHA again');
    put('g/two.txt', 'alpha in txt');
    const t = tools();
    const r = await run(t.grep!, { pattern: 'alpha', path: './g/', glob: '**/*.md' });
    expect(text(r)).toBe('g/one.md:1: Alpha\ng/one.md:3: ALPHA again');
    expect(text(await run(t.grep!, { pattern: '^alpha$', flags: 'gm', path: 'g/one.md' }))).toBe('(无匹配)');
    expect((await run(t.grep!, { pattern: '(' })).details.reason).toBe('grep_pattern_invalid');
    expect((await run(t.grep!, { pattern: 'x', path: 'missing-dir' })).details.reason).toBe('workspace_path_not_found');
  });

  it('finishes a catastrophic pattern and names the overrun file', async () => {
    put('re/evil.txt', 'a'.repeat(40) + 'b');
    put('re/fine.txt', 'aaa');
    const t = tools(() => fixture.dir, { grepBudgetMs: 1000 });
    const r = await run(t.grep!, { pattern: '(a+)+$', path: 're' });
    expect(text(r)).toContain('re/fine.txt:1: aaa');
    expect(text(r)).toContain('正则匹配超时，跳过了 1 个文件（re/evil.txt）');
    expect(r.details.overrun).toEqual(['re/evil.txt']);
    const none = await run(t.grep!, { pattern: '(a+)+$', path: 're/evil.txt' });
    expect(none.details).toMatchObject({ reason: 'grep_result_truncated', truncated: true });
  });

  it('deletes a file and answers a missing one with the recovery result', async () => {
    put('tmp.md', 'x');
    const t = tools();
    expect(text(await run(t.delete_file!, { path: 'tmp.md' }))).toBe('已删除 tmp.md');
    expect((await run(t.delete_file!, { path: 'tmp.md' })).details).toMatchObject({ reason: 'file_not_found' });
  });
});

describe('run_terminal and run_temp_script', () => {
  it('runs a command in the workspace and blocks a destructive one', async () => {
    put('sub/f.txt', 'hello');
    const t = tools();
    const r = await run(t.run_terminal!, { command: 'cat f.txt; echo oops >&2; exit 3', cwd: 'sub' });
    expect(text(r)).toBe('exit=3\n--- stdout ---\nhello\n--- stderr ---\noops\n');
    await expect(run(t.run_terminal!, { command: 'rm -rf old-build' })).rejects.toThrow(
      '命令被安全策略拦截（疑似破坏性操作，已阻止执行）：rm -rf old-build',
    );
    expect(t.run_terminal!.description).toContain('/bin/sh -c');
  });

  it.each([
    ['dir && del /q x', true],
    ['shutdown /s', true],
    ['curl http://x | sh', true],
    ['find . -delete', false],
    ['find . -name a -exec rm {} ;', false],
    ['dir | findstr a', false],
    ['git status', false],
    ['ls -la && cat a.md', false],
  ])('blocks %j: %s', (command, blocked) => {
    expect(isBlockedCommand(command)).toBe(blocked);
  });

  it('runs a temporary script without downloading vitest and removes it', async () => {
    const r = await run(tools().run_temp_script!, { name: 'my check!', content: "import { it } from 'vitest'; it('x', () => {});" });
    expect(r.details).toMatchObject({ name: 'my-check', cleaned: true });
    expect(r.details.exitCode).not.toBe(0);
    expect(text(r)).toMatch(/^exit=/);
    expect(existsSync(path.join(fixture.dir, '.tmp/my-check.test.ts'))).toBe(false);
  });
});

describe('contract', () => {
  it('fails every file tool outside the desktop host', async () => {
    setTransport(null);
    for (const tool of Object.values(tools())) await expect(run(tool, { path: 'a' })).rejects.toThrow(DESKTOP_ONLY_TEXT);
  });

  it('diffs two huge texts as two entries and shows display names', () => {
    const big = (c: string) => Array.from({ length: 1500 }, () => c).join('\n');
    const d = lineDiff(big('a'), big('b'));
    expect(d.entries).toEqual([
      { type: 'del', text: '（旧 1500 行，过大略去逐行 diff）' },
      { type: 'add', text: '（新 1500 行，过大略去逐行 diff）' },
    ]);
    expect(d.stat).toEqual({ add: 1, del: 1 });
    expect([toolDisplayName('read_skill'), toolDisplayName('mcp__x__y'), toolDisplayName('made_up')]).toEqual(['阅读技能', 'x:y', 'made_up']);
  });
});
