// save_memory: the model's way to remember or forget a note or a profile entry.
import { Type } from 'typebox';
import type { AgentTool } from '@/pipeline/toolContract';
import { recoverableResult, toolText } from '@/pipeline/failures';
import { findSecretText } from '@/shell/secretText';
import { MEMORY_LABELS, type MemoryCategory, type MemoryStore } from './store';

export const MEMORY_SECRET_TEXT = '记忆不能保存密钥、口令等敏感内容，已拒绝写入';

export function saveMemoryTool(store: MemoryStore): AgentTool {
  return {
    name: 'save_memory',
    label: '记忆',
    description:
      '把跨对话长期有效的信息记入个性化记忆：notes 记项目事实、流程与约定，profile 记用户的稳定偏好。mode=delete 删除包含 text 的条目。不要记录一次性任务指令，也不要记录任何密钥或口令。',
    parameters: Type.Object({
      text: Type.String({ description: '要记住（或要删除匹配）的内容' }),
      category: Type.Optional(Type.Union([Type.Literal('notes'), Type.Literal('profile')], { description: '默认 notes' })),
      mode: Type.Optional(Type.Union([Type.Literal('add'), Type.Literal('delete')], { description: '默认 add' })),
    }),
    async execute(_id, params) {
      const text = typeof params.text === 'string' ? params.text.trim() : '';
      if (!text) throw new Error('缺少 text 参数');
      const category: MemoryCategory = params.category === 'profile' ? 'profile' : 'notes';
      const mode = params.mode === 'delete' ? 'delete' : 'add';
      const label = MEMORY_LABELS[category];
      const details = { category, mode };
      const data = await store.load();
      if (!data.enabled) return toolText('个性化记忆已关闭，未记录', details);
      if (mode === 'delete') {
        const n = await store.removeMatching(category, text);
        return toolText(`已删除 ${n} 条匹配「${text}」的${label}`, details);
      }
      // Memory goes into every prompt and is stored in clear: secrets never enter it.
      if (findSecretText(text)) {
        return recoverableResult(MEMORY_SECRET_TEXT, 'validation_blocked', 'memory_secret_refused', '去掉密钥、口令等敏感内容后再记录', details);
      }
      await store.add(category, text, 'ai');
      return toolText(`已记住（${label}）：${text}`, details);
    },
  };
}
