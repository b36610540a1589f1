// Reading the files the plan dialog takes: texts by absolute path (picked or
// dropped), bytes of audio and images, and the stored source text of a work.
import { invoke } from '@/host';
import { splitPath } from '../../storyboardImport/formatGuide';
import { PRODUCT_FOLDER, productFileStem } from '@/records/products';
import { fileBaseName, fileExtension } from '@/shell/text/fileNames';
import { stripBom } from '@/shell/text/bom';


export const readAbsoluteText = (path: string): Promise<string> => invoke('fs_read_absolute_text', { path });

export async function readAbsoluteBytes(path: string): Promise<Uint8Array> {
  const { folder, name } = splitPath(path);
  return new Uint8Array(await invoke('fs_read_bytes_raw', { root: folder, rel: name }));
}

/** Reads texts in the given order (`files` pairs each text read with its file name); names the files that failed. */
export async function readTexts(paths: string[]): Promise<{ texts: string[]; files: { name: string; text: string }[]; failed: string[] }> {
  const files: { name: string; text: string }[] = [];
  const failed: string[] = [];
  for (const p of paths) {
    try {
      files.push({ name: fileBaseName(p), text: await readAbsoluteText(p) });
    } catch {
      failed.push(fileBaseName(p));
    }
  }
  return { texts: files.map((f) => f.text), files, failed };
}

/** The stored source of a work: 原文.md, else a file ending in _原文.md, else the first other text, by Chinese collation. */
export async function storedSourceText(workFolder: string): Promise<string> {
  const rel = 'outputs/02_编辑部/00_原文';
  try {
    if (!(await invoke('fs_exists', { root: workFolder, rel }))) return '';
    const list = await invoke('fs_list_dir', { root: workFolder, rel });
    const names = list.filter((e) => !e.is_dir && ['md', 'txt', 'markdown'].includes(fileExtension(e.name))).map((e) => e.name);
    names.sort(new Intl.Collator('zh').compare);
    const pick = names.find((n) => n === '原文.md') ?? names.find((n) => n.endsWith('_原文.md')) ?? names.find((n) => n !== '产品清单.md');
    return pick ? await invoke('fs_read_text', { root: workFolder, rel: `${rel}/${pick}` }) : '';
  } catch {
    return '';
  }
}

/**
 * The stored materials of a product (its file carries the work-name prefix of
 * work outputs, or none when written before); the placeholder of a product
 * without materials reads as none.
 */
export async function storedProductText(workFolder: string, id: string, name: string): Promise<string> {
  try {
    const rel = `outputs/${PRODUCT_FOLDER}`;
    const file = `${productFileStem(id, name)}.md`;
    const list = await invoke('fs_list_dir', { root: workFolder, rel });
    const names = list.filter((e) => !e.is_dir).map((e) => e.name);
    const pick = names.find((n) => n.endsWith(`_${file}`)) ?? names.find((n) => n === file);
    if (!pick) return '';
    const text = await invoke('fs_read_text', { root: workFolder, rel: `${rel}/${pick}` });
    const t = stripBom(text).trim();
    return t && t !== `（${name} 未附资料，只按产品名起 Brief）` ? t : '';
  } catch {
    return '';
  }
}
