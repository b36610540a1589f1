// What the agent library takes from the model library at run time, without
// the model library's root module (which loads every provider and its Node
// dependencies). The page build maps the bare model-library import here.
// Every agent gets its stream function from the text layer, so the
// library's default stream is never used.
export { EventStream } from '../../node_modules/@mariozechner/pi-ai/dist/utils/event-stream.js';
export { validateToolArguments } from '../../node_modules/@mariozechner/pi-ai/dist/utils/validation.js';
export { parseStreamingJson } from '../../node_modules/@mariozechner/pi-ai/dist/utils/json-parse.js';

export function streamSimple(): never {
  throw new Error('agent stream function not set: agents are built by the agent factory');
}
