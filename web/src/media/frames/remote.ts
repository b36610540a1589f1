// A remote video (a provider's direct link) brought onto this machine
// through the gateway, so it can be stored with the work and captured.
import { apiFetch } from '@/net/apiFetch';

/** The video behind `url` as a blob; refused statuses and empty bodies are errors in words. */
export async function downloadRemoteVideo(url: string, signal?: AbortSignal): Promise<Blob> {
  const res = await apiFetch(url, signal ? { signal } : {});
  if (!res.ok) throw new Error(`远程视频下载失败 HTTP ${res.status}`);
  const bytes = await res.arrayBuffer();
  if (bytes.byteLength === 0) throw new Error('远程视频下载失败：文件为空');
  const type = res.headers.get('content-type')?.split(';')[0]?.trim() || 'video/mp4';
  return new Blob([bytes], { type: type.startsWith('video/') ? type : 'video/mp4' });
}
