// Read-only documents rendered from a work for the agent's workspace. Each
// begins with the derived-document marker, so the outputs re-import skips it.
import { isComicRecord, shotNumberOf, shotsOfEpisode, type Asset, type ProjectRecord, type Shot } from '@/records/projectRecord';
import { AUTO_DERIVED_MARK } from '../parse/derivedMark';
import { findParentAsset, isDerivedAsset, variantBaseName, variantLabelOf } from '../parse/variants';

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : '');
const list = (v: unknown): string[] => (Array.isArray(v) ? v.map(text).filter((x) => x) : []);
const obj = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

function finish(body: string): string {
  return `${AUTO_DERIVED_MARK}\n${body.replace(/\s+$/u, '')}\n`;
}

/** "第3集", or "第<index>集 · <title>"; "未分集" for an unknown episode. */
export function episodeLabel(record: ProjectRecord, episodeId: string): string {
  const ep = (record.episodes ?? []).find((e) => e.id === episodeId);
  if (!ep) return '未分集';
  const unit = isComicRecord(record) ? '话' : '集';
  const title = text(ep.title);
  if (new RegExp(`^第\\s*[0-9零一二三四五六七八九十百千]+\\s*${unit}`, 'u').test(title)) return title;
  return `第${ep.index}${unit} · ${title}`;
}

function episodeShotsInOrder(record: ProjectRecord, episodeId: string): Shot[] {
  const episodes = record.episodes ?? [];
  const shots = episodes.length === 0 ? record.shots : episodes.some((e) => e.id === episodeId) ? shotsOfEpisode(record.shots, episodes, episodeId) : [];
  return shots
    .map((s, i) => ({ s, i }))
    .sort((a, b) => shotNumberOf(a.s) - shotNumberOf(b.s) || a.i - b.i)
    .map((x) => x.s);
}

function storyboardLines(s: Shot): string[] {
  const out: string[] = [];
  const add = (label: string, value: string): void => {
    if (value) out.push(`${label}：${value}`);
  };
  add('场景', [text(s.sceneNumber), text(s.location)].filter((x) => x).join(' ｜ '));
  add('出场角色', list(s.characters).join('、'));
  add('人物空间站位', text(s.spatialBlocking));
  if (text(s.shotType) || text(s.cameraMovement)) add('景别/运镜', `${text(s.shotType)}/${text(s.cameraMovement)}`);
  add('强锁', text(s.coreLock));
  add('首帧', text(s.firstFrame));
  add('尾帧', text(s.tailFrameDescription));
  add('动作节拍', list(s.beatBlueprint).join('；'));
  add('视觉基调', text(s.visualTone));
  add('声音建议', Array.isArray(s.voiceSuggestions) ? list(s.voiceSuggestions).join('；') : text(s.voiceSuggestions));
  add('剧本片段', text(s.scriptContent));
  add('镜头任务', text(s.description));
  const page = obj(s.pageStructure);
  if (text(page.layout)) add('分页结构', `${text(page.layout)}（${text(page.panelCount)}格）`);
  add('页叙事功能', text(s.pageNarrativeFunction));
  add('页尾钩子', text(s.pageHook));
  const ranges = (Array.isArray(s.pageSourceRanges) ? s.pageSourceRanges : []).map(obj);
  add('页原文范围', ranges.map((r) => `${text(r.chunkId)}:${text(r.start)}-${text(r.end)}`).join('、'));
  const panels = (Array.isArray(page.panels) ? page.panels : []).map(obj);
  if (panels.length) {
    out.push('分格画面：', ...panels.map((p) => `${text(p.index)}. ${text(p.narrativeFunction)}｜${text(p.visualDescription)}`));
  }
  add('阅读顺序', (Array.isArray(s.readingOrder) ? s.readingOrder : []).map(text).filter((x) => x).join(' → '));
  const bubbles = (Array.isArray(s.bubbles) ? s.bubbles : []).map(obj);
  if (bubbles.length) {
    out.push(
      '气泡：',
      ...bubbles.map(
        (b) =>
          `${text(b.order)}. 格${text(b.panelIndex)}｜${text(b.kind)}｜${text(b.speaker)}：${text(b.text)}｜${text(b.placement)}｜${b.safeArea === true ? '安全区' : '未确认安全区'}`,
      ),
    );
  }
  add('道具', list(s.sceneProps).join('、'));
  return out;
}

