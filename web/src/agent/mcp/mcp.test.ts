// @vitest-environment happy-dom
// MCP servers in the page through the real host: secrets in a private
// keyring, the fixture server and the pinned npm server as peers.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeEach, describe, expect, it } from 'vitest';
import { invoke, setTransport } from '@/host';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { useTestKeyring } from '@tests/support/host/testKeyring';
import {
  MCP_DESKTOP_ONLY_TEXT,
  MCP_STORAGE_KEY,
  type McpServerEntry,
  buildMcpTools,
  listMcpServers,
  listServerTools,
  mcpAgentTool,
  mcpAnswerText,
  mcpToolName,
  resetMcpMigrationForTest,
  saveMcpServer,
} from './index';
import { toolDisplayName } from '../tools/displayNames';

const env = useTestKeyring();
const fixture = useTestHost({ scope: 'file', env });
const here = path.dirname(fileURLToPath(import.meta.url));
const FIXTURE_SERVER = path.resolve(here, '../../../../tests/mcp/fixtures/mcp_fixture_server.py');
const WEB_DIR = path.resolve(here, '../../..');

beforeEach(() => {
  localStorage.clear();
  resetMcpMigrationForTest();
});

const stored = () => JSON.parse(localStorage.getItem(MCP_STORAGE_KEY) ?? '[]');

describe('stored servers', () => {
  it('keeps only public values in local storage and secrets in the credential store', async () => {
    const saved = await saveMcpServer({ name: ' 搜索 ', command: 'python3', args: ['s.py', 3 as unknown as string], env: { API_KEY: 'sk-mcp-1', REGION: 'cn', ' ': 'x' }, publicEnvKeys: ['REGION'] });
    expect(saved.env).toEqual({ API_KEY: 'sk-mcp-1', REGION: 'cn' });
    expect(stored()).toEqual([{ id: saved.id, name: '搜索', command: 'python3', args: ['s.py'], env: { REGION: 'cn' }, publicEnvKeys: ['REGION'], enabled: true }]);
    expect(await invoke('get_mcp_server_secrets', { serverId: saved.id })).toEqual({ API_KEY: 'sk-mcp-1' });
    expect((await listMcpServers())[0]!.env).toEqual({ API_KEY: 'sk-mcp-1', REGION: 'cn' });
    // A blank secret is not stored (the store refuses empty values); saving again replaces the set.
    await saveMcpServer({ ...saved, env: { API_KEY: '', TOKEN: 't-2', REGION: 'cn' } });
    expect(await invoke('get_mcp_server_secrets', { serverId: saved.id })).toEqual({ TOKEN: 't-2' });
  });

  it('migrates a legacy entry: TOKEN is secret and moves to the credential store, HOME stays', async () => {
    localStorage.setItem(MCP_STORAGE_KEY, JSON.stringify([{ id: 'mcp_old1', name: 'old', command: 'x', env: { TOKEN: 't-123', HOME: '/h' } }]));
    const [entry] = await listMcpServers();
    expect(entry!.env).toEqual({ TOKEN: 't-123', HOME: '/h' });
    expect(stored()[0]).toMatchObject({ env: { HOME: '/h' }, publicEnvKeys: ['HOME'] });
    expect(await invoke('get_mcp_server_secrets', { serverId: 'mcp_old1' })).toEqual({ TOKEN: 't-123' });
  });
});

describe('agent tools', () => {
  const server = (over: Partial<McpServerEntry> = {}): McpServerEntry => ({
    id: 'mcp_fx',
    name: '我的服务',
    command: 'python3',
    args: [FIXTURE_SERVER, 'basic'],
    env: {},
    publicEnvKeys: [],
    enabled: true,
    ...over,
  });

  it('turns the fixture server tools into mcp__ tools and skips disabled or blank servers', async () => {
    const { tools, failures } = await buildMcpTools([
      server(),
      server({ id: 'off', enabled: false }),
      server({ id: 'blank', command: ' ' }),
      server({ id: 'bad', name: 'bad', command: '/nonexistent/mcp-server' }),
    ]);
    expect(tools.length).toBeGreaterThan(0);
    expect(tools.every((t) => t.name.startsWith('mcp________'))).toBe(true);
    expect(tools[0]!.label.startsWith('我的服务:')).toBe(true);
    // Cards and the approval bar show the built tools by their labels.
    expect(toolDisplayName(tools[0]!.name)).toBe(tools[0]!.label);
    expect(failures.map((f) => f.serverId)).toEqual(['bad']);
    expect(failures[0]!.error).not.toBe('');
  });

  it('calls a tool and turns an error answer into a thrown error', async () => {
    const echo = mcpAgentTool(server(), { name: 'echo' }, 'mcp__s__echo');
    const r = await echo.execute('c', { b: 2, a: '一' });
    expect(r.content[0]).toEqual({ type: 'text', text: '{"a": "\\u4e00", "b": 2}' });
    expect(r.details).toMatchObject({ server: '我的服务', tool: 'echo' });
    await expect(mcpAgentTool(server(), { name: 'fail' }, 'mcp__s__fail').execute('c', {})).rejects.toThrow('tool failed');
  });

  it('lists the pinned npm server tools through npx --no-install', async () => {
    const tools = await listServerTools(
      server({ name: 'everything', command: 'sh', args: ['-c', `cd "${WEB_DIR}" && npx --no-install mcp-server-everything stdio`], env: { npm_config_update_notifier: 'false' } }),
    );
    expect(tools.map((t) => t.name)).toEqual(expect.arrayContaining(['echo', 'get-sum']));
  }, 60_000);

  it('names tools within 64 characters without collisions and words answers', () => {
    const taken = new Set<string>();
    expect(mcpToolName('我的服务', 'read-file', taken)).toBe('mcp________read-file');
    const long = 'x'.repeat(80);
    const a = mcpToolName('s', long, taken);
    const b = mcpToolName('s', long + 'y', taken);
    expect(a).toHaveLength(48);
    expect(b).toBe(`${a.slice(0, 60)}_2`);
    const img = { type: 'image', data: 'AA', mimeType: 'image/png' };
    expect(mcpAnswerText({ content: [{ type: 'text', text: 'a' }, img] })).toBe(`a\n${JSON.stringify(img)}`);
    expect(mcpAnswerText(null)).toBe('(无返回)');
  });

  it('refuses outside the desktop host', async () => {
    setTransport(null);
    await expect(listServerTools(server())).rejects.toThrow(MCP_DESKTOP_ONLY_TEXT);
    setTransport(fixture.host);
  });
});
