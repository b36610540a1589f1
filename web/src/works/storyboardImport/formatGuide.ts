// The format guide the import dialog copies for the user, the files it reads
// and reading one the user picked or dropped.
import { invoke } from '@/host';

const GUIDE_HEAD = [
  '【Tovessa · 分镜导入标准格式】',
  '每个分镜用「分镜N」单独起头；只写时长、分镜图提示词、视频提示词。',
  '提示词正文可以多行；不要一行一个分镜，也不要把长提示词塞进表格单元格。',
  '支持 Excel/CSV/TSV/Markdown/纯文本。',
];
const GUIDE_TAIL = [
  '不要加：场景地点、出场角色、场景/道具、台词/声音、景别、运镜等字段；场景和人物写在视频提示词正文里。',
  '视频提示词是整段正文：里面的「台词」「镜头」「结尾」小标题保留在正文，不会被拆成独立字段。',
];

/** The guide's instruction lines: pasted back with the examples, they are no shot content. */
export const GUIDE_NOTES: ReadonlySet<string> = new Set([...GUIDE_HEAD, ...GUIDE_TAIL]);

export const FORMAT_GUIDE = [
  ...GUIDE_HEAD,
  '',
  '分镜1',
  '时长：5秒',
  '分镜图提示词：',
  '清晨的旧码头，薄雾贴着水面，少女提着竹篮站在栈桥尽头，远处渔船剪影。',
  '视频提示词：',
  '镜头从水面缓缓推向少女，她转身望向岸边，衣角被风掀起。',
  '台词：阿婆，船回来了。',
  '',
  '分镜2',
  '时长：4秒',
  '分镜图提示词：',
  '码头石阶近景，一只湿漉漉的橘猫叼着小鱼跳上台阶。',
  '视频提示词：',
  '橘猫跃上台阶停住，回头看向镜头，尾巴轻摆。',
  '',
  ...GUIDE_TAIL,
].join('\n');

export const FILE_EXTENSIONS = ['xlsx', 'xls', 'csv', 'tsv', 'txt', 'md', 'markdown'];
export const FILE_TIP = '支持 .xlsx / .xls / .csv / .tsv / .txt / .md；Excel 多 sheet 各成一集';

/** Folder and name of a path, split at the last "/" or "\" (a bare name lives in "."). */
export function splitPath(path: string): { folder: string; name: string } {
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (at < 0) return { folder: '.', name: path };
  return { folder: path.slice(0, at) || '/', name: path.slice(at + 1) };
}

/** The bytes of a file the user picked or dropped. */
export async function readImportFile(folder: string, name: string): Promise<Uint8Array> {
  return new Uint8Array(await invoke('fs_read_bytes_raw', { root: folder, rel: name }));
}
