// Media storage in its three modes: files through the real host, IndexedDB
// in a plain browser (and as the desktop's fallback), and the development
// file server (a loopback fake).
import 'fake-indexeddb/auto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { currentTransport, setTransport } from '@/host';
import { MemoryHost } from '@tests/support/host/memoryHost';
import { resetHostPlatformForTest } from '@/host/platform';
import { normalizeAppConfig } from '@/shell/appConfig';
import { setRuntimeConfig } from '@/shell/runtimeConfig';
import { type DevFileServer, startDevFileServer } from '../../../../scripts/fakes/dev_file_server.mjs';
import { setExternalRoot } from '@/shell/externalRoots';
import { useProjectsStore } from '../projectsStore';
import { resetWorksState, useWorksHost } from '@tests/support/fixtures/worksFixture';
import { idbGet, idbPut } from './mediaIdb';
import {
  DATA_URI_THRESHOLD,
  assetAbsPath,
  blobCopyAbsolute,
  blobDel,
  blobGet,
  blobSet,
  blobSetDataUri,
  blobUrl,
  currentStoreMode,
  resetMediaStorageForTest,
  writeBlobAtomic,
} from './mediaStorage';

const bytesOf = (n: number): Uint8Array<ArrayBuffer> => {
  const b = new Uint8Array(n);
  for (let i = 0; i < n; i++) b[i] = (i * 31 + 7) & 255;
  return b;
};
const blobText = async (b: Blob | null): Promise<string> => (b ? new TextDecoder().decode(await b.arrayBuffer()) : 'null');

beforeEach(() => resetMediaStorageForTest());

