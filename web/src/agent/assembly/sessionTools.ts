// The tools of one session, in their fixed order, filtered by the session's
// profile. Wrapping (recovery, ledger, breaker) happens in the store, which
// owns the session's records.
import { invoke } from '@/host';
import type { GenerationCallbacks } from '@/media/engine';
import type { ProjectRecord } from '@/records/projectRecord';
import { employeeKey, loadBundleContract, loadDelivery, workEmployeeRef } from '@/employees';
import { SkillRepository } from '@/skills/repository';
import { createOpenFolderTool, createProjectTools, storeProjectToolContext, type BundleContract } from '@/works/tools';
import type { EmployeeStageContext } from '@/works/tools/context';
import { configuredExportJianyingTool } from '@/media/jianying/exportTool';
import { createSkillTools } from '@/skills/tools';
import { saveMemoryTool } from '../memory/tool';
import { createOutputTools } from '../outputs/tools';
import { createSourceFileRules } from '@/works/source/rules';
import { createSubagentTools, type SubagentManager, type SubagentToolContext } from '../subagents';
import { updateTodosTool, type TodoItem } from '../subagents/todos';
import { createAskTools, type AutoReviewInput, type AutoVerdict } from '../tools/ask';
import type { AgentTool } from '@/pipeline/toolContract';
import { createGenerationTools } from '../tools/generation';
import { createFileTools } from '../tools';
import { filterToolsForProfile, type RuntimeProfile } from '../sessions/profiles';
import { createProjectOpeningTools } from './generalTools';
import type { AssemblyServices } from './services';
import { zeroPad } from '@/shell/text/digits';

export interface SessionToolHost {
  services: AssemblyServices;
  profile: RuntimeProfile;
  /** The session's work (bound or open), or null. */
  work(): ProjectRecord | null;
  workingRoot(): Promise<string>;
  askUser(question: string, options?: string[]): Promise<string>;
  autoReview(input: AutoReviewInput): AutoVerdict;
  onReviewResult(pass: boolean, stage: string, artifact?: string): Promise<void> | void;
  pipelineMode(): string;
  pipelineMeta(): { assetSource?: string; stage?: string } | null;
  latestUserMessage(): string;
  getTodos(): TodoItem[];
  setTodos(list: TodoItem[]): void;
  setFolderCwd(path: string): void;
  openWorkAsCwd(name: string): Promise<{ root: string; name: string } | null>;
  approveFolder(path: string): Promise<boolean>;
  skillEpoch(): number;
  afterWrite(work: ProjectRecord, change: { episodeIds: string[]; assets: boolean }): void;
  afterStoryPlan(work: ProjectRecord, plan: unknown): void;
  subagents: SubagentManager | null;
  subagentContext(): SubagentToolContext;
  /** Tips and per-shot progress of the generation tools, shown on their cards. */
  generationHooks?: GenerationCallbacks;
  /** True for production sessions of an e-commerce work (they get the sub-agent tools too). */
  ecomProduction: boolean;
  /** The employee template contract the session holds (kept when a bundle stage starts), or null. */
  bundleContract?(): BundleContract | null;
  /** Keeps a contract a tool loaded on the session, with the employee it belongs to. */
  keepBundleContract?(contract: BundleContract, employee: string): void;
  /** The running stage's employee and delivery, or null. */
  employeeStageContext?(): EmployeeStageContext | null;
}

/** The user's home folder: the works archive lies at "<home>/KSPV-data/…". */
async function homeFolder(): Promise<string> {
  const archive = await invoke('archive_default_root').catch(() => '');
  const at = archive.replace(/\\/g, '/').indexOf('/KSPV-data');
  return at > 0 ? archive.slice(0, at) : '';
}


/** "未命名作品-" + month, day, "-", hour, minute. */
export function untitledWorkName(now: Date): string {
  return `未命名作品-${zeroPad(now.getMonth() + 1)}${zeroPad(now.getDate())}-${zeroPad(now.getHours())}${zeroPad(now.getMinutes())}`;
}

