// The global asset library as the asset library shows it: its entries with
// their media addresses, storing a work's card in it once, referencing an
// entry into the open work, and deleting entries (the work's references
// are unlinked, not deleted).
import { type ComputedRef, ref } from 'vue';
import { confirmDialog } from '@/shell/dialogs/dialogSlot';
import { humanizeError } from '@/shell/humanizeError';
import { showToast } from '@/shell/toasts';
import type { Asset, ProjectRecord } from '@/records/projectRecord';
import { useProjectsStore } from '../projectsStore';
import {
  type GlobalAsset,
  addToGlobalAssets,
  deleteGlobalAssetMedia,
  findGlobalAssetFor,
  globalAssetUrl,
  isStoredGlobally,
  loadGlobalAssets,
  referenceGlobalAsset,
  referenceOf,
  saveGlobalAssets,
} from './globalAssets';
import { bumpMediaVersion } from './mediaUrl';

export interface GlobalLibraryHost {
  work: ComputedRef<ProjectRecord | null>;
  /** A referenced entry's card is shown for editing in the work's scope. */
  showInWork(card: Asset): void;
  /** After entries were deleted: the selection clears, and batch mode ends after a batch. */
  deleted(batch: boolean): void;
}

export function useGlobalLibrary(host: GlobalLibraryHost) {
  const { work, showInWork, deleted } = host;
  const store = useProjectsStore();
  const entries = ref<GlobalAsset[]>([]);
  const urls = ref(new Map<string, { image: string; audio: string }>());
  const loading = ref(false);

  async function refresh(): Promise<void> {
    loading.value = true;
    try {
      const list = await loadGlobalAssets();
      const next = new Map<string, { image: string; audio: string }>();
      await Promise.all(
        list.map(async (e) => {
          next.set(e.id, { image: (await globalAssetUrl(e.imageKey)) ?? '', audio: (await globalAssetUrl(e.audioKey)) ?? '' });
        }),
      );
      entries.value = list;
      urls.value = next;
    } catch (e) {
      showToast(`读取全局资产库失败：${humanizeError(e)}`, 'err');
    } finally {
      loading.value = false;
    }
  }

  const isGlobal = (card: Asset): boolean => !!work.value && isStoredGlobally(entries.value, work.value, card);
  const referenceFor = (entry: GlobalAsset): Asset | undefined => (work.value ? referenceOf(entry, work.value) : undefined);

  async function storeGlobally(card: Asset): Promise<void> {
    const w = work.value;
    if (!w) return;
    if (findGlobalAssetFor(entries.value, w, card) || findGlobalAssetFor(await loadGlobalAssets(), w, card)) {
      showToast('该资产已在全局资产库中', 'info');
      return;
    }
    try {
      await addToGlobalAssets(w, card);
      await refresh();
      showToast(`已加入全局资产库：${card.name || '未命名资产'}`, 'ok');
    } catch (e) {
      showToast(`加入全局资产库失败：${humanizeError(e)}`, 'err');
    }
  }

  async function referenceEntry(entry: GlobalAsset): Promise<void> {
    const w = work.value;
    if (!w) {
      showToast('请先打开一个项目', 'err');
      return;
    }
    const existing = referenceFor(entry);
    if (existing) {
      showInWork(existing);
      showToast('已打开已引用资产', 'info');
      return;
    }
    try {
      const card = await referenceGlobalAsset(w, entry);
      if (card.imageKey) bumpMediaVersion(card.imageKey);
      if (!(await store.persistProject(w))) showToast('项目保存失败，资产引用尚未落盘', 'err');
      else showToast(`已引用到本项目资产库：${card.name}`, 'ok');
      showInWork(card);
    } catch (e) {
      showToast(`导入全局资产失败：${humanizeError(e)}`, 'err');
    }
  }

  async function deleteEntries(list: GlobalAsset[]): Promise<void> {
    if (list.length === 0) return;
    const single = list.length === 1;
    const ok = await confirmDialog(
      single
        ? `删除全局资产「${list[0]!.name || '未命名资产'}」？此操作不会删除项目里的已引用资产。`
        : `删除选中的 ${list.length} 个全局资产？此操作不会删除项目里的已引用资产。`,
      { title: single ? '删除全局资产' : '批量删除全局资产', danger: true, confirmText: '删除' },
    );
    if (!ok) return;
    try {
      const ids = new Set(list.map((e) => e.id));
      for (const e of list) await deleteGlobalAssetMedia(e);
      const rest = (await loadGlobalAssets()).filter((e) => !ids.has(e.id));
      await saveGlobalAssets(rest);
      const w = work.value;
      let unlinked = false;
      for (const a of w?.assets ?? []) {
        if (typeof a.globalAssetId === 'string' && ids.has(a.globalAssetId)) {
          delete a.globalAssetId;
          unlinked = true;
        }
      }
      if (w && unlinked) await store.persistProject(w);
      deleted(!single);
      await refresh();
      showToast(single ? '已删除全局资产' : `已删除 ${list.length} 个全局资产`, 'ok');
    } catch (e) {
      showToast(`删除全局资产失败：${humanizeError(e)}`, 'err');
    }
  }

  return { entries, urls, loading, refresh, isGlobal, referenceFor, storeGlobally, referenceEntry, deleteEntries };
}
