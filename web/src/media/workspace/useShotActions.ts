// The workspace's edits of shots and their media: choosing and deleting
// versions, uploads from the picker, drops and the clipboard, the shot list
// (reorder, add, delete), the first-frame mode, the assets folder and the
// prompt copies. Each action saves the work and says how it went.
import type { ComputedRef, Ref } from 'vue';
import { allowClipboardRead, errorText } from '@/host';
import { useProjectsStore } from '@/works/projectsStore';
import { type ProjectRecord, type Shot, isComicRecord, shotNumberOf } from '@/records/projectRecord';
import { bumpMediaVersion } from '@/works/assets/mediaUrl';
import { blobDel } from '@/works/media/mediaStorage';
import { confirmDialog } from '@/shell/dialogs/dialogSlot';
import { copyText } from '@/shell/controls/clipboard';
import { loadVideoCapability, removeGridVersion, removeVideoVersion } from '@/media/engine';
import { captureVideoFrame, clampCaptureTime } from '@/media/shotboard/frames';
import { writeFrameToShot } from '@/media/frames';
import { allShotPrompts, fullImagePrompt, fullVideoPrompt } from '@/media/runs';
import { ONLY_MEDIA_TEXT, clipboardFileName, mediaKindOf, pickDroppedPath, pickShotMedia, storeShotPath, storeShotUpload } from './shotUploads';
import { toggleFirstFrame } from './shotModes';
import { openAssetsFolder } from './workspaceFiles';
import { type MediaVersion, addShot, episodeShotsOf, moveShot } from './workspaceShots';
import { toast } from './useWorkspaceRuns';

export const DROP_REPEAT_MS = 600;

