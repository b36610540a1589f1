// What the pipeline driver needs besides the chat store: the works store,
// the employee registry, the work's files, the generation engine, the batch
// lanes and the clock. The defaults reach the real modules; tests replace
// single members.
import type { FileAccess } from '@/works/source/chapters';
import type { IssueFiles } from '@/works/source/comic';
import type { WorkFiles } from '@/works/source/find';
import { hostWorkFiles } from '@/works/source/files';
import {
  EmployeeCatalog,
  employeeBundleSkillPath,
  findEmployee,
  loadBundleTemplate,
  loadStageDocs,
  type BundleTemplate,
  type EmployeeRef,
  type StageDocs,
  type StageDocsRequest,
} from '@/employees';
import { generateAssetImage, generateShotGrid } from '@/media/engine';
import { readMediaDataUri } from '@/media/engine/shared';
import { planProductImageKeys } from '@/media/engine/asset';
import { batchState } from '@/media/runs/batchPool';
import { isStopRequested, setStopFlag } from '@/shell/runFlags';
import { listSkillRoots } from '@/skills/providers';
import { SkillRepository } from '@/skills/repository';
import { mediaWorkFolder } from '@/works/media/mediaFolder';
import type { Asset, ProjectRecord, Shot } from '@/records/projectRecord';
import { useProjectsStore } from '@/works/projectsStore';
import { sleep } from '@/shell/util';

export interface PipelineServices {
  /** The work with this id (the open one or a loaded one), or null. */
  getWork(id: string): ProjectRecord | null;
  /** Saves the work; false when the store refused. */
  saveWork(work: ProjectRecord): Promise<boolean>;
  bundleTemplate(ref: EmployeeRef): Promise<BundleTemplate>;
  stageDocs(request: StageDocsRequest): Promise<StageDocs>;
  /** The registered whole-template path of an employee in the skill namespace; "" when unknown. */
  employeeBundlePath(ref: EmployeeRef): Promise<string>;
  /** The work folder's files, or null when the work has no folder. */
  workFiles(workId: string): Promise<(FileAccess & IssueFiles & WorkFiles) | null>;
  generateAssetImage(asset: Asset, work: ProjectRecord): Promise<void>;
  /** Generates a page image; never throws. */
  generatePage(shot: Shot, work: ProjectRecord): Promise<{ ok: boolean; error?: string }>;
  /** The plan's product images of an e-commerce work as data URIs. */
  productImages(work: ProjectRecord): Promise<string[]>;
  /** The production stop flag. */
  isStopped(): boolean;
  /** Takes both comic batch lanes; null when either is busy. */
  acquireComicLanes(): (() => void) | null;
  reportLane(lane: string, done: number, total: number): void;
  /** A lane's reported progress (reactive in the app, so the panel follows it). */
  laneProgress?(lane: string): { done: number; total: number };
  now(): number;
  sleep(ms: number): Promise<void>;
  setTimer(fn: () => void, ms: number): ReturnType<typeof setTimeout>;
  clearTimer(handle: ReturnType<typeof setTimeout>): void;
}

export const COMIC_LANES = ['workspace:comic', 'asset:comic'] as const;

async function repository(): Promise<SkillRepository> {
  return new SkillRepository(await listSkillRoots(true));
}

/** The real services. */
export function defaultPipelineServices(): PipelineServices {
  return {
    getWork: (id) => (id ? useProjectsStore().getProjectById(id) : null),
    saveWork: (work) => useProjectsStore().persistProject(work),
    bundleTemplate: async (ref) => loadBundleTemplate(await repository(), ref),
    stageDocs: async (request) => loadStageDocs(await repository(), request),
    async employeeBundlePath(ref) {
      const scan = await new EmployeeCatalog(await repository()).refresh();
      return employeeBundleSkillPath(findEmployee(scan.employees, ref));
    },
    async workFiles(workId) {
      const folder = await mediaWorkFolder(workId, false);
      return folder ? hostWorkFiles(folder) : null;
    },
    generateAssetImage: (asset, work) => generateAssetImage(asset, work, {}, 'agent'),
    generatePage: (shot, work) => generateShotGrid(shot, work, {}, {}, { source: 'agent', allowPendingStart: true }),
    async productImages(work) {
      const out: string[] = [];
      for (const key of planProductImageKeys(work)) {
        const uri = await readMediaDataUri(work.id, key).catch(() => null);
        if (uri) out.push(uri);
      }
      return out;
    },
    isStopped: () => isStopRequested('produce'),
    acquireComicLanes() {
      const lanes = COMIC_LANES.map((k) => batchState(k));
      if (lanes.some((l) => l.busy)) return null;
      setStopFlag(false);
      for (const l of lanes) l.busy = true;
      return () => {
        for (const l of lanes) l.busy = false;
      };
    },
    reportLane(lane, done, total) {
      const state = batchState(lane);
      state.done = done;
      state.total = total;
    },
    laneProgress(lane) {
      const state = batchState(lane);
      return { done: state.done, total: state.total };
    },
    now: () => Date.now(),
    sleep,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h),
  };
}
