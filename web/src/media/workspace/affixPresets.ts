// The prompt prefix/suffix editor's data: the configured prefix and suffix of
// image or video prompts, and the named presets per kind and position. Every
// write goes through the config store and rolls back when the save fails.
import type { AppConfig, PromptAffixPreset } from '@/shell/appConfig';
import { useConfigStore } from '@/shell/configStore';
import { errorText } from '@/host';

export type AffixKind = 'image' | 'video';
export type AffixPosition = 'prefix' | 'suffix';

const FIELDS: Record<AffixKind, { prefix: 'imagePromptPrefix' | 'videoPromptPrefix'; suffix: 'imagePromptSuffix' | 'videoPromptSuffix' }> = {
  image: { prefix: 'imagePromptPrefix', suffix: 'imagePromptSuffix' },
  video: { prefix: 'videoPromptPrefix', suffix: 'videoPromptSuffix' },
};

export const kindWord = (kind: AffixKind): string => (kind === 'image' ? '图片' : '视频');
export const positionWord = (position: AffixPosition): string => (position === 'prefix' ? '前缀' : '后缀');

/** "prompt-affix-{kind}-{position}-{t}-{r}": t the time in base 36, r six random base-36 characters. */
export function presetId(kind: AffixKind, position: AffixPosition, now = Date.now(), random = Math.random): string {
  let r = '';
  for (let i = 0; i < 6; i++) r += Math.floor(random() * 36).toString(36);
  return `prompt-affix-${kind}-${position}-${now.toString(36)}-${r}`;
}

/** The refusal for a preset draft, or null when it may be saved. */
export function presetRefusal(list: readonly PromptAffixPreset[], draft: Pick<PromptAffixPreset, 'id' | 'name' | 'content' | 'kind' | 'position'>): string | null {
  const name = draft.name.trim();
  if (!name) return '请填写预设名称';
  if (!draft.content.trim()) return '请填写预设内容';
  const clash = list.some((p) => p.id !== draft.id && p.kind === draft.kind && p.position === draft.position && p.name.trim().toLowerCase() === name.toLowerCase());
  return clash ? '这个位置已有同名预设' : null;
}

export function presetsOf(cfg: AppConfig, kind: AffixKind, position: AffixPosition): PromptAffixPreset[] {
  return cfg.promptAffixPresets.filter((p) => p.kind === kind && p.position === position);
}

export function affixOf(cfg: AppConfig, kind: AffixKind): { prefix: string; suffix: string } {
  return { prefix: cfg[FIELDS[kind].prefix], suffix: cfg[FIELDS[kind].suffix] };
}

/** The config store's affix actions; each answers the toast text and whether it worked. */
export function useAffixStore() {
  const config = useConfigStore();

  /** Stores the trimmed texts; on failure the old values return and the record is kept locally. */
  async function saveAffix(kind: AffixKind, prefix: string, suffix: string): Promise<{ ok: boolean; text: string }> {
    const f = FIELDS[kind];
    const before = affixOf(config.cfg, kind);
    config.apply({ [f.prefix]: prefix.trim(), [f.suffix]: suffix.trim() });
    try {
      await config.save();
      return { ok: true, text: `${kindWord(kind)}提示词前后缀已保存` };
    } catch (e) {
      config.apply({ [f.prefix]: before.prefix, [f.suffix]: before.suffix });
      config.saveLocal();
      return { ok: false, text: `保存失败：${errorText(e)}` };
    }
  }

  async function writePresets(next: PromptAffixPreset[], okText: string, failPrefix: string): Promise<{ ok: boolean; text: string }> {
    const before = config.cfg.promptAffixPresets;
    config.apply({ promptAffixPresets: next });
    try {
      await config.save();
      return { ok: true, text: okText };
    } catch (e) {
      config.apply({ promptAffixPresets: before });
      return { ok: false, text: `${failPrefix}${errorText(e)}` };
    }
  }

  /** Adds (empty id) or replaces a preset after the checks. */
  function savePreset(draft: PromptAffixPreset): Promise<{ ok: boolean; text: string }> {
    const list = config.cfg.promptAffixPresets;
    const refusal = presetRefusal(list, draft);
    if (refusal) return Promise.resolve({ ok: false, text: refusal });
    const preset = { ...draft, name: draft.name.trim(), id: draft.id || presetId(draft.kind, draft.position) };
    const next = list.some((p) => p.id === preset.id) ? list.map((p) => (p.id === preset.id ? preset : p)) : [...list, preset];
    return writePresets(next, '预设已保存', '保存预设失败：');
  }

  function deletePreset(id: string): Promise<{ ok: boolean; text: string }> {
    return writePresets(
      config.cfg.promptAffixPresets.filter((p) => p.id !== id),
      '预设已删除',
      '删除预设失败：',
    );
  }

  return { saveAffix, savePreset, deletePreset };
}
