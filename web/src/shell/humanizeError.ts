// Turns any error value into one user-facing Chinese sentence by one fixed
// table of rules; never throws. Also answers the target host named in a
// gateway error ("… for https://host/…").

const MAX_CAUSE_LINKS = 6;
const HAN = /[\u4e00-\u9fa5]/;

interface ErrorLike {
  message: string;
  cause?: unknown;
  sitePassthrough?: unknown;
}

function isErrorLike(v: unknown): v is ErrorLike {
  return typeof v === 'object' && v !== null && typeof (v as { message?: unknown }).message === 'string';
}

/** The trimmed, distinct texts along the cause chain (at most 6 links, loops end it). */
export function causeTexts(error: unknown): string[] {
  const texts: string[] = [];
  const seen = new Set<object>();
  let cur: unknown = error;
  for (let links = 0; ; links++) {
    if (typeof cur === 'object' && cur !== null) {
      if (seen.has(cur)) break;
      seen.add(cur);
    }
    const raw = isErrorLike(cur) ? cur.message : typeof cur === 'string' ? cur : '';
    const text = raw.trim();
    if (text && !texts.includes(text)) texts.push(text);
    if (!isErrorLike(cur) || cur.cause === undefined || links >= MAX_CAUSE_LINKS) break;
    cur = cur.cause;
  }
  return texts;
}

const FOR_WORD = /\bfor\b/i;
const HTTP_URL = /https?:\/\/[^\s),;，。！？）]+/gi;

/** The host of the first parsable http(s) address after the word "for" ("… for https://…", "… for url (https://…)"). */
function hostIn(text: string): string {
  const at = text.search(FOR_WORD);
  if (at < 0) return '';
  for (const m of text.slice(at).matchAll(HTTP_URL)) {
    try {
      const host = new URL(m[0]).hostname;
      if (host) return host;
    } catch {
      // Not an address after all; look at the next one.
    }
  }
  return '';
}

/** The host name of the first address after "for" in the error's messages, or "". */
export function hostFromCauses(error: unknown): string {
  for (const text of causeTexts(error)) {
    const host = hostIn(text);
    if (host) return host;
  }
  return '';
}

const REQUEST_ID_BRACKETED = /\s*[(（]\s*request[_ ]?id\s*[:：=]\s*[\w.-]+\s*[)）]\s*$/i;
const REQUEST_ID_BARE = /\s+request[_ ]?id\s*[:：=]\s*[\w.-]+\s*$/i;

/** Removes a trailing "(request_id: …)" note, bracketed or bare. */
export function stripRequestIdNote(text: string): string {
  return text.replace(REQUEST_ID_BRACKETED, '').replace(REQUEST_ID_BARE, '').trim();
}

const JSON_ERROR_FIELDS = ['error', 'failure_reason', 'reason', 'detail', 'message'];
const TELLING_WORDS = /prompt|length|limit|quota|invalid|forbidden|unauthorized|rate/i;

