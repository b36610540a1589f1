// The style library dialog's rules: the initial choice, the texts of its
// details panel, and the style it applies.
import { type GenerationStyle, type StylePreset, disabledStyle, styleFromPreset } from '@/records/stylePresets';

export type LibraryMode = 'none' | 'preset' | 'custom';

type WorkStyle = Partial<GenerationStyle> | null | undefined;

export function initialMode(hasWork: boolean, style: WorkStyle, styleId?: string): LibraryMode {
  if (!hasWork) return styleId ? 'preset' : 'none';
  if (!style || style.styleId) return 'preset';
  if (typeof style.prompt === 'string' && style.prompt.trim() && !style.styleId) return 'custom';
  return style.enabled ? 'preset' : 'none';
}

export function statusText(mode: LibraryMode, preset?: StylePreset): string {
  if (mode === 'none') return '已清空';
  if (mode === 'custom') return '新增卡片';
  return preset && !preset.builtin ? '用户新增' : '内置预设';
}

export function currentLabel(mode: LibraryMode, preset?: StylePreset, customName?: string): string {
  if (mode === 'none') return '不使用风格';
  if (mode === 'custom') return customName?.trim() || '自定义画风';
  return preset?.label ?? '不使用风格';
}

export function sendSummary(mode: LibraryMode, enabled: boolean, asset: boolean, grid: boolean): string {
  if (mode === 'none') return '出图不注入任何画风词与画风参考图，只带你自己的提示词前后缀';
  if (!enabled) return '未启用：资产图、分镜图都不带画风';
  if (asset && grid) return '资产图、分镜图：发送画风参考图（画风词始终随附）';
  if (asset) return '资产图发参考图；分镜图仅画风词';
  if (grid) return '分镜图发参考图；资产图仅画风词';
  return '均仅发送画风词，不发参考图（适合对参考图理解不足的模型）';
}

export interface SaveInput {
  mode: LibraryMode;
  preset?: StylePreset;
  customName: string;
  customPrompt: string;
  enabled: boolean;
  applyToAsset: boolean;
  applyToGrid: boolean;
  uploadedKey?: string;
}

/** Whether "保存并应用" can run: a mode other than none that is enabled needs a prompt. */
export function canSave(i: Pick<SaveInput, 'mode' | 'preset' | 'customPrompt' | 'enabled'>): boolean {
  if (i.mode === 'none' || !i.enabled) return true;
  const prompt = i.mode === 'preset' ? i.preset?.prompt : i.customPrompt;
  return !!prompt?.trim();
}

/**
 * The style to apply. A custom style that is enabled and has a prompt becomes
 * a new user card first (`makeCard` stores it and answers the card).
 */
export async function buildStyle(i: SaveInput, makeCard: (label: string, prompt: string, referenceKey?: string) => Promise<StylePreset>): Promise<GenerationStyle> {
  if (i.mode === 'none') return disabledStyle();
  let style: GenerationStyle;
  if (i.mode === 'preset' && i.preset) style = styleFromPreset(i.preset);
  else {
    const label = i.customName.trim() || '自定义画风';
    const prompt = i.customPrompt.trim();
    if (i.enabled && prompt) style = styleFromPreset(await makeCard(label, prompt, i.uploadedKey));
    else style = { enabled: i.enabled, label, prompt, applyToAsset: false, applyToGrid: false };
  }
  style.enabled = i.enabled;
  style.applyToAsset = i.applyToAsset;
  style.applyToGrid = i.applyToGrid;
  const key = i.uploadedKey || (i.mode === 'preset' ? i.preset?.referenceKey : undefined);
  if (key) style.referenceKey = key;
  else delete style.referenceKey;
  return style;
}
