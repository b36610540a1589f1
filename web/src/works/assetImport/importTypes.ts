// Records, limits and reason texts of the asset import: table rows, scanned
// images, plan items and the result of each executed item.

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp'] as const;
export const MAX_SCAN_DEPTH = 32;
export const MAX_SCAN_IMAGES = 5000;
export const MAX_IMAGE_BYTES = 52_428_800;
export const MAX_TABLE_BYTES = 5_242_880;
export const MAX_TABLE_ROWS = 10_000;

export type AssetKind = 'character' | 'scene' | 'prop';
export type Importance = 'lead' | 'major' | 'minor';

export type RowError = 'malformed_row' | 'empty_name' | 'invalid_type' | 'table_name_conflict';
export type TableFailure =
  | 'duplicate_field_header'
  | 'missing_name_column'
  | 'table_limit_exceeded'
  | 'ambiguous_delimiter'
  | 'invalid_text_encoding'
  | 'invalid_workbook';
export type TableFormat = 'markdown' | 'csv' | 'tsv' | 'text';

export interface TableRow {
  name: string;
  type: AssetKind | '';
  role: string;
  imagePrompt?: string;
  voiceProfile?: string;
  importance?: Importance;
  importanceUnrecognized: boolean;
  error?: RowError;
}

export type TableParse = { ok: true; format: TableFormat; rows: TableRow[] } | { ok: false; reason: TableFailure };

export interface ScannedImage {
  /** Relative to the chosen folder, "/"-separated. */
  path: string;
  ext: string;
  size: number;
  /** File name without its image extension, trimmed, NFC. */
  baseName: string;
}

export interface RejectedFile {
  path: string;
  size: number;
  reason: 'invalid_file_size' | 'link_skipped';
}

export interface FolderScan {
  images: ScannedImage[];
  rejected: RejectedFile[];
  limited: boolean;
  /** Set when the chosen folder itself could not be listed. */
  error?: string;
}

export type PlanKind =
  | 'create_with_image'
  | 'create_without_image'
  | 'attach_existing'
  | 'fill_existing'
  | 'overwrite_existing'
  | 'skip_existing'
  | 'conflict'
  | 'invalid'
  | 'unmatched_image';

export interface PlanItem {
  kind: PlanKind;
  name: string;
  /** Main image path and extension; empty without an image. */
  sourcePath: string;
  sourceExt: string;
  existingIds: string[];
  type: string;
  role: string;
  imagePrompt: string;
  voiceProfile: string;
  importance?: string;
  reason: string;
  fillPrompt: boolean;
  fillVoice: boolean;
  overwritePrompt: boolean;
  overwriteVoice: boolean;
  /** Older images of the same card, oldest first. */
  history: string[];
}

export type ResultStatus = 'success' | 'failed' | 'skipped' | 'unrun';

export interface ItemResult {
  name: string;
  kind: PlanKind;
  status: ResultStatus;
  reason: string;
  assetId?: string;
  /** A stored image that could not be deleted after a failure. */
  orphanKey?: string;
}

/** The texts shown for reason keys; a key without a text is shown as it is. */
export const REASON_TEXTS: Readonly<Record<string, string>> = {
  ok: '',
  empty_name: '名字为空',
  malformed_row: '行列数不一致',
  invalid_type: '非法类型',
  table_name_conflict: '表格内重名',
  image_name_conflict: '同名图片不唯一',
  unrecognized_type: '目录类型未识别',
  ambiguous_type: '目录类型歧义',
  existing_name_conflict: '项目内同名多张卡',
  skip_existing: '已有图，跳过',
  增补图片: '增补图片到历史',
  填空文案: '填入空的提示词/音色',
  将覆盖文案: '已有文案，需点覆盖',
  unmatched_image: '未使用图片',
  invalid_file_size: '空文件或超过 50 MiB',
  link_skipped: '链接已跳过',
  scan_limit_reached: '扫描达到上限',
  invalid_text_encoding: '这个文件读不出来，请改用 Excel 或 CSV',
  invalid_workbook: '这个表格打不开，请另存为 .xlsx 或 CSV',
  table_limit_exceeded: '表格太大了',
  missing_name_column: '表格里找不到名字列',
  ambiguous_delimiter: '逗号与制表符数量相同',
  duplicate_field_header: '表头字段重复',
  未识别重要程度: '未识别重要程度',
  read_failed: '读取图片失败',
  blob_write_failed: '写入图片失败',
  persist_failed: '项目保存失败',
  orphan_blob: '保存失败且残留图片',
  未执行: '未执行',
};

export function reasonText(key: string): string {
  return key in REASON_TEXTS ? REASON_TEXTS[key]! : key;
}

/** Kinds that the confirm button carries out. */
export const IMPORTABLE_KINDS: ReadonlySet<PlanKind> = new Set(['create_with_image', 'create_without_image', 'attach_existing', 'fill_existing']);
