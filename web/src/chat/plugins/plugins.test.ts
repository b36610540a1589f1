// The plug-in centre against the real host: entries in local storage, secrets
// in a private keyring, the tool listing from the repository's fixture server.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { mount, type VueWrapper } from '@vue/test-utils';
import { beforeEach, describe, expect, it } from 'vitest';
import { invoke } from '@/host';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { useTestKeyring } from '@tests/support/host/testKeyring';
import { MCP_STORAGE_KEY, resetMcpMigrationForTest, saveMcpServer } from '@/agent/mcp';
import { resetToastsForTest, toastList } from '@/shell/toasts';
import PluginCenter from './PluginCenter.vue';
import { formOf, parseArgs, parseEnv, saveRequestOf } from './pluginForm';
import { until } from '@tests/support/host/testWait';

const env = useTestKeyring();
useTestHost({ scope: 'file', env });
const here = path.dirname(fileURLToPath(import.meta.url));
const FIXTURE_SERVER = path.resolve(here, '../../../../tests/mcp/fixtures/mcp_fixture_server.py');

const stored = () => JSON.parse(localStorage.getItem(MCP_STORAGE_KEY) ?? '[]');
const toasts = () => toastList.map((t) => t.msg);

const mounted = async (): Promise<VueWrapper> => {
  const w = mount(PluginCenter, { props: { embedded: true }, global: { directives: { tip: {} } }, attachTo: document.body });
  await until(() => w.find('[aria-busy="false"]').exists(), 'the list');
  return w;
};
const button = (w: VueWrapper, text: string, within = '') => {
  const b = w.findAll(`${within} button`).find((x) => x.text().trim() === text);
  if (!b) throw new Error('no button ' + text);
  return b;
};

beforeEach(() => {
  localStorage.clear();
  resetMcpMigrationForTest();
  resetToastsForTest();
  document.body.innerHTML = '';
});

describe('text forms', () => {
  it('splits arguments at line feeds only and reads variable lines', () => {
    expect(parseArgs(' --allow=a,b \r\n\n{"k":[1,2]}\n-y')).toEqual(['--allow=a,b', '{"k":[1,2]}', '-y']);
    expect(parseEnv('A=1\n=x\n# B=2\nnoeq\n C = two = 2 \nA=3')).toEqual({ A: '3', C: 'two = 2' });
  });

  it('keeps unreadable stored secrets unless a sensitive value is typed', () => {
    const entry = { id: 'mcp_1', name: 'n', command: 'c', args: [], env: { R: 'cn' }, publicEnvKeys: ['R'], enabled: true, secretsUnavailable: true };
    const form = formOf(entry);
    expect(form.secretEnv).toBe('');
    expect(saveRequestOf(form, entry).preserveStoredSecrets).toBe(true);
    expect(saveRequestOf({ ...form, secretEnv: 'TOKEN=t' }, entry).preserveStoredSecrets).toBe(false);
  });
});