function decodeJsonText(v: string): string {
  try {
    return JSON.parse(`"${v.replace(/"/g, '\\"')}"`) as string;
  } catch {
    try {
      return JSON.parse(`"${v}"`) as string;
    } catch {
      return v.replace(/\\"/g, '"').replace(/\\n/g, '\n');
    }
  }
}

/** The provider's own error text inside a JSON body quoted in `text`, or "". */
export function embeddedJsonError(text: string, depth = 0): string {
  if (!text || depth > 4) return '';
  for (const field of JSON_ERROR_FIELDS) {
    const re = new RegExp(`"${field}"\\s*:\\s*"((?:[^"\\\\]|\\\\.)*)"`, 'gi');
    for (const m of text.matchAll(re)) {
      const value = decodeJsonText(m[1]!).trim();
      if (!value) continue;
      if (value.startsWith('[') || value.startsWith('{')) {
        const inner = embeddedJsonError(value, depth + 1);
        if (inner) return inner;
      }
      if (HAN.test(value) || TELLING_WORDS.test(value)) return value;
    }
  }
  return '';
}

interface Rule {
  test: (t: string) => RegExpMatchArray | null;
  answer: (m: RegExpMatchArray, t: string, target: string) => string;
}

const re = (source: string) => {
  const pattern = new RegExp(source, 'i');
  return (t: string) => t.match(pattern);
};
/** The rule applies only to texts without a Chinese character. */
const withoutHan = (source: string) => {
  const test = re(source);
  return (t: string) => (HAN.test(t) ? null : test(t));
};

const RULES: Rule[] = [
  {
    test: re(String.raw`(?:input\s+)?(?:video|image|audio|media)\s+fetch\s+failed(?:\s*[:：]\s*HTTP\s*(\d{3}))?`),
    answer: (m) => `素材直链暂时无法读取${m[1] ? `（HTTP ${m[1]}）` : ''}：请确认素材链接可公开访问，或更换素材后重试`,
  },
  {
    test: (t) => t.match(/^(.*?)API site "[^"]+" export "[^"]+" failed(?::\s*([\s\S]+?))?\.?$/),
    answer: (m) => {
      const p = (m[1] ?? '').trim();
      const d = (m[2] ?? '').trim();
      if (!d) return `${p}请求执行失败（无返回详情），请稍后重试`;
      if (HAN.test(d)) return d;
      return p ? p + humanizeError(d) : humanizeError(d);
    },
  },
  {
    test: re(String.raw`无可用渠道|no\s+available\s+(?:channel|account)s?|no\s+available\s+accounts`),
    answer: (_m, t) => {
      const code = t.match(/\b(50[023])\b/)?.[1];
      return `站点当前没有可用渠道${code ? `（HTTP ${code}）` : ''}：请更换模型 / 站点，或联系站点管理员检查该模型分组的渠道与额度`;
    },
  },
  {
    test: (t) => {
      const inner = embeddedJsonError(t);
      return inner ? [inner] : null;
    },
    answer: (m) => m[0],
  },
  {
    test: re(String.raw`\b524\b|cloudflare.*(?:timeout|timed out)|origin.*(?:timeout|timed out)`),
    answer: () => '请求超时（524）：服务端在 120 秒内没有返回数据，请重试或切换模型/渠道',
  },
  {
    test: re('no working egress'),
    answer: () =>
      '网络连接失败：请检查本机网络，并到「设置 → API 设置」核对站点地址（BaseURL）；如使用代理请确认代理已开启',
  },
  {
    test: re(
      String.raw`fetch failed|network ?error|ERR_NETWORK|ECONNREFUSED|ECONNRESET|ENOTFOUND|EHOSTUNREACH|EAI_AGAIN|net::|failed to fetch|connection (?:error|refused|reset|closed|failed|aborted|timed out)|error sending request|dns error|unreachable`,
    ),
    answer: (_m, _t, target) => `网络连接失败${target}：请检查网络是否正常！`,
  },
  {
    test: re(String.raw`time?d?\s*out|timeout|ETIMEDOUT|deadline exceeded`),
    answer: (_m, _t, target) => `请求超时${target}，请检查网络或稍后重试`,
  },
  {
    test: re(
      String.raw`\b401\b|unauthorized|invalid[\s_-]*api[\s_-]*key|api[\s_-]*key[^.]*(invalid|missing|incorrect)|鉴权|认证失败|未授权`,
    ),
    answer: () => 'API 鉴权失败，请到「设置 → API 设置」检查对应渠道的密钥是否正确',
  },
  {
    test: re('RegionError|not available in your (?:country|region)'),
    answer: () =>
      '该模型被 OpenCode 按地区拦截。Muse Spark Contributor 目前换美国等节点通常也过不去，请改用 DeepSeek / GLM / Qwen / Omen，或等 OpenCode 解除该模型的地区闸门。',
  },
  {
    test: re('train on (?:your )?(?:request )?data|models that train|requires explicit opt[- ]?in'),
    answer: () => '该模型需在 OpenCode 控制台开启「允许使用请求数据进行训练的模型」后才能使用。',
  },
  {
    test: withoutHan(String.raw`\b403\b|forbidden|permission denied|EACCES|EPERM|access is denied`),
    answer: () => '没有权限或被拒绝（可能是密钥额度不足 / 文件被占用 / 系统权限限制）',
  },
  {
    test: re(String.raw`\b429\b|rate[\s_-]?limit|too many requests|frequency`),
    answer: () => '请求过于频繁（触发限流），请稍候再试',
  },
  {
    test: re(String.raw`\b50[0234]\b|internal server error|bad gateway|service unavailable|gateway timeout`),
    answer: () => '服务端暂时不可用，请稍后重试',
  },
  {
    test: re(
      String.raw`model\s*name\s*not\s*specified|model\s*not\s*specified|no\s*model\s*(name\s*)?(specified|selected|configured|provided)|未指定模型|未配置模型`,
    ),
    answer: () => '未指定生成模型，请到「设置 → API 设置」为对应渠道选好模型后重试',
  },
  {
    test: re(String.raw`no\s*available|无可用渠道|model[\s\S]*?(invalid|unavailable|not\s*found|not\s*exist)|渠道.*(无效|不可用)`),
    answer: () => '当前模型在该渠道不可用，请换一个有效模型或渠道后重试',
  },
  {
    test: re(String.raw`model metadata[\s\S]*?not found|unknown model|supported api model names|model[\s\S]*?(?:is )?not supported`),
    answer: () => '所选模型在当前渠道不可用（模型名与渠道不匹配或渠道元数据缺失），请更换模型或检查渠道配置后重试',
  },
  {
    test: withoutHan(String.raw`\b404\b|not found|ENOENT|no such file`),
    answer: () => '目标不存在（文件或接口未找到），请确认路径 / 配置后重试',
  },
  {
    test: (t) =>
      /disk quota/i.test(t)
        ? null
        : t.match(/insufficient_?quota|exceeded your current quota|out of quota|quota exceeded|usage limit|hit your usage|billing/i),
    answer: () => '账号额度已用尽，请检查该渠道的额度 / 计费状态后重试',
  },
  {
    test: re(String.raw`ENOSPC|no space|disk full|disk quota|storage[^.]*full|空间不足`),
    answer: () => '存储空间不足，请清理磁盘 / 精简素材后重试',
  },
  {
    test: re('unexpected token|invalid json|json parse|parse error|SyntaxError|malformed'),
    answer: () => '返回数据格式异常（解析失败），请重试或更换渠道',
  },
  {
    test: re('EBUSY|resource busy|being used by another|locked'),
    answer: () => '文件被其它程序占用，请关闭后重试',
  },
  {
    test: re(String.raw`\baborted?\b|cancell?ed|user aborted|operation was canceled`),
    answer: () => '操作已取消',
  },
];

function targetNote(t: string): string {
  const host = hostIn(t);
  return host ? `（目标 ${host}）` : '';
}

function asText(error: unknown): string {
  if (error === null || error === undefined) return '';
  try {
    return String(error);
  } catch {
    return '';
  }
}

/** One user-facing sentence for any error value; never throws. */
export function humanizeError(error: unknown): string {
  try {
    const texts = causeTexts(error);
    if (isErrorLike(error) && error.sitePassthrough === true) {
      const t = texts.join(' | ');
      if (/HTTP request timed out/i.test(t)) {
        return `等待站点返回超时${targetNote(t)}：站点可能仍在生成，请先到站点确认结果，不要立即重试（避免重复扣费）`;
      }
      return stripRequestIdNote(t) || '请求执行失败（无返回详情）';
    }
    const t = (texts.length ? texts.join(' | ') : asText(error)).trim();
    if (!t) return '未知错误（无返回详情）';
    for (const rule of RULES) {
      const m = rule.test(t);
      if (m) return rule.answer(m, t, targetNote(t));
    }
    return t;
  } catch {
    return '未知错误（无返回详情）';
  }
}
