// The working folders of the general agent line, kept in local storage:
// the current folder and the list of folders the user has used. One store
// per page holds them for the chat loop and the views.
import { defineStore } from 'pinia';
import { ref } from 'vue';
import { isDesktopHost } from '@/host';
import { healArchivedAbsPath } from '@/shell/workPaths';

export const CWD_KEY = 'pv.agentCwd';
export const PROJECTS_KEY = 'pv.agentProjects';

export interface AgentProject {
  path: string;
  name: string;
  pinned: boolean;
}

/** The last path segment, trailing separators ignored. */
export function folderName(path: string): string {
  const parts = path.replace(/[\\/]+$/, '').split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

function readList(): AgentProject[] {
  try {
    const v = JSON.parse(localStorage.getItem(PROJECTS_KEY) ?? '[]');
    if (!Array.isArray(v)) return [];
    return v
      .filter((e) => e && typeof e.path === 'string' && e.path && typeof e.name === 'string' && e.name)
      .map((e) => ({ path: e.path, name: e.name, pinned: e.pinned === true }));
  } catch {
    return [];
  }
}

function readCwd(): string {
  try {
    return localStorage.getItem(CWD_KEY) ?? '';
  } catch {
    return '';
  }
}

function store(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // storage unavailable: the folders live for this page only
  }
}

/** The reactive working folders and their operations. */
export function useWorkingFolders(heal: (path: string) => Promise<string> = async (p) => p) {
  const agentCwd = ref(readCwd());
  const agentProjects = ref<AgentProject[]>(readList());
  const agentCwdName = ref(agentCwd.value ? (agentProjects.value.find((p) => p.path === agentCwd.value)?.name ?? folderName(agentCwd.value)) : '');

  const saveList = () => store(PROJECTS_KEY, JSON.stringify(agentProjects.value));
  const saveCwd = () => store(CWD_KEY, agentCwd.value || null);

  function setAgentCwd(path: string, name?: string): void {
    const p = path.trim();
    if (!p) return;
    const given = name?.trim();
    agentCwd.value = p;
    const existing = agentProjects.value.find((e) => e.path === p);
    if (existing) {
      if (given) existing.name = given;
    } else agentProjects.value.unshift({ path: p, name: given || folderName(p), pinned: false });
    agentCwdName.value = given || existing?.name || folderName(p);
    saveCwd();
    saveList();
  }

  function clearAgentCwd(): void {
    agentCwd.value = '';
    agentCwdName.value = '';
    saveCwd();
  }

  function removeAgentProject(path: string): void {
    agentProjects.value = agentProjects.value.filter((e) => e.path !== path);
    if (agentCwd.value === path) clearAgentCwd();
    saveList();
  }

  function togglePinAgentProject(path: string): void {
    const e = agentProjects.value.find((x) => x.path === path);
    if (!e) return;
    e.pinned = !e.pinned;
    saveList();
  }

  function renameAgentProject(path: string, name: string): void {
    const n = name.trim();
    const e = agentProjects.value.find((x) => x.path === path);
    if (!e || !n) return;
    e.name = n;
    if (agentCwd.value === path) agentCwdName.value = n;
    saveList();
  }

  function relinkAgentProject(oldPath: string, newPath: string, name?: string): void {
    const e = agentProjects.value.find((x) => x.path === oldPath);
    const p = newPath.trim();
    if (!e || !p) return;
    e.path = p;
    if (name?.trim()) e.name = name.trim();
    saveList();
    if (agentCwd.value === oldPath) setAgentCwd(p, e.name);
  }

  async function healAgentPaths(): Promise<void> {
    let changed = false;
    for (const e of agentProjects.value) {
      const healed = await heal(e.path);
      if (healed && healed !== e.path) {
        e.path = healed;
        changed = true;
      }
    }
    if (agentCwd.value) {
      const healed = await heal(agentCwd.value);
      if (healed && healed !== agentCwd.value) {
        agentCwd.value = healed;
        saveCwd();
      }
    }
    if (changed) saveList();
  }

  return { agentCwd, agentCwdName, agentProjects, setAgentCwd, clearAgentCwd, removeAgentProject, togglePinAgentProject, renameAgentProject, relinkAgentProject, healAgentPaths };
}

/** The page's working folders; paths of a moved archive are healed on the desktop only. */
export const useWorkingFoldersStore = defineStore('workingFolders', () => {
  const folders = useWorkingFolders((p) => healArchivedAbsPath(p));
  const healAgentPaths = (): Promise<void> => (isDesktopHost() ? folders.healAgentPaths() : Promise.resolve());
  return { ...folders, healAgentPaths };
});
