// Collecting evolve material from a work's output files: the files listed
// with a brief, those that look like scripts, storyboards, assets or outlines
// preselected, and each chosen non-empty file added as material (duplicates
// counted, not added).
import { DuplicateFeedError, addFeed } from '@/skills/experience';
import { readOutputFiles } from '@/works/outputsFiles';
import { outputBriefOf } from '@/works/parse';

export const HARVEST_LIMIT = 60;
const PRESELECT = /剧本|分镜|资产|大纲|story|script|asset/i;

export interface HarvestFile {
  rel: string;
  name: string;
  brief: string;
  text: string;
  checked: boolean;
}

export async function listHarvestFiles(root: string, limit = HARVEST_LIMIT): Promise<HarvestFile[]> {
  const files = await readOutputFiles(root);
  return files.slice(0, limit).map((f) => ({
    rel: f.rel,
    name: f.rel.split('/').pop() ?? f.rel,
    brief: outputBriefOf(f.text),
    text: f.text,
    checked: PRESELECT.test(f.rel),
  }));
}

/** Adds the checked non-empty files; answers how many were added and how many were duplicates. */
export async function harvestFiles(work: string, files: readonly HarvestFile[]): Promise<{ added: number; skipped: number }> {
  let added = 0;
  let skipped = 0;
  for (const f of files) {
    if (!f.checked || !f.text.trim()) continue;
    try {
      await addFeed(`${work} · ${f.name}`, work, f.text);
      added++;
    } catch (error) {
      if (error instanceof DuplicateFeedError) skipped++;
      else throw error;
    }
  }
  return { added, skipped };
}

export const harvestDoneText = (work: string, added: number, skipped: number): string =>
  `已从「${work}」采集 ${added} 份养料` + (skipped ? `（跳过 ${skipped} 份重复）` : '');
