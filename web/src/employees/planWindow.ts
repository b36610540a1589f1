// The registry under the names the planning window and the agent use.
import { SkillRepository } from '@/skills/repository';
import { listSkillRoots } from '@/skills/providers';
import { defaultComicPageEmployee } from '@/pipeline/gates';
import { EmployeeCatalog, type EmployeeRef, type RegisteredEmployee } from './registry';
import { deletedCustomRefs } from './custom';

/** Scans the registry over a freshly built repository. */
export async function loadEmployees(
  systemSkillsEnabled = false,
  enabledSystemSkills?: readonly string[],
): Promise<{ employees: readonly RegisteredEmployee[] }> {
  const roots = await listSkillRoots(systemSkillsEnabled);
  const repo = new SkillRepository(roots, systemSkillsEnabled ? enabledSystemSkills : undefined);
  const scan = await new EmployeeCatalog(repo).refresh();
  return { employees: scan.employees };
}


/** Which of the two references names a custom employee no longer registered. */
export function staleEmployeeRefs(
  draft: EmployeeRef | null | undefined,
  live: EmployeeRef | null | undefined,
  registeredIds: readonly string[],
): { draft: boolean; live: boolean } {
  return deletedCustomRefs(draft, live, registeredIds);
}

/** The page employee of a comic plan without a chosen employee. */
export function defaultComicEmployeeId(comicPack?: string | null): string {
  return defaultComicPageEmployee(comicPack);
}