describe('media storage in the host', () => {
  const w = useWorksHost();
  let id = '';
  let assets = '';
  beforeEach(async () => {
    id = await useProjectsStore().create('媒体');
    assets = path.join(w.workDir('媒体'), 'assets');
  });

  it('writes 1 MiB and more as a data URI and anything smaller as bytes', async () => {
    const recorder = new MemoryHost(currentTransport());
    setTransport(recorder);
    const sizes: Array<[string, number, string]> = [
      ['big.bin', DATA_URI_THRESHOLD, 'fs_write_data_uri_atomic'],
      ['small.bin', DATA_URI_THRESHOLD - 1, 'fs_write_bytes_atomic'],
    ];
    for (const [key, size, command] of sizes) {
      const data = bytesOf(size);
      await blobSet(id, `第1集/视频/${key}`, new Blob([data], { type: 'video/mp4' }));
      expect(recorder.calls.at(-1)?.command, key).toBe(command);
      expect(readFileSync(path.join(assets, '第1集/视频', key)).equals(Buffer.from(data)), key).toBe(true);
    }
    await writeBlobAtomic(w.fx.dir, 'raw.bin', bytesOf(DATA_URI_THRESHOLD));
    expect(recorder.calls.at(-1)?.command).toBe('fs_write_data_uri_atomic');
    await blobSet(id, 'note.txt', '你好');
    expect(readFileSync(path.join(assets, 'note.txt'), 'utf8')).toBe('你好');
  });

  it('reads back, deletes, and counts an already missing file as deleted', async () => {
    await blobSetDataUri(id, '资产/角色/甲_1.png', 'data:image/png;base64,aGVsbG8=');
    expect(await blobText(await blobGet(id, '资产/角色/甲_1.png'))).toBe('hello');
    expect(await assetAbsPath(id, '/资产/角色/甲_1.png')).toBe(`${w.workDir('媒体')}/assets/资产/角色/甲_1.png`);
    await blobDel(id, '资产/角色/甲_1.png');
    expect(w.exists(path.join(assets, '资产/角色/甲_1.png'))).toBe(false);
    await expect(blobDel(id, '资产/角色/甲_1.png')).resolves.toBeUndefined();
    expect(await blobGet(id, '资产/角色/甲_1.png')).toBeNull();
    expect(await assetAbsPath(id, '资产/角色/甲_1.png')).toBeNull();
  });

  it('refuses writes for a work it cannot find, and passes host errors on', async () => {
    await expect(blobSet('nobody', 'a.png', 'x')).rejects.toThrow('媒体保存失败：未找到项目 nobody');
    await expect(blobCopyAbsolute('nobody', 'a.png', '/etc/hostname')).rejects.toThrow('媒体保存失败：未找到项目 nobody');
    expect(await blobGet('nobody', 'a.png')).toBeNull();
    await expect(blobDel('nobody', 'a.png')).resolves.toBeUndefined();
    // A file where the folder must go.
    w.writeFile(path.join(assets, '第1集'), 'file');
    await expect(blobSet(id, '第1集/分镜图/镜001_1.png', 'x')).rejects.toMatch(/os error/);
  });

  it('copies a dropped file into the work', async () => {
    const src = path.join(w.fx.dir, 'dropped.png');
    w.writeFile(src, 'dropped');
    await blobCopyAbsolute(id, '资产/场景/街_1.png', src);
    expect(readFileSync(path.join(assets, '资产/场景/街_1.png'), 'utf8')).toBe('dropped');
  });

  it('moves media found only in IndexedDB onto the disk on first use', async () => {
    await idbPut('第1集/分镜图/旧_1.png', new Blob(['old image']));
    expect(await blobText(await blobGet(id, '第1集/分镜图/旧_1.png'))).toBe('old image');
    await expect.poll(() => w.exists(path.join(assets, '第1集/分镜图/旧_1.png'))).toBe(true);
    expect(readFileSync(path.join(assets, '第1集/分镜图/旧_1.png'), 'utf8')).toBe('old image');
  });

  it('shows stored files through the media server, allowing external folders first', async () => {
    const host = new MemoryHost(currentTransport())
      .handle('plugin:app|platform', () => 'linux')
      .handle('plugin:asset|media_address', (a) => `https://127.0.0.1:9/t/${encodeURIComponent(String(a.path))}`)
      .handle('plugin:asset|allow_directory', () => null);
    setTransport(host);
    resetHostPlatformForTest();
    await blobSet(id, '第1集/视频/镜001_1.mp4', 'v');
    expect(await blobUrl(id, '第1集/视频/镜001_1.mp4')).toBe(
      `https://127.0.0.1:9/t/${encodeURIComponent(`${w.workDir('媒体')}/assets/第1集/视频/镜001_1.mp4`)}`,
    );
    expect(await blobUrl(id, '第1集/视频/nothing.mp4')).toBeNull();
    expect(await blobUrl(id, '')).toBeNull();
    expect(host.calls.some((c) => c.command === 'plugin:asset|allow_directory')).toBe(false);

    const store = useProjectsStore();
    const outside = path.join(w.fx.dir, 'out', '外');
    w.writeFile(path.join(outside, 'assets', 'a.png'), 'img');
    const entry = await store.addLocalFolder(outside);
    await setExternalRoot(entry.name, outside, entry.id);
    expect(await blobUrl(entry.id, 'a.png')).toMatch(/^https:\/\/127\.0\.0\.1:9\/t\//);
    await blobUrl(entry.id, 'a.png');
    expect(host.calls.filter((c) => c.command === 'plugin:asset|allow_directory').map((c) => c.args)).toEqual([
      { path: outside },
    ]);
  });
});

describe('media storage in a plain browser', () => {
  const happyDOM = (window as unknown as { happyDOM: { setURL(url: string): void } }).happyDOM;
  afterEach(() => happyDOM.setURL('http://localhost:3000/'));
  beforeEach(() => {
    happyDOM.setURL('https://pages.example.test/');
    resetWorksState();
    setTransport(null);
    setRuntimeConfig(normalizeAppConfig({ netMode: 'direct' }));
  });

  it('keeps media in IndexedDB and shows them as cached object URLs', async () => {
    expect(currentStoreMode()).toBe('local');
    await blobSet('p1', 'k/a.png', new Blob(['aaa'], { type: 'image/png' }));
    expect(await blobText(await blobGet('p1', 'k/a.png'))).toBe('aaa');
    const url = await blobUrl('p1', 'k/a.png');
    expect(url).toMatch(/^blob:/);
    expect(await blobUrl('p1', 'k/a.png')).toBe(url);
    await blobDel('p1', 'k/a.png');
    expect(await idbGet('k/a.png')).toBeNull();
    await expect(blobCopyAbsolute('p1', 'x', '/tmp/x')).rejects.toThrow('拖放上传仅桌面端可用');
    await expect(writeBlobAtomic('/tmp', 'x', 'x')).rejects.toThrow('写盘仅桌面端可用');
  });
});

describe('media storage with the development file server', () => {
  let server: DevFileServer;
  beforeAll(async () => {
    server = await startDevFileServer();
  });
  afterAll(() => server.stop());
  beforeEach(() => {
    resetWorksState();
    setTransport(null);
    setRuntimeConfig(normalizeAppConfig({ netMode: 'proxy', proxyUrl: `${server.url}//` }));
  });
  afterEach(() => server.blobs.clear());

  it('posts, reads and deletes media over HTTP', async () => {
    expect(currentStoreMode()).toBe('fs');
    await blobSet('p 1', '第1集/视频/镜001_1.mp4', new Blob(['mp4 bytes'], { type: 'video/mp4' }));
    const post = server.requests.at(-1)!;
    expect([post.method, post.query]).toEqual(['POST', { id: 'p 1', key: '第1集/视频/镜001_1.mp4', ext: 'mp4' }]);
    expect(await blobText(await blobGet('p 1', '第1集/视频/镜001_1.mp4'))).toBe('mp4 bytes');
    expect(await blobUrl('p 1', 'a b.png')).toBe(`${server.url}/fs/blob?id=p%201&key=a%20b.png`);
    await blobDel('p 1', '第1集/视频/镜001_1.mp4');
    expect(server.blobs.size).toBe(0);
    // Already gone (404) counts as deleted; other failures are told by status.
    await expect(blobDel('p 1', '第1集/视频/镜001_1.mp4')).resolves.toBeUndefined();
    server.failNext(500);
    await expect(blobDel('p 1', 'x')).rejects.toThrow('媒体删除失败 HTTP 500');
    server.failNext(507);
    await expect(blobSet('p 1', 'x', 'y')).rejects.toThrow('媒体保存失败 HTTP 507');
    expect(await blobGet('p 1', 'missing')).toBeNull();
  });
});
