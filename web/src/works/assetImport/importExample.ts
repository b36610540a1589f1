// The example guide's sample table and folder tree (our own characters).

export const EXAMPLE_HEADER = ['名字', '类型', '描述', '重要程度', '音色'] as const;

export const EXAMPLE_ROWS: ReadonlyArray<readonly [string, string, string, string, string]> = [
  ['姜虞', '人物', '二十岁的制香师，杏眼细眉，常穿月白交领短衫，腰间挂一只铜香球', '主角', '温软的青年女声，语速偏慢，尾音轻'],
  ['沈砚', '人物', '落第书生转行做讼师，清瘦高个，青灰长衫，左眉有一道浅疤', '主角', '清亮的青年男声，咬字利落，带一点书卷气'],
  ['阿蛮', '人物', '十四岁的渔家少女，黝黑短发，赤脚，背一只竹鱼篓', '主角', '脆亮的少女声，说话急，爱笑'],
  ['老周', '人物', '香铺掌柜，五十来岁，微胖，总揣着一把算盘', '重要配角', ''],
  ['雨巷香铺', '场景', '江南小巷尽头的两层木楼，门口挂褪色的青布幌子，檐下常年有雨', '', ''],
  ['旧渡口', '场景', '芦苇围着的石砌渡口，一条拴着的乌篷船，远处是雾里的塔影', '', ''],
  ['铜香球', '道具', '掌心大小的镂空铜球，内有可转动的香盂，纹样是缠枝莲', '', ''],
  ['讼状', '道具', '折成三叠的黄麻纸，朱笔批注，边角起毛', '', ''],
];

function csvCell(value: string): string {
  return /[",\n\r]/.test(value) ? `"${value.replace(/"/g, '""')}"` : value;
}

/** The template as CSV text: header, then the sample rows. */
export function exampleCsv(): string {
  return [EXAMPLE_HEADER, ...EXAMPLE_ROWS].map((row) => row.map(csvCell).join(',')).join('\n');
}

export const EXAMPLE_TREE = `素材包/
├─ 人物/
│  ├─ 姜虞.png
│  ├─ 姜虞（常服1）.png
│  ├─ 沈砚_1.png
│  ├─ 沈砚_2.png
│  └─ 阿蛮.jpg
├─ 场景/
│  ├─ 雨巷香铺.png
│  └─ 旧渡口（2）.webp
└─ 道具/
   ├─ 铜香球.png
   └─ 讼状.png`;
