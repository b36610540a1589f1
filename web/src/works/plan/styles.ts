// The art-style lists reach the plan through this seam: the style module
// installs them, and the plan never keeps a second copy of the presets.
import type { ProductType } from '../workPaths';

export interface StyleRecord {
  id: string;
  label: string;
  prompt: string;
  category: string;
  productTypes: string[];
  builtin?: boolean;
  referenceKey?: string;
  [key: string]: unknown;
}

export interface StyleLists {
  stylePresetsOf(line: ProductType | string): StyleRecord[];
}

let lists: StyleLists = { stylePresetsOf: () => [] };

/** Installs the style module's lists; null puts back the empty lists. */
export function setStyleLists(next: StyleLists | null): void {
  lists = next ?? { stylePresetsOf: () => [] };
}

export const stylePresetsOf = (line: ProductType | string): StyleRecord[] => lists.stylePresetsOf(line);

/** The prompt of the line's preset with that label, else the label itself. */
export function stylePromptOf(label: string, line: ProductType | string): string {
  return stylePresetsOf(line).find((s) => s.label === label)?.prompt ?? label;
}