export async function buildSessionTools(h: SessionToolHost): Promise<AgentTool[]> {
  const svc = h.services;
  const store = svc.projects();
  const persist = async () => {
    const w = h.work();
    if (w && store) await store.persistProject(w);
  };
  const tools: AgentTool[] = [];
  if (store) {
    // The work's chosen employee is found in the skill roots, system skills included.
    const employees = async () => new SkillRepository(await svc.skillRoots(true));
    const base = storeProjectToolContext(store, {
      getPipelineMeta: () => h.pipelineMeta(),
      getPipelineMode: () => h.pipelineMode(),
      getLatestUserMessage: () => h.latestUserMessage(),
      onAfterWrite: (record, change) => h.afterWrite(record, change),
      getEmployeeStageContext: () => h.employeeStageContext?.() ?? null,
      getDelivery: () => h.employeeStageContext?.()?.delivery || h.bundleContract?.()?.delivery || null,
      getBundleContract: () => h.bundleContract?.() ?? null,
      async loadBundleContract() {
        const ref = workEmployeeRef(h.work());
        if (!ref.employeeId) return undefined;
        const contract = await loadBundleContract(await employees(), ref);
        if (contract) h.keepBundleContract?.(contract, employeeKey(ref));
        return contract;
      },
      async loadDelivery() {
        const ref = workEmployeeRef(h.work());
        return ref.employeeId ? loadDelivery(await employees(), ref) : undefined;
      },
    });
    tools.push(...createProjectTools({ ...base, onAfterStoryPlan: (record, plan) => h.afterStoryPlan(record as ProjectRecord, plan) }));
  }
  tools.push(updateTodosTool({ getTodos: () => h.getTodos(), setTodos: (l) => h.setTodos(l) }));
  tools.push(
    ...createGenerationTools({
      getProject: () => h.work(),
      persist,
      hooks: h.generationHooks,
      getPipelineMode: () => h.pipelineMode(),
      getLatestUserMessage: () => h.latestUserMessage(),
      refreshProject: async () => {
        const w = h.work();
        return w && store ? ((await store.refreshProjectFromDisk(w.id)) ?? w) : w;
      },
    }),
  );
  tools.push(configuredExportJianyingTool(() => h.work()));
  tools.push(...createAskTools({ askUser: (q, o) => h.askUser(q, o), autoReview: (i) => h.autoReview(i), onReviewResult: (p, s, a) => h.onReviewResult(p, s, a) }));
  tools.push(...createFileTools({ getWsRoot: () => h.workingRoot(), getProject: () => h.work(), persist, sourceRules: createSourceFileRules() }));
  tools.push(
    ...createOutputTools({
      getWsRoot: () => h.workingRoot(),
      getWorkName: () => h.work()?.name ?? untitledWorkName(new Date(svc.now())),
      getProject: () => h.work(),
      persist,
      askUser: (q, o) => h.askUser(q, o),
      getPipelineMode: () => h.pipelineMode(),
      onAfterWrite: (work, change) => h.afterWrite(work, { episodeIds: change.episodeIds, assets: change.assets.length > 0 }),
    }),
  );
  const cfg = svc.config();
  tools.push(
    ...(createSkillTools({
      loadSkillRoots: () => svc.skillRoots(cfg.systemSkillsEnabled),
      getEnabledSystemSkills: () => svc.config().enabledSystemSkills,
      getContextEpoch: () => h.skillEpoch(),
    }) as unknown as AgentTool[]),
  );
  const memory = svc.memory();
  if (memory) tools.push(saveMemoryTool(memory));
  try {
    tools.push(...(await svc.mcpTools()));
  } catch {
    // MCP servers that cannot start leave the agent without their tools
  }

  const extras: AgentTool[] = [];
  if (h.profile.id === 'general') {
    extras.push(
      ...createProjectOpeningTools({
        listWorks: () => svc.works().map((w) => ({ id: w.id, name: w.name, shots: w.shots, assets: w.assets, external: w.external === true, draft: w.draft === true })),
        openWork: (name) => h.openWorkAsCwd(name),
      }),
    );
    extras.push(
      createOpenFolderTool({
        setFolderCwd: (p) => h.setFolderCwd(p),
        trustedRoots: async () => {
          const roots: string[] = [];
          for (const w of svc.works()) roots.push(await svc.workRoot(w, false).catch(() => ''));
          return roots.filter(Boolean);
        },
        homeDir: () => homeFolder(),
        approveFolder: (p) => h.approveFolder(p),
      }),
    );
  }
  const subagentTools = h.subagents && (h.profile.id === 'general' || h.ecomProduction) ? createSubagentTools(h.subagents, () => h.subagentContext()) : [];
  if (h.profile.id === 'general') extras.push(...subagentTools);
  // One tool per name: the first family that offers a name keeps it.
  const unique = tools.filter((t, i) => tools.findIndex((o) => o.name === t.name) === i);
  const filtered = filterToolsForProfile(h.profile, unique, extras);
  if (h.ecomProduction) for (const t of subagentTools) if (!filtered.some((f) => f.name === t.name)) filtered.push(t);
  return filtered;
}
