// The staged check a site source passes before it is installed: transpile,
// required exports, manifest fields, model consistency. Nothing is stored and
// no request is sent: the candidate's host refuses every fetch.
import { type Obj, isObject } from '@/shell/values';
import { ApiSiteRuntimeError, checkSiteSource, compileSite, evaluateSiteFactory } from './compileSite';
import { type SiteIssue, validateSiteExports } from './manifest';
import { buildSiteHost } from './siteHost';
import { TEXT_FACTORIES } from './textFactories';
import { errorText } from '@/host';

export type StageName = 'transpile' | 'exports' | 'fields' | 'models';

export interface CandidateStage {
  ok: boolean;
  skipped: boolean;
  issues: SiteIssue[];
  message?: string;
}

export interface CandidateReport {
  ok: boolean;
  stages: Record<StageName, CandidateStage>;
  siteId?: string;
  siteName?: string;
  siteVersion?: string;
  supersedes?: string[];
  modelCounts?: { text: number; image: number; video: number };
  warnings?: Array<{ path: string; code: string; message: string }>;
}

export const STAGES: ReadonlyArray<[StageName, string]> = [
  ['transpile', 'TypeScript 转译'],
  ['exports', '必需导出'],
  ['fields', '字段合同'],
  ['models', '模型自洽'],
];

export const CANDIDATE_NETWORK_TEXT = '候选站点校验阶段禁止网络请求';

const passed = (): CandidateStage => ({ ok: true, skipped: false, issues: [] });
const skipped = (): CandidateStage => ({ ok: false, skipped: true, issues: [] });
const failed = (issues: SiteIssue[], message?: string): CandidateStage => ({ ok: false, skipped: false, issues, ...(message ? { message } : {}) });

function stageOf(path: string): StageName {
  if (path === 'exports' || path.startsWith('exports.')) return 'exports';
  if (path === 'vendor.models' || path.startsWith('vendor.models[')) return 'models';
  return 'fields';
}

function warningsOf(models: unknown[]) {
  const out: NonNullable<CandidateReport['warnings']> = [];
  models.forEach((m, n) => {
    if (!isObject(m) || m.type !== 'text') return;
    const name = typeof m.name === 'string' && m.name ? m.name : String(m.modelName);
    if (m.limits === undefined) {
      out.push({
        path: `vendor.models[${n}].limits`,
        code: 'missing_text_model_limits',
        message: `文本模型「${name}」未声明精确容量。请先查当前站点文档或当前 Key 的模型接口，其次查模型官方资料；无可靠依据时保持留空，禁止猜测。`,
      });
    }
    if (m.think === true && m.thinking === undefined) {
      out.push({
        path: `vendor.models[${n}].thinking`,
        code: 'legacy_text_model_thinking',
        message: `文本模型「${name}」仅声明旧 think 兼容开关。若站点支持精确思考档位，请按站点或官方资料补全 thinking；无可靠依据时保留旧合同，禁止猜测。`,
      });
    }
  });
  return out;
}

export async function checkSiteCandidate(source: string): Promise<CandidateReport> {
  const checked = await checkSiteSource(source);
  if (!checked.ok) {
    return { ok: false, stages: { transpile: failed(checked.issues), exports: skipped(), fields: skipped(), models: skipped() } };
  }
  let exportsObj: Obj;
  try {
    const handle = await compileSite(source);
    const context = { audit: { siteId: 'candidate-site', siteName: 'Candidate Site', modelType: 'text' as const, modelName: '__candidate__' } };
    const host = buildSiteHost(context, {
      apiFetch: () => Promise.reject(new Error(CANDIDATE_NETWORK_TEXT)),
      logSink: () => {},
      textFactories: TEXT_FACTORIES,
    });
    exportsObj = await evaluateSiteFactory(handle, host);
  } catch (e) {
    const message = e instanceof ApiSiteRuntimeError && e.summary ? e.summary : errorText(e);
    return { ok: false, stages: { transpile: passed(), exports: failed([], message), fields: skipped(), models: skipped() } };
  }
  const check = validateSiteExports(exportsObj);
  if (!check.ok) {
    const by: Record<StageName, SiteIssue[]> = { transpile: [], exports: [], fields: [], models: [] };
    for (const issue of check.issues) by[stageOf(issue.path)].push(issue);
    const stage = (name: StageName) => (by[name].length ? failed(by[name]) : passed());
    return { ok: false, stages: { transpile: passed(), exports: stage('exports'), fields: stage('fields'), models: stage('models') } };
  }
  const vendor = exportsObj.vendor as Obj;
  const models = Array.isArray(vendor.models) ? vendor.models : [];
  const modelCounts = { text: 0, image: 0, video: 0 };
  for (const m of models) if (isObject(m) && typeof m.type === 'string' && m.type in modelCounts) modelCounts[m.type as keyof typeof modelCounts] += 1;
  return {
    ok: true,
    stages: { transpile: passed(), exports: passed(), fields: passed(), models: passed() },
    siteId: String(vendor.id),
    siteName: String(vendor.name),
    siteVersion: String(vendor.version),
    supersedes: Array.isArray(vendor.supersedes) ? [...(vendor.supersedes as string[])] : [],
    modelCounts,
    warnings: warningsOf(models),
  };
}

/** One line for a report: the site for a passing one, else its first finding. */
export function candidateSummary(report: CandidateReport): string {
  if (report.ok) return `${report.siteName}（${report.siteId}）`;
  for (const [name] of STAGES) {
    const stage = report.stages[name];
    if (stage.ok || stage.skipped) continue;
    const issue = stage.issues[0];
    if (issue) return issue.path ? `${issue.path}：${issue.message}` : issue.message;
    if (stage.message) return stage.message;
    break;
  }
  return '站点源码校验失败';
}

export const stageMark = (stage: CandidateStage): string => (stage.ok ? '✓' : stage.skipped ? '—' : '✕');
