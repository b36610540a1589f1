// The general line's own tools: listing works and opening one as the
// working folder.
import { Type } from 'typebox';
import type { AgentTool } from '@/pipeline/toolContract';
import { recoverableResult, requireDesktop, toolText } from '@/pipeline/failures';

export interface WorkListing {
  id: string;
  name: string;
  shots: number;
  assets: number;
  external: boolean;
  draft: boolean;
}

export interface ProjectOpeningContext {
  listWorks(): Promise<WorkListing[]> | WorkListing[];
  /** The folder of a work by name (opened and made the working folder). */
  openWork(name: string): Promise<{ root: string; name: string } | null>;
}

export function createProjectOpeningTools(ctx: ProjectOpeningContext): AgentTool[] {
  const listProjects: AgentTool = {
    name: 'list_projects',
    label: '列出项目',
    description: '列出可作为工作目录打开的作品（不含草稿）。',
    parameters: Type.Object({}),
    async execute() {
      const works = (await ctx.listWorks()).filter((w) => !w.draft).map(({ id, name, shots, assets, external }) => ({ id, name, shots, assets, external }));
      return toolText(works.length ? JSON.stringify(works) : '还没有可打开的作品。', { works });
    },
  };
  const openProject: AgentTool = {
    name: 'open_project',
    label: '打开项目',
    description: '按作品名打开一个作品，把它的目录设为当前工作目录。',
    parameters: Type.Object({ name: Type.String() }),
    async execute(_id, params) {
      requireDesktop();
      const name = typeof params.name === 'string' ? params.name.trim() : '';
      const works = await ctx.listWorks();
      const work = works.find((w) => w.name === name && !w.draft);
      if (!work) return recoverableResult(`没有找到作品「${name}」。先用 list_projects 查看可打开的作品名。`, 'resource_missing', 'project_not_found', '用 list_projects 核对作品名');
      const opened = await ctx.openWork(work.name);
      if (!opened) return recoverableResult(`作品「${name}」暂时无法打开。`, 'resource_missing', 'project_not_found', '用 list_projects 核对作品名');
      return toolText(`已打开作品「${opened.name}」，工作目录：${opened.root}`, opened);
    },
  };
  return [listProjects, openProject];
}
