// Generation in the asset library: one card's image, a batch of cards
// (parents first, at the configured concurrency, stoppable), the AI
// refinement of many cards' prompts, and the task rows that follow every
// generating card of the work until all are finished.
import { type ComputedRef, computed, ref } from 'vue';
import { useConfigStore } from '@/shell/configStore';
import { confirmDialog } from '@/shell/dialogs/dialogSlot';
import { humanizeError } from '@/shell/humanizeError';
import { showToast } from '@/shell/toasts';
import type { Asset, ProjectRecord } from '@/records/projectRecord';
import { useProjectsStore } from '../projectsStore';
import { assetGenerationDecision, orderAssetsParentsFirst } from '../parse/variants';
import { batchCandidates } from './assetList';
import { assetConcurrency, assetImageOptions } from './assetImageOptions';
import { assetImageEngine, assetTextRefiner } from './assetSeams';
import { bumpMediaVersion } from './mediaUrl';

export type RowStatus = 'pending' | 'running' | 'success' | 'error';
export interface TaskRow {
  id: string;
  name: string;
  status: RowStatus;
  message: string;
}

/** The words of a row's state. */
export const ROW_STATUS_TEXT: Record<RowStatus, string> = { success: '成功', error: '失败', running: '生成中', pending: '排队中' };

/** Brings the rows in line with the cards' states: a generating card gets a running row, a finished one's row says how it ended. */
export function syncTaskRows(rows: TaskRow[], cards: readonly Asset[]): void {
  for (const card of cards) {
    const row = rows.find((r) => r.id === card.id);
    if (card.status === 'pending') {
      if (!row) rows.push({ id: card.id, name: card.name || '未命名资产', status: 'running', message: '生成中' });
      else if (row.status !== 'pending' && row.status !== 'running') Object.assign(row, { status: 'running', message: '生成中' });
    } else if (row && (row.status === 'running' || row.status === 'pending') && row.message !== '提交中') {
      if (card.status === 'done') Object.assign(row, { status: 'success', message: '成功' });
      else if (card.status === 'error') Object.assign(row, { status: 'error', message: card.err || '生成失败' });
    }
  }
}

export interface AssetBatchHost {
  work: ComputedRef<ProjectRecord | null>;
  cards: ComputedRef<Asset[]>;
  /** The cards the tab and search show. */
  filtered: ComputedRef<Asset[]>;
  selectedCards: ComputedRef<Asset[]>;
  line: ComputedRef<string>;
}

