// What assembling a session's agent needs of the rest of the page: the works
// store, the configuration, the memory, the skill folders, MCP tools and the
// toasts. The defaults reach the real modules; tests replace single members.
import { isDesktopHost } from '@/host';
import { listSkillRoots, type SkillRoot } from '@/skills/providers';
import { peekRuntimeConfig } from '@/shell/runtimeConfig';
import { showToast } from '@/shell/toasts';
import { workRoot } from '@/shell/workPaths';
import type { ProjectIndexEntry, ProjectRecord } from '@/records/projectRecord';
import type { ProjectsStore } from '@/works/projectsStore';
import type { MemoryStore } from '../memory/store';
import type { AgentTool } from '@/pipeline/toolContract';

export type ToastKind = 'ok' | 'err' | 'warn' | 'info';

export interface AgentConfigView {
  compactionEnabled: boolean;
  compactionThresholdPercent: number;
  systemSkillsEnabled: boolean;
  enabledSystemSkills: string[];
  jianyingDraftRoot: string;
}

export interface AssemblyServices {
  isDesktop(): boolean;
  toast(text: string, kind: ToastKind): void;
  config(): AgentConfigView;
  /** The projects store, or null where none exists (tests of the bare loop). */
  projects(): ProjectsStore | null;
  /** The folder of a work (created when missing unless `create` is false). */
  workRoot(work: Pick<ProjectRecord, 'name'>, create?: boolean): Promise<string>;
  /** The works the program knows, for list_projects and the rollback check. */
  works(): ProjectIndexEntry[];
  skillRoots(includeSystem: boolean): Promise<SkillRoot[]>;
  memory(): MemoryStore | null;
  mcpTools(): Promise<AgentTool[]>;
  now(): number;
}

const DEFAULT_CONFIG: AgentConfigView = {
  compactionEnabled: true,
  compactionThresholdPercent: 90,
  systemSkillsEnabled: true,
  enabledSystemSkills: [],
  jianyingDraftRoot: '',
};

let projectsGetter: (() => ProjectsStore | null) | null = null;
let memoryStore: MemoryStore | null = null;

export function defaultServices(): AssemblyServices {
  return {
    isDesktop: () => isDesktopHost(),
    toast: (text, kind) => void showToast(text, kind),
    config: () => {
      const cfg = peekRuntimeConfig();
      if (!cfg) return { ...DEFAULT_CONFIG };
      return {
        compactionEnabled: cfg.compactionEnabled !== false,
        compactionThresholdPercent: Number(cfg.compactionThresholdPercent) || 90,
        systemSkillsEnabled: cfg.systemSkillsEnabled !== false,
        enabledSystemSkills: Array.isArray(cfg.enabledSystemSkills) ? cfg.enabledSystemSkills : [],
        jianyingDraftRoot: String(cfg.jianyingDraftRoot ?? ''),
      };
    },
    projects: () => projectsGetter?.() ?? null,
    workRoot: (work, create = true) => workRoot(work.name, create),
    works: () => projectsGetter?.()?.list ?? [],
    skillRoots: (includeSystem) => listSkillRoots(includeSystem),
    memory: () => memoryStore,
    mcpTools: async () => {
      const { buildMcpTools } = await import('../mcp/tools');
      return (await buildMcpTools()).tools;
    },
    now: () => Date.now(),
  };
}

/** Where the store finds the projects store and the memory (set at page start). */
export function setAssemblyStores(o: { projects?: () => ProjectsStore | null; memory?: MemoryStore | null }): void {
  if (o.projects !== undefined) projectsGetter = o.projects;
  if (o.memory !== undefined) memoryStore = o.memory;
}
