// The user's skills folder as the skill manager changes it: which names the
// built-in skills keep, importing a skill folder or file, deleting a skill and
// opening the folder in the file manager.
import { invoke } from '@/host';

/** The names among `names` that a built-in skill keeps (the user cannot delete those). */
export async function reservedSkillNames(names: readonly string[]): Promise<Set<string>> {
  const answers = await Promise.all(names.map((name) => invoke('is_reserved_skill_name', { name })));
  return new Set(names.filter((_, i) => answers[i] === true));
}

/** The name the skill at `src` imports as, and whether it replaces a skill of that name. */
export const previewSkillImport = (src: string) => invoke('preview_skill_import', { src });

/** Copies the skill at `src` into the skills folder; answers its name. */
export const copySkillIn = (src: string, replaceExisting: boolean) => invoke('import_skill_path', { src, replaceExisting });

export const deleteUserSkill = (skillsDir: string, name: string) => invoke('fs_delete', { root: skillsDir, rel: name });

export const openSkillsFolder = (skillsDir: string) => invoke('jy_open_dir', { dir: skillsDir });
