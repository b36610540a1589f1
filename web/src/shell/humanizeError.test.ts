import { describe, expect, it } from 'vitest';
import { hostFromCauses, humanizeError } from './humanizeError';

const NET = '网络连接失败（目标 h.example）：请检查网络是否正常！';

function chain(...messages: string[]): Error {
  return messages.reduceRight<Error | undefined>((cause, m) => new Error(m, { cause }), undefined)!;
}

function passthrough(message: string): Error {
  return Object.assign(new Error(message), { sitePassthrough: true });
}

describe('humanizeError', () => {
  it.each<[string, unknown, string]>([
    ['gateway connection failure names the host, not the port', 'HTTP connection failed for https://h.example:8443 (egress: 自定义代理)', NET],
    ['gateway time-out names the host', 'HTTP request timed out for https://h.example/v1/images', '请求超时（目标 h.example），请检查网络或稍后重试'],
    ['media link failure with status', 'input video fetch failed: HTTP 403', '素材直链暂时无法读取（HTTP 403）：请确认素材链接可公开访问，或更换素材后重试'],
    ['media link failure without status', 'image fetch failed', '素材直链暂时无法读取：请确认素材链接可公开访问，或更换素材后重试'],
    ['site export failure without detail keeps its prefix', '生成失败：API site "acme" export "imageRequest" failed.', '生成失败：请求执行失败（无返回详情），请稍后重试'],
    ['site export failure with a Chinese detail gives the detail', 'API site "acme" export "imageRequest" failed: 余额不足，请充值', '余额不足，请充值'],
    ['site export failure with an English detail humanises it', 'API site "acme" export "videoRequest" failed: HTTP 429 Too Many Requests', '请求过于频繁（触发限流），请稍候再试'],
    ['no channel, with the first 50x status', 'HTTP 503: no available channels for model x', '站点当前没有可用渠道（HTTP 503）：请更换模型 / 站点，或联系站点管理员检查该模型分组的渠道与额度'],
    ['provider JSON body wins over its status', 'HTTP 500: {"error":"Prompt too long"}', 'Prompt too long'],
    ['nested JSON body inside a message field', '{"message":"{\\"detail\\":\\"rate limit reached for gpt\\"}"}', 'rate limit reached for gpt'],
    ['JSON body without a telling word falls through', 'HTTP 502 {"error":"oops"}', '服务端暂时不可用，请稍后重试'],
    ['Cloudflare 524', 'HTTP 524: origin time-out', '请求超时（524）：服务端在 120 秒内没有返回数据，请重试或切换模型/渠道'],
    ['no egress', 'no working egress for https://h.example', '网络连接失败：请检查本机网络，并到「设置 → API 设置」核对站点地址（BaseURL）；如使用代理请确认代理已开启'],
    ['browser network failure without target', 'TypeError: Failed to fetch', '网络连接失败：请检查网络是否正常！'],
    ['401', 'HTTP 401 Unauthorized', 'API 鉴权失败，请到「设置 → API 设置」检查对应渠道的密钥是否正确'],
    ['region gate', 'RegionError: model not available in your region', '该模型被 OpenCode 按地区拦截。Muse Spark Contributor 目前换美国等节点通常也过不去，请改用 DeepSeek / GLM / Qwen / Omen，或等 OpenCode 解除该模型的地区闸门。'],
    ['training opt-in', 'This model requires explicit opt-in', '该模型需在 OpenCode 控制台开启「允许使用请求数据进行训练的模型」后才能使用。'],
    ['403 in English', 'EACCES: permission denied, open /x', '没有权限或被拒绝（可能是密钥额度不足 / 文件被占用 / 系统权限限制）'],
    ['403 rule skips Chinese texts', '403 权限不足', '403 权限不足'],
    ['429', 'HTTP 429', '请求过于频繁（触发限流），请稍候再试'],
    ['502', 'HTTP 502 Bad Gateway', '服务端暂时不可用，请稍后重试'],
    ['model not specified', 'model not specified', '未指定生成模型，请到「设置 → API 设置」为对应渠道选好模型后重试'],
    ['model invalid', 'the model foo-1 is invalid', '当前模型在该渠道不可用，请换一个有效模型或渠道后重试'],
    ['unknown model', 'unknown model foo-1', '所选模型在当前渠道不可用（模型名与渠道不匹配或渠道元数据缺失），请更换模型或检查渠道配置后重试'],
    ['404 in English', '404 page not found', '目标不存在（文件或接口未找到），请确认路径 / 配置后重试'],
    ['Chinese "not found" stays', '文件不存在', '文件不存在'],
    ['quota', 'You exceeded your current quota', '账号额度已用尽，请检查该渠道的额度 / 计费状态后重试'],
    ['disk quota is storage, not billing', 'Disk quota exceeded (os error 122)', '存储空间不足，请清理磁盘 / 精简素材后重试'],
    ['parse failure', 'SyntaxError: Unexpected token < in JSON at position 0', '返回数据格式异常（解析失败），请重试或更换渠道'],
    ['busy file', 'EBUSY: resource busy or locked', '文件被其它程序占用，请关闭后重试'],
    ['cancelled', 'The user aborted a request.', '操作已取消'],
    ['anything else unchanged', '保存失败：磁盘只读', '保存失败：磁盘只读'],
    ['empty text', '   ', '未知错误（无返回详情）'],
    ['nothing at all', undefined, '未知错误（无返回详情）'],
    ['cause chain joined', chain('保存失败', 'HTTP connection failed for https://h.example:8443'), NET],
  ])('%s', (_name, error, expected) => {
    expect(humanizeError(error)).toBe(expected);
  });

  it('ends a looping cause chain, collecting each text once', () => {
    const a = new Error('alpha');
    const b = new Error('beta', { cause: a });
    (a as Error & { cause?: unknown }).cause = b;
    expect(humanizeError(a)).toBe('alpha | beta');
  });

  it('follows at most six cause links', () => {
    const deep = chain('m0', 'm1', 'm2', 'm3', 'm4', 'm5', 'm6', 'm7');
    expect(humanizeError(deep)).toBe('m0 | m1 | m2 | m3 | m4 | m5 | m6');
  });

  it('shows a site pass-through text as it is, without its request-id note', () => {
    expect(humanizeError(passthrough('账户余额不足 (request_id: abc-123)'))).toBe('账户余额不足');
    expect(humanizeError(passthrough('bad input （Request ID：r.9_x）'))).toBe('bad input');
    expect(humanizeError(passthrough('bad input request id = q1'))).toBe('bad input');
    expect(humanizeError('账户余额不足 (request_id: abc-123)')).toBe('账户余额不足 (request_id: abc-123)');
    expect(humanizeError(passthrough('(request_id: abc-123)'))).toBe('请求执行失败（无返回详情）');
  });

  it('turns a pass-through time-out into the wait-for-site advice', () => {
    expect(humanizeError(passthrough('HTTP request timed out for https://h.example/v1'))).toBe(
      '等待站点返回超时（目标 h.example）：站点可能仍在生成，请先到站点确认结果，不要立即重试（避免重复扣费）',
    );
  });

  it('never throws, also for values that refuse to become text', () => {
    const hostile = { toString: () => { throw new Error('no'); } };
    expect(humanizeError(hostile)).toBe('未知错误（无返回详情）');
  });
});

describe('hostFromCauses', () => {
  it('answers the host of the first parsable "for" address along the causes', () => {
    expect(hostFromCauses(chain('生成失败', 'HTTP connection failed for https://h.example:8443/x, retry'))).toBe('h.example');
    expect(hostFromCauses(new Error('failed for http://[::1]:9/x'))).toBe('[::1]');
    expect(hostFromCauses(new Error('no address here'))).toBe('');
    // The host's own client texts put the address in brackets after "for url".
    expect(hostFromCauses(chain('超分失败', 'error sending request for url (https://api.upscale.example/v1/videos?x=1)'))).toBe('api.upscale.example');
    expect(hostFromCauses(new Error('request or response body error for url (http://127.0.0.1:8188/view)'))).toBe('127.0.0.1');
    // An address before the word, or one that does not parse, names nothing.
    expect(hostFromCauses(new Error('https://before.example failed for no reason'))).toBe('');
    expect(hostFromCauses(new Error('failed for http://:x/ then https://next.example/'))).toBe('next.example');
  });
});
