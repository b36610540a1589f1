// Clipboard text for the page. Inside the host, JavaScript clipboard access is
// kept off (third-party site code runs in this page), so text goes through
// the framework's clipboard plug-in; a plain browser uses its own clipboard.
import { isDesktopHost, readClipboardText as hostReadClipboardText, writeClipboardText } from '@/host';
import { notify } from '@/shell/toasts';

async function writeText(text: string): Promise<boolean> {
  try {
    if (isDesktopHost()) await writeClipboardText(text);
    else await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

function copyThroughTextArea(text: string): boolean {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  Object.assign(area.style, { position: 'fixed', left: '-9999px', top: '0', opacity: '0' });
  document.body.appendChild(area);
  try {
    area.select();
    return document.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

/** Puts the text on the clipboard without a notice; false when no road took it. */
export async function writeClipboard(text: string): Promise<boolean> {
  return (await writeText(text)) || copyThroughTextArea(text);
}

/** Puts the text on the clipboard; notices say how it went. */
export async function copyText(value: unknown, announce = true): Promise<boolean> {
  const text = value === undefined || value === null ? '' : String(value);
  if (text.trim() === '') {
    notify('没有可复制的内容', 'err');
    return false;
  }
  const ok = await writeClipboard(text);
  if (ok && announce) notify('已复制到剪贴板', 'ok');
  if (!ok) notify('复制失败，请手动选择', 'err');
  return ok;
}

/** The clipboard's text; the empty text for an empty clipboard. Rejects when it cannot be read. */
export async function readClipboardText(): Promise<string> {
  const text = isDesktopHost() ? await hostReadClipboardText() : await navigator.clipboard.readText();
  return text ?? '';
}
