// The thinking levels offered in the composer, with their labels and hints.
import type { ThinkingLevelOrOff } from '@/textModels/thinking';

export const THINKING_LABELS: Record<ThinkingLevelOrOff, { t: string; tip: string }> = {
  off: { t: '思考·关', tip: '不开启思考，响应最快' },
  minimal: { t: '思考·极简', tip: '极少思考，偏快' },
  low: { t: '思考·低', tip: '少量思考' },
  medium: { t: '思考·中', tip: '均衡，推理模型默认' },
  high: { t: '思考·高', tip: '更深入思考，较慢' },
  xhigh: { t: '思考·极高', tip: '最深思考，仅部分模型支持' },
  max: { t: '思考·最大', tip: '最大推理强度，仅明确支持的模型可用' },
  ultra: { t: '思考·最高', tip: '最高推理强度，仅明确支持的模型可用' },
};