export function renderEpisodeStoryboardDoc(record: ProjectRecord, episodeId: string): string {
  const shots = episodeShotsInOrder(record, episodeId);
  const blocks = shots.map((s) => {
    const d = text(s.duration);
    const head = d ? `【镜头${shotNumberOf(s)} · ${d}】` : `【镜头${shotNumberOf(s)}】`;
    return [head, ...storyboardLines(s)].join('\n');
  });
  return finish([`# ${episodeLabel(record, episodeId)} · 分镜（共 ${shots.length} 镜）`, '', blocks.join('\n\n')].join('\n'));
}

export function renderEpisodeGridPromptsDoc(record: ProjectRecord, episodeId: string): string {
  const shots = episodeShotsInOrder(record, episodeId);
  const blocks = shots
    .filter((s) => text(s.gridPrompt))
    .map((s) => {
      const lines = [`【分镜-镜${shotNumberOf(s)}】`, text(s.gridPrompt)];
      if (text(s.tailFrameDescription)) lines.push(`〔本组尾帧〕${text(s.tailFrameDescription)}`);
      return lines.join('\n');
    });
  return finish([`# ${episodeLabel(record, episodeId)} · 分镜图提示词（共 ${shots.length} 镜）`, '', blocks.join('\n\n')].join('\n'));
}

export function renderEpisodeVideoPromptsDoc(record: ProjectRecord, episodeId: string): string {
  const shots = episodeShotsInOrder(record, episodeId);
  const label = episodeLabel(record, episodeId);
  const withContent = shots.filter((s) => text(s.content));
  if (withContent.length === 0) {
    return finish(
      [
        `# ${label} · 视频提示词尚未写入`,
        '',
        `分镜已有 ${shots.length} 条，但 content 仍空。本文件由创作区 content 派生，不要用 write_file 填。带货视频提示词阶段用 update_shot 写 content 后才会出现正文。`,
      ].join('\n'),
    );
  }
  const blocks = withContent.map((s) => {
    const d = text(s.duration);
    const lines = [d ? `【镜${shotNumberOf(s)} · ${d}】` : `【镜${shotNumberOf(s)}】`, text(s.content)];
    if (text(s.tailFrameDescription)) lines.push(`〔本镜尾帧〕${text(s.tailFrameDescription)}`);
    return lines.join('\n');
  });
  return finish([`# ${label} · 视频提示词（共 ${shots.length} 镜）`, '', blocks.join('\n\n')].join('\n'));
}

const ASSET_SECTIONS: [string, string][] = [
  ['character', '角色'],
  ['scene', '场景'],
  ['prop', '道具'],
];

function assetBlock(a: Asset, all: Asset[]): string {
  const lines = [`## ${a.name}`];
  const facts = [text(a.gender) && `性别：${text(a.gender)}`, text(a.role) && `定位：${text(a.role)}`].filter((x) => x);
  if (facts.length) lines.push(`（${facts.join('｜')}）`);
  if (isDerivedAsset(a)) {
    const parent = findParentAsset(a, all)?.name ?? variantBaseName(a);
    if (parent) lines.push(`父资产：${parent}`);
    if (variantLabelOf(a)) lines.push(`衍生状态：${variantLabelOf(a)}`);
    if (text(a.variantKind)) lines.push(`状态类型：${text(a.variantKind)}`);
    const scope = Array.isArray(a.variantScope) ? list(a.variantScope).join('、') : text(a.variantScope);
    if (scope) lines.push(`适用产线：${scope}`);
  }
  if (text(a.voiceProfile)) lines.push(`固定声线：${text(a.voiceProfile)}`);
  if (text(a.imagePrompt)) lines.push(`图片提示词：${text(a.imagePrompt)}`);
  return lines.join('\n');
}

export function renderAssetsDoc(record: ProjectRecord): string {
  const sections: string[] = [];
  const voices = (record.voiceProfiles ?? []).filter((v) => text(v.characterName));
  if (voices.length) {
    const rows = voices.map((v) => {
      const first = text(v.firstDelivery) ? `首次发声：${text(v.firstDelivery)}` : '';
      const value = [text(v.voiceType), text(v.ageFeel), text(v.texture), first, text(v.notes)].filter((x) => x).join(' + ');
      return `- ${text(v.characterName)}：${value}`;
    });
    sections.push([`# 声音档案表（${voices.length}）`, ...rows].join('\n'));
  }
  for (const [type, label] of ASSET_SECTIONS) {
    const assets = record.assets.filter((a) => a.type === type);
    if (assets.length === 0) continue;
    sections.push([`# ${label}（${assets.length}）`, '', assets.map((a) => assetBlock(a, record.assets)).join('\n\n')].join('\n'));
  }
  return finish(sections.join('\n\n'));
}
