// Connects the text-model layer to the page code that asks for one-shot
// completions through seams of its own.
import { setCompleteText } from '@/works/parse/recovery';
import { NO_TEXT_MODEL_TEXT, setExperienceEnvironment } from '@/skills/experience/environment';
import { completeText } from '@/textModels/oneShot';
import { getTextProvider } from '@/textModels/provider';
import { readTextCompletionBody } from '@/textModels/sse';

export function installAgentSeams(): void {
  setCompleteText(({ system, prompt, signal }) => completeText({ system, user: prompt, signal }));
  // Distillation reads the active text model, or the one the user picked for it.
  setExperienceEnvironment({
    resolveTextProvider: async (choice) => {
      const provider = await getTextProvider(choice || null);
      if (!provider.model) throw new Error(NO_TEXT_MODEL_TEXT);
      return provider;
    },
    readCompletionBody: (response) => readTextCompletionBody(response),
  });
}
