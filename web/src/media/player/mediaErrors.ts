// A <video> element's load error in words.
const CODES: Record<number, string> = {
  1: '视频加载被中止',
  2: '视频加载网络错误',
  3: '视频解码失败（可能缺少编解码器或文件损坏）',
  4: '视频格式不支持或文件路径无法访问',
};

export function mediaErrorText(error: { code?: number; message?: string } | null): string {
  if (!error) return '视频加载失败';
  return CODES[error.code ?? 0] ?? (error.message || '未知视频错误');
}
