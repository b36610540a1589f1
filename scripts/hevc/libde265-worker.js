// The decoder worker: the library's WebAssembly build behind the page's
// request/answer protocol. Requests are answered one after another.
import createModule from './libde265.mjs';
import { de265Api } from '../libde265Api';
import { handleRequest } from '../workerLoop';

let api = null;
let chain = Promise.resolve();

self.onmessage = (e) => {
  chain = chain.then(async () => {
    try {
      api ??= de265Api(await createModule());
    } catch (err) {
      self.postMessage({ id: e.data.id, type: 'error', message: err instanceof Error ? err.message : String(err) });
      return;
    }
    const { answer, transfer } = handleRequest(api, e.data);
    self.postMessage(answer, transfer);
  });
};
