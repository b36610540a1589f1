// Parses a workbook off the page's thread, so a large or hostile file
// cannot freeze the window.
import { readWorkbookRows } from './workbookRows';

self.onmessage = (event: MessageEvent<Uint8Array>) => {
  (self as unknown as Worker).postMessage(readWorkbookRows(event.data));
};