describe('PluginCenter', () => {
  it('saves a new server with comma and JSON arguments and keeps them through an edit', async () => {
    const w = await mounted();
    await button(w, '添加 server').trigger('click');
    await w.get('input[name="name"]').setValue('fs');
    await w.get('input[name="command"]').setValue('npx');
    await w.get('textarea[name="args"]').setValue('-y\n--allow=a,b\n{"roots":["/a","/b"]}');
    await w.get('form').trigger('submit');
    await until(() => toasts().includes('MCP server 已保存'), 'the save');
    const args = ['-y', '--allow=a,b', '{"roots":["/a","/b"]}'];
    expect(stored()[0].args).toEqual(args);
    expect(w.get('.pc-cmd').text()).toBe('npx -y --allow=a,b {"roots":["/a","/b"]}');

    await button(w, '编辑', '.pc-server').trigger('click');
    expect((w.get('textarea[name="args"]').element as HTMLTextAreaElement).value).toBe(args.join('\n'));
    await w.get('form').trigger('submit');
    await until(() => w.emitted('changed')?.length === 2, 'the second save');
    expect(stored()).toHaveLength(1);
    expect(stored()[0].args).toEqual(args);
  });

  it('stores a key typed in both variable areas as sensitive only', async () => {
    const w = await mounted();
    await button(w, '添加 server').trigger('click');
    await w.get('input[name="name"]').setValue('both');
    await w.get('input[name="command"]').setValue('node');
    await w.get('textarea[name="secretEnv"]').setValue('A=1');
    await w.get('textarea[name="publicEnv"]').setValue('A=1\nREGION=cn');
    await w.get('form').trigger('submit');
    await until(() => toasts().includes('MCP server 已保存'), 'the save');
    const [entry] = stored();
    expect(entry.env).toEqual({ REGION: 'cn' });
    expect(entry.publicEnvKeys).toEqual(['REGION']);
    expect(await invoke('get_mcp_server_secrets', { serverId: entry.id })).toEqual({ A: '1' });
    // Reopened, A sits in the sensitive area, masked until shown.
    await button(w, '编辑', '.pc-server').trigger('click');
    const secret = w.get('textarea[name="secretEnv"]');
    expect((secret.element as HTMLTextAreaElement).value).toBe('A=1');
    expect(secret.classes()).toContain('ap-masked');
    await button(w, '显示').trigger('click');
    expect(secret.classes()).not.toContain('ap-masked');
    expect((w.get('textarea[name="publicEnv"]').element as HTMLTextAreaElement).value).toBe('REGION=cn');
  });

  it('refuses a save without name or command', async () => {
    const w = await mounted();
    await button(w, '添加 server').trigger('click');
    await w.get('input[name="name"]').setValue('  ');
    await w.get('form').trigger('submit');
    expect(toasts()).toEqual(['请填写名称和命令']);
    expect(stored()).toEqual([]);
  });

  it('tests a server: the fixture lists its tools, a missing program fails in words', async () => {
    await saveMcpServer({ name: 'fake', command: 'python3', args: [FIXTURE_SERVER, 'basic'], env: {}, publicEnvKeys: [] });
    await saveMcpServer({ name: 'gone', command: '/nonexistent/mcp-server', args: [], env: {}, publicEnvKeys: [] });
    const w = await mounted();
    expect(w.text()).not.toContain('还没有 MCP server');
    await button(w, '测试连接', '[data-server="fake"]').trigger('click');
    await button(w, '测试连接', '[data-server="gone"]').trigger('click');
    await until(() => w.find('[data-server="fake"] .ap-ok').exists() && w.find('[data-server="gone"] .ap-error').exists(), 'both tests');
    expect(w.get('[data-server="fake"] .ap-ok').text()).toBe('已暴露 5 个工具');
    expect(w.findAll('[data-server="fake"] .ap-chip').map((c) => c.text())).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(w.get('[data-server="gone"] .ap-error').text()).toMatch(/^工具加载失败：\S/);
  });

  it('switches a server off and deletes it after confirming', async () => {
    await saveMcpServer({ name: 'sw', command: 'x', args: [], env: { TOKEN: 't' }, publicEnvKeys: [] });
    const w = await mounted();
    await w.get('[role="switch"]').trigger('click');
    await until(() => stored()[0].enabled === false, 'the switch saved');
    expect(await invoke('get_mcp_server_secrets', { serverId: stored()[0].id })).toEqual({ TOKEN: 't' });
    const { dialogSlot } = await import('@/shell/dialogs/dialogSlot');
    await button(w, '删除', '.pc-server').trigger('click');
    expect(dialogSlot.value?.message).toBe('删除 MCP server「sw」？');
    dialogSlot.value!.resolve(true);
    await until(() => toasts().includes('已删除'), 'the delete');
    expect(stored()).toEqual([]);
    expect(w.text()).toContain('还没有 MCP server。点击「添加 server」接入本地工具扩展。');
  });
});