export function useShotActions(o: {
  work: ComputedRef<ProjectRecord | null>;
  episodeId: ComputedRef<string>;
  unit: ComputedRef<string>;
  selectedId: Ref<string>;
  flush(): void;
}) {
  const store = useProjectsStore();
  const comic = (): boolean => isComicRecord(o.work.value);

  // ---- versions ----
  function chooseImage(target: Shot, key: string): void {
    if (target.gridKey === key) return;
    target.gridKey = key;
    // The version's own meta (how it was made) comes with it.
    const meta = (target.referenceImageMetaByKey as Record<string, unknown> | undefined)?.[key];
    if (meta && typeof meta === 'object') target.referenceImageMeta = { ...(meta as Record<string, unknown>) };
    if (target.gridStatus !== 'pending') target.gridStatus = 'done';
    target.gridErr = '';
    void store.persist();
  }
  function chooseVideo(target: Shot, v: MediaVersion): void {
    target.videoKey = v.key;
    target.videoUrl = v.key ? '' : v.url;
    if (target.status !== 'pending') target.status = 'done';
    target.err = '';
    void store.persist();
  }

  /** Deletes one image version: its file first, then the version. */
  async function deleteImageVersion(target: Shot, key: string, doneText = '已删除该版本'): Promise<boolean> {
    const p = o.work.value;
    if (!p) return false;
    try {
      await blobDel(p.id, key);
    } catch (e) {
      toast(`删除图片失败：${errorText(e)}`, 'error');
      return false;
    }
    removeGridVersion(target, key);
    bumpMediaVersion(key);
    await store.persist();
    toast(doneText, 'success');
    return true;
  }
  async function deleteImage(target: Shot): Promise<void> {
    if (!o.work.value || !target.gridKey) {
      toast(`当前${o.unit.value}没有可删除的图片`, 'warning');
      return;
    }
    await deleteImageVersion(target, target.gridKey, '已物理删除当前图片');
  }
  async function deleteVideo(target: Shot): Promise<void> {
    const p = o.work.value;
    if (!p || !(target.videoKey || target.videoUrl)) {
      toast(`本${o.unit.value}没有可删除的视频`, 'warning');
      return;
    }
    const key = target.videoKey;
    if (key) {
      try {
        await blobDel(p.id, key);
      } catch (e) {
        toast(`删除视频失败：${errorText(e)}`, 'error');
        return;
      }
      bumpMediaVersion(key);
    }
    removeVideoVersion(target, key, key ? '' : target.videoUrl);
    await store.persist();
    toast(target.videoKey || target.videoUrl ? '已删除视频，已回到上一版' : '已删除视频', 'success');
  }

  /** Deletes one video version from the history: its file first (a link has none), then the version. */
  async function deleteVideoVersion(target: Shot, v: MediaVersion): Promise<void> {
    const p = o.work.value;
    if (!p) return;
    if (v.key) {
      try {
        await blobDel(p.id, v.key);
      } catch (e) {
        toast(`删除视频失败：${errorText(e)}`, 'error');
        return;
      }
      bumpMediaVersion(v.key);
    }
    removeVideoVersion(target, v.key, v.key ? '' : v.url);
    await store.persist();
    toast('已删除该版本', 'success');
  }

  // ---- uploads: picked files, drops on a card, the desktop, the clipboard ----
  async function afterUpload(target: Shot, kind: 'image' | 'video'): Promise<void> {
    await store.persist();
    toast(kind === 'video' ? `已设为镜头${shotNumberOf(target)}视频` : comic() ? '已设画面图' : '已设分镜图', 'success');
  }
  async function upload(target: Shot, file: File, kind: 'image' | 'video'): Promise<void> {
    const p = o.work.value;
    if (!p) return;
    o.flush();
    try {
      await storeShotUpload(p, target, file, file.name, kind, (key) => bumpMediaVersion(key));
    } catch (e) {
      toast(`读取失败：${file.name}（${errorText(e)}）`, 'error');
      return;
    }
    await afterUpload(target, kind);
  }
  function uploadPicked(target: Shot, file: File): void {
    const kind = mediaKindOf(file);
    if (!kind) toast(ONLY_MEDIA_TEXT, 'error');
    else void upload(target, file, kind);
  }
  // The same file on the same card within 600 ms counts once (a drop may be reported twice).
  let lastDrop = { shotId: '', name: '', at: 0 };
  function repeated(shotId: string, name: string): boolean {
    const now = Date.now();
    if (lastDrop.shotId === shotId && lastDrop.name === name && now - lastDrop.at < DROP_REPEAT_MS) return true;
    lastDrop = { shotId, name, at: now };
    return false;
  }
  function dropOnCard(target: Shot, files: File[]): void {
    const pick = pickShotMedia(files);
    if (!pick) {
      toast(ONLY_MEDIA_TEXT, 'error');
      return;
    }
    if (!repeated(target.id, pick.file.name)) void upload(target, pick.file, pick.kind);
  }
  /** Files dropped from the desktop: only a drop on a card counts. */
  async function dropPaths(shotId: string, paths: string[]): Promise<void> {
    const p = o.work.value;
    const target = p?.shots.find((s) => s.id === shotId);
    if (!p || !target || paths.length === 0) return;
    const pick = pickDroppedPath(paths);
    if (!pick) {
      toast(ONLY_MEDIA_TEXT, 'error');
      return;
    }
    if (repeated(target.id, pick.path)) return;
    o.flush();
    try {
      await storeShotPath(p, target, pick.path, pick.kind, (key) => bumpMediaVersion(key));
    } catch (e) {
      toast(`读取失败：${pick.name}（${errorText(e)}）`, 'error');
      return;
    }
    await afterUpload(target, pick.kind);
  }
  /** A clipboard image as "clipboard-{ms}.{ext}", the shot's new grid version. */
  function pasteBlob(target: Shot, blob: Blob): Promise<void> {
    const type = blob.type || 'image/png';
    return upload(target, new File([blob], clipboardFileName(type, Date.now()), { type }), 'image');
  }
  /**
   * The clipboard's first image as the shot's new grid version. Runs inside
   * the button's click: the host lets the web view's clipboard read through
   * only when asked in that same click, so nothing is awaited before it.
   */
  async function pasteImage(target: Shot): Promise<void> {
    const unreadable = (): void => toast('没从剪贴板读到图片（可能没给剪贴板权限）', 'error');
    let image: Blob | null = null;
    try {
      allowClipboardRead();
      for (const item of await navigator.clipboard.read()) {
        const type = item.types.find((t) => t.startsWith('image/'));
        if (!type) continue;
        image = new Blob([await item.getType(type)], { type });
        break;
      }
    } catch {
      unreadable();
      return;
    }
    if (image) await pasteBlob(target, image);
    else toast('剪贴板里没有图片', 'error');
  }

  // ---- the shot list ----
  async function reorder(movedId: string, targetId: string, after: boolean): Promise<void> {
    const p = o.work.value;
    if (!p || !moveShot(p, o.episodeId.value, movedId, targetId, after)) return;
    o.flush();
    if (await store.persist()) toast(`已调整${o.unit.value}顺序，派生文档将同步更新`, 'success');
  }
  async function appendShot(afterId?: string): Promise<void> {
    const p = o.work.value;
    if (!p) return;
    o.flush();
    const added = addShot(p, o.episodeId.value, afterId);
    o.selectedId.value = added.id;
    await store.persist();
    toast(`已增加${comic() ? '分页 页' : '分镜 镜'}${shotNumberOf(added)}`, 'success');
  }
  async function deleteShot(target: Shot): Promise<void> {
    const p = o.work.value;
    if (!p) return;
    const ok = await confirmDialog(comic() ? '该页的提示词与画面会一并删除，不可恢复。' : '该镜的提示词、分镜图、视频会一并删除，不可恢复。', {
      title: `删除${o.unit.value} #${shotNumberOf(target)}`,
      confirmText: '删除',
      danger: true,
    });
    if (!ok) return;
    o.flush();
    const keys = new Set<string>(
      [target.gridKey, ...(target.gridKeys ?? []), target.videoKey, ...(target.videoHist ?? []).map((h) => h.key), ...(target.videoRefKeys ?? [])].filter(
        (k): k is string => typeof k === 'string' && k !== '',
      ),
    );
    for (const key of keys) {
      await blobDel(p.id, key).catch(() => undefined);
      bumpMediaVersion(key);
    }
    p.shots = p.shots.filter((s) => s.id !== target.id);
    episodeShotsOf(p, o.episodeId.value).forEach((s, i) => (s.epIndex = i + 1));
    if (o.selectedId.value === target.id) o.selectedId.value = '';
    await store.persistProject(p, { allowStructuralLoss: true });
    toast(`已删除${o.unit.value}`, 'success');
  }

  // ---- modes, folder, copies ----
  async function firstFrame(target: Shot): Promise<void> {
    const p = o.work.value;
    if (!p) return;
    const cap = target.endFrameFromNext === true || comic() ? null : await loadVideoCapability().catch(() => null);
    const r = toggleFirstFrame(p, target, episodeShotsOf(p, o.episodeId.value), cap ? cap.modes : null);
    if (r.ok) await store.persist();
    toast(r.text, r.ok ? 'success' : 'warning');
  }
  async function openFolder(): Promise<void> {
    const p = o.work.value;
    if (!p) return;
    const r = await openAssetsFolder(p.id);
    toast(r.text, r.ok ? 'success' : 'error');
  }
  async function copy(target: Shot, what: 'image' | 'video' | 'all'): Promise<void> {
    const p = o.work.value;
    if (!p) return;
    o.flush();
    const c = what === 'image' ? await fullImagePrompt(p, target) : what === 'video' ? await fullVideoPrompt(p, target) : allShotPrompts(episodeShotsOf(p, o.episodeId.value));
    if (!c.text) {
      toast(c.toast || '没有可复制的内容', 'warning');
      return;
    }
    if (await copyText(c.text, false)) toast(c.toast, 'success');
  }

  /** The frame at the player's time (clamped inside the video) becomes the next shot's grid image. */
  async function captureToNext(target: Shot, time: number, duration: number): Promise<void> {
    const p = o.work.value;
    if (!p) return;
    if (!target.videoKey) {
      toast(`本${o.unit.value}视频没有本地文件（只有直链），无法截帧`, 'warning');
      return;
    }
    const episode = episodeShotsOf(p, o.episodeId.value);
    const next = episode[episode.findIndex((s) => s.id === target.id) + 1];
    if (!next) {
      toast(`本${o.unit.value}是最后一镜，没有下一镜可写入`, 'warning');
      return;
    }
    o.flush();
    try {
      const png = await captureVideoFrame(p, target.videoKey, clampCaptureTime(time, duration > 0 ? duration : undefined), { scale: 2 });
      await writeFrameToShot(p, target, next, png, (key) => bumpMediaVersion(key));
    } catch (e) {
      toast(`截图失败：${errorText(e)}`, 'error');
      return;
    }
    await store.persist();
    toast(`已把当前帧写入下一镜（镜 #${shotNumberOf(next)}）首帧图`, 'success');
  }

  return {
    captureToNext,
    chooseImage,
    chooseVideo,
    deleteImageVersion,
    deleteImage,
    deleteVideo,
    deleteVideoVersion,
    uploadPicked,
    dropOnCard,
    dropPaths,
    pasteBlob,
    pasteImage,
    reorder,
    appendShot,
    deleteShot,
    firstFrame,
    openFolder,
    copy,
  };
}
