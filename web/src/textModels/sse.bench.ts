// Reading a streamed answer (asserts nothing); goal:
//   - readTextCompletionBody parses a 2 MB event stream in under 50 ms.
//   npx vitest bench --run src/textModels/sse.bench.ts
// @vitest-environment node
import { bench, describe } from 'vitest';
import { readTextCompletionBody } from './sse';

const encoder = new TextEncoder();
const events: string[] = [];
let size = 0;
for (let i = 0; size < 2_000_000; i++) {
  const piece = i % 3 === 0 ? '分镜第' + i + '条：' : 'shot text ' + i + ' ';
  const line = `data: ${JSON.stringify({ id: 'c', object: 'chat.completion.chunk', choices: [{ index: 0, delta: { content: piece }, finish_reason: null }] })}\n\n`;
  events.push(line);
  size += line.length;
}
events.push(`data: ${JSON.stringify({ choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] })}\n\ndata: [DONE]\n\n`);
// Network-sized chunks that cut events anywhere.
const whole = encoder.encode(events.join(''));
const chunks: Uint8Array[] = [];
for (let i = 0; i < whole.length; i += 16_384) chunks.push(whole.subarray(i, i + 16_384));

function response(): Response {
  let i = 0;
  return new Response(
    new ReadableStream<Uint8Array>({
      pull(controller) {
        if (i < chunks.length) controller.enqueue(chunks[i++]!);
        else controller.close();
      },
    }),
  );
}

describe('stream reading', () => {
  bench(`readTextCompletionBody, ${(whole.length / 1e6).toFixed(1)} MB event stream [goal < 50 ms]`, async () => {
    let deltas = 0;
    await readTextCompletionBody(response(), () => void deltas++);
  });
});
