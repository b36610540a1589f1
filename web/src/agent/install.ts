// Connects the text-model layer to the page code that asks for one-shot
// completions through seams of its own.
import { setCompleteText } from '@/works/parse/recovery';
import { completeText } from './text/oneShot';

export function installAgentSeams(): void {
  setCompleteText(({ system, prompt, signal }) => completeText({ system, user: prompt, signal }));
}
