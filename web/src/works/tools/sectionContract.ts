// The six-section video prompt form of the all-purpose employees: fixed
// section lines in order, closed and defined tags, balanced <d> marks, and
// numbered, timed shots in the detailed description.

/** Employees whose video prompts must take the six-section form. */
export const SECTION_CONTRACT_EMPLOYEES: readonly string[] = ['h3-all-purpose-general', 'h3-all-purpose-rhythm-lab'];

export const PROMPT_SECTIONS = [
  'subject_definitions',
  'summary',
  'retention_analysis',
  'detailed_description',
  'overall_soundscape',
  'non_diegetic_music',
] as const;

export interface SectionViolation {
  rule: string;
  message: string;
}

const TAG_KINDS = ['Subject', 'Picture', 'Video', 'Audio'];
const TAG_OPEN = new RegExp(`<(${TAG_KINDS.join('|')})\\b`, 'g');
const TAG_FULL = new RegExp(`^<(${TAG_KINDS.join('|')}) (\\d+)>`);
const SECTION_LINE = /^\s*([a-z_]+)\s*:/;
const SHOT_MARK = /\[Shot (\d+)\]/g;
const TIME_AFTER = /^\s*At (\d{2}):(\d{2})\.(\d{3})\b/;

/** The tags used in a text ("<Subject 1>" …); unclosed ones are reported separately. */
function tagsIn(text: string, bad: string[]): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(TAG_OPEN)) {
    const full = TAG_FULL.exec(text.slice(m.index));
    if (full) out.push(full[0]);
    else bad.push(text.slice(m.index, m.index + 12).split('\n')[0]!);
  }
  return out;
}

/** Whether every "<d>" is closed by a later "</d>" without nesting. */
function dMarksBalanced(text: string): boolean {
  let open = false;
  for (const m of text.matchAll(/<\/?d>/g)) {
    const closing = m[0] === '</d>';
    if (closing !== open) return false;
    open = !closing;
  }
  return !open;
}

/** The violations of one record's video prompt, in the order found. */
export function checkSectionContract(content: string): SectionViolation[] {
  const out: SectionViolation[] = [];
  const lines = content.replace(/\r\n?/g, '\n').split('\n');
  const found: { name: string; line: number }[] = [];
  lines.forEach((l, i) => {
    const name = SECTION_LINE.exec(l)?.[1];
    if (name && (PROMPT_SECTIONS as readonly string[]).includes(name)) found.push({ name, line: i });
  });
  for (const name of PROMPT_SECTIONS) {
    const n = found.filter((f) => f.name === name).length;
    if (n !== 1) out.push({ rule: 'sections', message: n === 0 ? `缺少段落行 ${name}:` : `段落行 ${name}: 出现了 ${n} 次，只能出现一次` });
  }
  const order = found.map((f) => f.name);
  if (!out.length && order.some((name, i) => name !== PROMPT_SECTIONS[i])) {
    out.push({ rule: 'section_order', message: `六个段落必须按 ${PROMPT_SECTIONS.join(' → ')} 的顺序出现` });
  }
  const section = (name: string): string => {
    const at = found.find((f) => f.name === name);
    if (!at) return '';
    const next = found.filter((f) => f.line > at.line).map((f) => f.line)[0] ?? lines.length;
    return [lines[at.line]!.replace(SECTION_LINE, ''), ...lines.slice(at.line + 1, next)].join('\n');
  };

  const unclosed: string[] = [];
  const defined = new Set(tagsIn(section('subject_definitions'), unclosed));
  const outside = found.filter((f) => f.name !== 'subject_definitions').map((f) => section(f.name));
  const used = outside.flatMap((t) => tagsIn(t, unclosed));
  if (unclosed.length) out.push({ rule: 'tag_closed', message: `标签未按 <类型 编号> 闭合：${[...new Set(unclosed)].join('、')}` });
  if (!dMarksBalanced(content)) out.push({ rule: 'd_balanced', message: '<d> 与 </d> 必须成对出现' });
  const undefinedTags = [...new Set(used.filter((t) => !defined.has(t)))];
  if (undefinedTags.length) out.push({ rule: 'tag_defined', message: `以下标签未在 subject_definitions 中定义：${undefinedTags.join('、')}` });

  const detail = section('detailed_description');
  if (detail || found.some((f) => f.name === 'detailed_description')) {
    const marks = [...detail.matchAll(SHOT_MARK)];
    if (!marks.length) out.push({ rule: 'shot_numbering', message: 'detailed_description 必须包含 [Shot 1] 起的镜头段' });
    // Shot 1 starts at zero, so every later start must lie after it.
    let last = 0;
    marks.forEach((m, i) => {
      const n = Number(m[1]);
      if (n !== i + 1) {
        out.push({ rule: 'shot_numbering', message: `镜头段编号必须从 1 连续递增，第 ${i + 1} 段写成了 [Shot ${n}]` });
        return;
      }
      const time = TIME_AFTER.exec(detail.slice(m.index + m[0].length));
      if (n === 1) {
        if (time) out.push({ rule: 'shot_timecode', message: '[Shot 1] 之后不写 At 时间码' });
        return;
      }
      if (!time) {
        out.push({ rule: 'shot_timecode', message: `[Shot ${n}] 之后必须写 At MM:SS.mmm` });
        return;
      }
      const ms = (Number(time[1]) * 60 + Number(time[2])) * 1000 + Number(time[3]);
      if (ms <= last) out.push({ rule: 'shot_timecode', message: `[Shot ${n}] 的时间码 ${time[0].trim().slice(3)} 必须晚于上一段` });
      last = ms;
    });
  }
  return out;
}
