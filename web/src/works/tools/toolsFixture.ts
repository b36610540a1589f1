// Test helpers for the project tools: a work in the real store on the real
// host, filled with episodes and shots, and a way to call a tool by name.
import path from 'node:path';
import { readFileSync } from 'node:fs';
import type { AgentTool } from '@/pipeline/toolContract';
import { emptyShot, type ProjectRecord } from '@/records/projectRecord';
import { useProjectsStore } from '../projectsStore';
import type { ProductType } from '@/shell/productLines';
import type { useWorksHost } from '../worksFixture';
import { planOf, setPlanOf } from '@/records/workPlan';

export async function openWork(
  w: ReturnType<typeof useWorksHost>,
  options: { name?: string; line?: ProductType; episodes?: number[]; plan?: Record<string, unknown> } = {},
) {
  const store = useProjectsStore();
  const name = options.name ?? '作品';
  const line = options.line ?? 'palvo';
  await store.create(name, false, line);
  const record = store.current!;
  if (options.plan) setPlanOf(record, { ...(planOf(record) ?? {}), ...options.plan });
  record.episodes = (options.episodes ?? []).map((count, i) => ({ id: `ep${i + 1}`, index: i + 1, title: `第${i + 1}集`, status: 'draft', updatedAt: 0 }));
  record.currentEpisodeId = record.episodes[0]?.id;
  (options.episodes ?? []).forEach((count, e) => {
    for (let n = 1; n <= count; n++) {
      const shot = emptyShot(record.shots.length + 1);
      Object.assign(shot, { id: `s${e + 1}-${n}`, episodeId: `ep${e + 1}`, epIndex: n, content: `旧画面${e + 1}-${n}`, gridPrompt: `旧图${n}` });
      record.shots.push(shot);
    }
  });
  if (!(await store.persistProject(record, { allowStructuralLoss: true }))) throw new Error(`fixture save refused: ${store.getLastPersistError(record.id)}`);
  const file = path.join(w.workDir(record.name, line), 'project.json');
  return { store, record, file, disk: () => readFileSync(file) };
}

/** A JSON copy of the record (what the views would show). */
export const plain = (record: ProjectRecord | null | undefined): unknown => JSON.parse(JSON.stringify(record ?? null));

export function runner(tools: AgentTool[]) {
  return async (name: string, params: Record<string, unknown>) => {
    const tool = tools.find((t) => t.name === name);
    if (!tool) throw new Error(`no tool ${name}`);
    const result = await tool.execute('call', params);
    const text = result.content.map((c) => ('text' in c ? c.text : '')).join('');
    return { text, details: result.details as Record<string, unknown> };
  };
}

/** A video prompt in the six-section form. */
export const GOOD_PROMPT = [
  'subject_definitions:',
  '<Subject 1> 林夏，黑衣短发',
  '<Picture 1> 雨夜码头',
  'summary: 林夏在码头甩开追兵',
  'retention_analysis: 开场即追逐',
  'detailed_description:',
  '[Shot 1] <Subject 1> 冲过 <Picture 1>',
  '[Shot 2] At 00:02.500 <Subject 1> 回头 <d>别跟来</d>',
  '[Shot 3] At 00:05.000 <Subject 1> 跃上船舷',
  'overall_soundscape: 雨声与脚步',
  'non_diegetic_music: 低沉鼓点',
].join('\n');
