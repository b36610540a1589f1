// Documents rendered from a work carry this marker and are never read back.

export const AUTO_DERIVED_MARK =
  '<!-- AUTO-DERIVED-FROM-PROJECT 本文件由创作区分区数据自动生成，请勿手改；如需修改请在软件内编辑分镜/资产，保存后本文件会自动更新 -->';

/** True when the first 200 characters carry the derived-document marker. */
export function isAutoDerivedText(text: string): boolean {
  return typeof text === 'string' && text.slice(0, 200).includes('AUTO-DERIVED-FROM-PROJECT');
}