export function useAssetBatch(host: AssetBatchHost) {
  const { work, cards, filtered, selectedCards, line } = host;
  const store = useProjectsStore();
  const config = useConfigStore();
  const rows = ref<TaskRow[]>([]);
  const showTasks = ref(false);
  const stopRequested = ref(false);
  const refining = ref(false);
  let clearTimer: ReturnType<typeof setTimeout> | null = null;
  let saveTimer: ReturnType<typeof setTimeout> | null = null;

  const activeRows = computed(() => rows.value.filter((r) => r.status === 'pending' || r.status === 'running'));

  function setRow(card: Asset, status: RowStatus, message: string): void {
    const row = rows.value.find((r) => r.id === card.id);
    if (row) Object.assign(row, { status, message, name: card.name || '未命名资产' });
    else rows.value.push({ id: card.id, name: card.name || '未命名资产', status, message });
    scheduleClear();
  }

  function syncRows(): void {
    syncTaskRows(rows.value, cards.value);
    scheduleClear();
  }

  // A finished list clears itself a moment later.
  function scheduleClear(): void {
    if (clearTimer) clearTimeout(clearTimer);
    clearTimer = null;
    if (rows.value.length > 0 && activeRows.value.length === 0) {
      clearTimer = setTimeout(() => {
        rows.value = [];
        showTasks.value = false;
      }, 1200);
    }
  }

  function saveSoon(): void {
    if (saveTimer) clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = null;
      void store.persistProject(work.value);
    }, 300);
  }

  /** Generates one card's image and marks the card done, or failed with its error (the row says so); answers the error, null when done. */
  async function generate(card: Asset, run: () => Promise<unknown>): Promise<string | null> {
    try {
      await run();
      card.status = 'done';
      if (card.imageKey) bumpMediaVersion(card.imageKey);
      return null;
    } catch (e) {
      const message = (typeof card.err === 'string' && card.err) || humanizeError(e);
      card.err = message;
      card.status = 'error';
      setRow(card, 'error', message);
      return message;
    }
  }

  async function generateOne(card: Asset): Promise<void> {
    const w = work.value;
    if (!w) return;
    const engine = assetImageEngine();
    if (!engine) return;
    setRow(card, 'running', '生成中');
    card.status = 'pending';
    if (!(await store.persistProject(w))) {
      card.status = 'idle';
      setRow(card, 'error', '项目保存失败，未开始生成');
      return;
    }
    const message = await generate(card, () => engine.generateAssetImage(card, w, assetImageOptions(config.cfg, w), 'manual'));
    if (message === null) {
      const saved = await store.persistProject(w);
      setRow(card, 'success', saved ? '成功' : '图片已生成，但项目保存失败');
    } else {
      await store.persistProject(w);
      showToast(`出图失败：${message}`, 'err');
    }
  }

  async function generateBatch(): Promise<void> {
    const w = work.value;
    if (!w) return;
    const engine = assetImageEngine();
    if (!engine) return;
    const picked = batchCandidates(filtered.value, selectedCards.value);
    if (picked.skipped > 0) showToast(`已跳过 ${picked.skipped} 个缺少提示词的选中资产`, 'info');
    const chosen = orderAssetsParentsFirst(picked.cards, w.assets);
    if (chosen.length === 0) {
      showToast(selectedCards.value.length > 0 ? '选中的资产没有可生成项' : '没有「有提示词且未出图」的资产可批量出图', 'info');
      return;
    }
    const fresh = chosen.filter((a) => a.status !== 'pending');
    rows.value = [];
    for (const a of w.assets.filter((x) => x.status === 'pending')) setRow(a, 'running', '后台生成中');
    for (const a of fresh) {
      setRow(a, 'pending', '排队中');
      a.status = 'pending';
      a.err = '';
    }
    if (!(await store.persistProject(w))) {
      const ids = new Set(fresh.map((a) => a.id));
      rows.value = rows.value.filter((r) => !ids.has(r.id));
      for (const a of fresh) a.status = 'idle';
      return;
    }
    if (fresh.length === 0) {
      showToast('正在生成的资产已并入列表，无需重复提交', 'info');
      return;
    }
    stopRequested.value = false;
    const batchIds = chosen.map((a) => a.id);
    const options = assetImageOptions(config.cfg, w);
    let started = 0;
    const done = await engine.runBatch(
      fresh,
      async (card) => {
        started++;
        setRow(card, 'running', '提交中');
        if ((await generate(card, () => engine.generateAssetImage(card, w, options, 'batch'))) === null) setRow(card, 'success', '成功');
        saveSoon();
      },
      assetConcurrency(config.cfg),
      () => stopRequested.value,
      `asset:${line.value}`,
      { baseMs: 120, jitterMs: 450, maxMs: 2200 },
      {
        decideStart: (card) => {
          const decision = assetGenerationDecision(card, w.assets, batchIds);
          if (decision === 'wait') setRow(card, 'pending', '等待父资产生成');
          return decision;
        },
        onSkip: (card) => {
          card.status = 'idle';
          card.err = '';
          setRow(card, 'success', '未发送（父资产无图）');
        },
      },
    );
    if (saveTimer) clearTimeout(saveTimer);
    saveTimer = null;
    // Cards still queued after a stop go back to rest.
    for (const a of fresh) {
      if (a.status === 'pending' && rows.value.find((r) => r.id === a.id)?.status === 'pending') {
        a.status = 'idle';
        rows.value = rows.value.filter((r) => r.id !== a.id);
      }
    }
    await store.persistProject(w);
    if (done < 0) showToast('有批量任务进行中', 'err');
    else showToast(`资产出图已派发 ${started}/${fresh.length}`, 'ok');
  }

  function stopBatch(): void {
    stopRequested.value = true;
    showToast('已停止继续派发，已提交的资产图会在后台完成', 'info');
  }

  async function refineBatch(): Promise<void> {
    const w = work.value;
    if (!w || refining.value) return;
    const refine = assetTextRefiner();
    if (!refine) return;
    const list = (selectedCards.value.length > 0 ? selectedCards.value : filtered.value).filter((a) => a.type !== 'voice');
    if (list.length === 0) {
      showToast('没有可梳理的资产', 'info');
      return;
    }
    const ok = await confirmDialog(`将用 AI 梳理 ${list.length} 个资产的形象描述与画面提示词，已有内容会被优化覆盖。是否继续？`, {
      title: '批量梳理',
      confirmText: '开始梳理',
    });
    if (!ok) return;
    refining.value = true;
    let good = 0;
    try {
      for (const card of list) {
        try {
          await refine(card, {});
          good++;
        } catch {
          // counted below
        }
      }
      await store.persistProject(w);
    } finally {
      refining.value = false;
    }
    const failed = list.length - good;
    showToast(`梳理完成 ${good}/${list.length}${failed > 0 ? `（${failed} 个失败）` : ''}`, failed > 0 ? 'err' : 'ok');
  }

  /** Leaving: the clear timer stops, and a waiting save is written at once. */
  function dispose(): void {
    if (clearTimer) clearTimeout(clearTimer);
    if (saveTimer) {
      clearTimeout(saveTimer);
      void store.persistProject(work.value);
    }
  }

  return { rows, activeRows, showTasks, refining, syncRows, generateOne, generateBatch, stopBatch, refineBatch, dispose };
}
