// The confirmation an automatic quick-start card asks before it starts the open work's pipeline.
import { planAssetSource, planOf, type PlanHolder } from '@/records/workPlan';
import { ownedAssetsConfirmText } from '@/agent/stageDriver/kickoff';
import { workLine } from '@/agent/stageDriver/record';
import type { QuickStart } from './quickStarts';

/** A work whose assets are the user's own (not e-commerce) gets the text that says only missing cards are added. */
export function autoConfirmText(card: Pick<QuickStart, 'confirmation'>, work: (PlanHolder & { productType?: unknown }) | null): string {
  if (!work) return card.confirmation ?? '';
  const line = workLine(work);
  return line !== 'ecom' && planAssetSource(planOf(work)) === 'user_owned' ? ownedAssetsConfirmText(line) : (card.confirmation ?? '');
}
