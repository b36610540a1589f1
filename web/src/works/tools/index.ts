// The agent's project tools over one context: status, import, navigation,
// structured writes, audits and deletions of the session's work.
import type { AgentTool } from '@/pipeline/toolContract';
import { createAssetWriteTools } from './assetWrites';
import { createAuditNavTools, type NavigationContext } from './auditsNav';
import { createBulkWriteTools } from './bulkWrites';
import type { ProjectToolContext } from './context';
import { createDeletionTools } from './deletions';
import { createNarrationTools } from './narration';
import { createShotWriteTools } from './shotWrites';
import { createSourcePlanningTools, type SourceToolContext } from './sourcePlanning';
import { createStatusImportTools } from './statusImport';

export type FullProjectToolContext = ProjectToolContext &
  Partial<NavigationContext> &
  Pick<SourceToolContext, 'getSourceDocument' | 'onAfterStoryPlan'> & { log?(text: string): void };

export function createProjectTools(ctx: FullProjectToolContext): AgentTool[] {
  return [
    ...createStatusImportTools(ctx),
    ...createAuditNavTools(ctx),
    ...createSourcePlanningTools(ctx),
    ...createAssetWriteTools(ctx),
    ...createShotWriteTools(ctx),
    ...createBulkWriteTools(ctx),
    ...createDeletionTools(ctx),
    ...createNarrationTools(ctx),
  ];
}

export { storeProjectToolContext } from './storeContext';
export type { BundleContract, ProjectToolContext } from './context';
export { DEFAULT_BUNDLE_CONTRACT, parseBundle, segmentScript } from './bulkWrites';
export { auditAssetIssues, nameIdentity } from './assetWrites';
export { createOpenFolderTool, type FolderToolContext } from './openFolder';
