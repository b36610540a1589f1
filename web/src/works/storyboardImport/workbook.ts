// Workbook rows from a module worker; where no worker can start (tests,
// a browser without module workers) the same reader runs in the page.
import { readWorkbookRows, type WorkbookAnswer } from './workbookRows';

const workerOff = typeof Worker === 'undefined';

export function readWorkbook(bytes: Uint8Array): Promise<WorkbookAnswer> {
  if (workerOff) return Promise.resolve(readWorkbookRows(bytes));
  return new Promise((resolve) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL('./workbookWorker.ts', import.meta.url), { type: 'module' });
    } catch {
      resolve(readWorkbookRows(bytes));
      return;
    }
    worker.onmessage = (event: MessageEvent<WorkbookAnswer>) => {
      worker.terminate();
      resolve(event.data);
    };
    worker.onerror = () => {
      worker.terminate();
      resolve({ ok: false, error: 'unreadable' });
    };
    worker.postMessage(bytes);
  });
}
