// The launcher's cards, in display order; the "offline" card is never shown.
import type { IconName } from '@/shell/controls/icons';
import { LINE_INFO } from '@/shell/productLines';

export interface LauncherCard {
  key: string;
  icon: IconName;
  tone: 'violet' | 'blue' | 'teal' | 'amber' | 'gold';
  title: string;
  caption: string;
  desc: string;
  offline?: boolean;
}

export const LAUNCHER_CARDS: readonly LauncherCard[] = [
  { key: 'skill', icon: 'bolt', tone: 'violet', title: 'Mirel助手', caption: 'MIREL', desc: '对话驱动 · 漫剧 / 漫画 / 电商三条产线，含项目管理、技能包、生成区' },
  { key: 'palvo', icon: 'play', tone: 'blue', title: LINE_INFO.palvo.title, caption: LINE_INFO.palvo.caption, desc: '对话驱动 · 与Mirel助手同源，直达漫剧产线项目列表：资产 → 分镜 → 出片成剧' },
  { key: 'comic', icon: 'image', tone: 'teal', title: LINE_INFO.comic.title, caption: LINE_INFO.comic.caption, desc: '对话驱动 · 与Mirel助手同源，直达漫画产线项目列表：一页一图、气泡直出' },
  { key: 'ecom', icon: 'megaphone', tone: 'amber', title: LINE_INFO.ecom.title, caption: LINE_INFO.ecom.caption, desc: '对话驱动 · 与Mirel助手同源，直达电商带货产线项目列表：卖点脚本 → 分镜 → 出片' },
  { key: 'drama', icon: 'film', tone: 'gold', title: '短剧', caption: 'DRAMA', desc: '剧本创作 · 上传剧本 → AI 推理（剧本 / 资产 / 分镜）→ 生成区精修出片', offline: true },
  { key: 'cover', icon: 'image', tone: 'teal', title: '封面', caption: 'COVER', desc: '成品封面设计 · 预设多款排版模板，所见即所得' },
];

export const shownCards = (): LauncherCard[] => LAUNCHER_CARDS.filter((c) => !c.offline);
