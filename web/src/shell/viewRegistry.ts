// Views the shell shows but a higher folder owns, registered by their owner.
import { type Component, shallowRef } from 'vue';

/** The project plan dialog, registered by its owner; the shell opens nothing until then. */
export const planModal = shallowRef<Component | null>(null);
