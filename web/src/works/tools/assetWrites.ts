// Asset and voice-row writes and the asset audit that guards them. Asset
// writes are rehearsed on a copy of the work first, so a refusal changes nothing.
import { Type } from 'typebox';
import type { AgentTool } from '@/pipeline/toolContract';
import { toolText } from '@/pipeline/failures';
import { upsertAssets, upsertVoiceProfiles, type AssetPatch } from '../patch';
import { planOf } from '@/records/workPlan';
import { isComicRecord, productTypeOf, type Asset, type ProjectRecord } from '@/records/projectRecord';
import {
  NO_PROJECT_TEXT,
  afterWrite,
  isPlainObject,
  listArg,
  persistOrRestore,
  snapshotOf,
  type ProjectToolContext,
} from './context';
import { trimmedText } from '@/shell/values';

export const VARIANT_KINDS: Record<string, readonly string[]> = {
  character: ['costume', 'injury', 'age', 'identity', 'emotion', 'transformation', 'other'],
  scene: ['time', 'weather', 'season', 'damage', 'other'],
  prop: ['functional-state', 'ownership', 'upgrade', 'damage', 'other'],
  voice: [],
};
export const VARIANT_SCOPES = ['palvo', 'comic', 'shared'];
const ASSET_TYPES = ['character', 'scene', 'prop'];
const VARIANT_KEYS = ['parentAssetId', 'baseAssetName', 'variantLabel', 'variantKind', 'variantScope'];

const SIGNATURE_KEYS: Record<string, readonly string[]> = {
  character: ['culturalContext', 'skinTone', 'silhouette', 'signatureMotif', 'colorSignature', 'face', 'hair', 'body', 'costume'],
  scene: ['culturalContext', 'silhouette', 'signatureMotif', 'colorSignature', 'scale', 'condition', 'sceneKeywords', 'material'],
  prop: ['culturalContext', 'silhouette', 'signatureMotif', 'colorSignature', 'scale', 'condition', 'appearance', 'material'],
};

/** The form names and aliases are compared in. */
export function nameIdentity(name: unknown): string {
  return String(name ?? '')
    .normalize('NFKC')
    .trim()
    .toLowerCase()
    .replace(/[\s·•._-]/g, '');
}

const isDerived = (a: Record<string, unknown>): boolean => VARIANT_KEYS.some((k) => a[k] !== undefined && a[k] !== null && a[k] !== '') || trimmedText(a.name).includes('｜');
const aliasesOk = (v: unknown): boolean => v === undefined || (Array.isArray(v) && v.every((x) => typeof x === 'string' && x.trim() !== ''));

/** The audit's problems as "<path>: <message>" lines. */
export function auditAssetIssues(record: ProjectRecord): { path: string; message: string; name: string }[] {
  const issues: { path: string; message: string; name: string }[] = [];
  const add = (i: number, message: string, field = '') => issues.push({ path: `assets[${i}]${field ? '.' + field : ''}`, message, name: trimmedText(record.assets[i]?.name) });
  const seen = new Map<string, { i: number; name: string }>();
  const signatures = new Map<string, number>();
  record.assets.forEach((a, i) => {
    const voice = a.type === 'voice';
    if (!trimmedText(a.id)) add(i, '缺少 id', 'id');
    if (![...ASSET_TYPES, 'voice'].includes(a.type)) add(i, `类型无效：${String(a.type)}`, 'type');
    if (!trimmedText(a.name)) add(i, '名称不能为空', 'name');
    if (!trimmedText(a.role)) add(i, '一句话定位（role）不能为空', 'role');
    if (!voice && !trimmedText(a.imagePrompt)) add(i, '图片提示词（imagePrompt）不能为空', 'imagePrompt');
    if (voice && !trimmedText(a.audioKey)) add(i, '音色卡缺少参考音频（audioKey）', 'audioKey');
    if (!aliasesOk(a.aliases)) add(i, '别名必须是非空文本', 'aliases');
    if (a.promptProfile !== undefined && (!isPlainObject(a.promptProfile) || Object.values(a.promptProfile).some((v) => typeof v !== 'string'))) {
      add(i, 'promptProfile 必须是文本字段组成的对象', 'promptProfile');
    }
    for (const n of [a.name, ...(Array.isArray(a.aliases) ? a.aliases : [])]) {
      const id = nameIdentity(n);
      if (!id) continue;
      const prior = seen.get(id);
      if (prior && prior.i !== i) add(i, `名称或别名与 assets[${prior.i}]「${prior.name}」重复（归一化后均为「${id}」，已去空格）：请改名或删去重复的别名`);
      else if (!prior) seen.set(id, { i, name: trimmedText(a.name) });
    }
    const keys = SIGNATURE_KEYS[a.type];
    if (keys && isPlainObject(a.promptProfile)) {
      const profile = a.promptProfile;
      const filled = keys.filter((k) => trimmedText(profile[k]));
      if (filled.length >= 3) {
        const sig = a.type + '|' + keys.map((k) => nameIdentity(profile[k])).join('|');
        const prior = signatures.get(sig);
        if (prior !== undefined) add(i, `与 assets[${prior}] 的视觉签名完全重复，请增加轮廓、色签或标志母题差异`, 'promptProfile');
        else signatures.set(sig, i);
      }
    }
    if (isDerived(a)) {
      const parent = record.assets.find((p) => p.id === a.parentAssetId);
      if (!parent || parent === a || parent.type !== a.type) add(i, '衍生资产父资产不存在、自引用或与子资产类型不同', 'parentAssetId');
      else if (trimmedText(a.baseAssetName) !== trimmedText(parent.name)) add(i, `baseAssetName 必须等于父资产名称「${parent.name}」`, 'baseAssetName');
      if (!trimmedText(a.variantLabel)) add(i, '衍生资产缺少 variantLabel', 'variantLabel');
      if (!(VARIANT_KINDS[a.type] ?? []).includes(String(a.variantKind))) add(i, `variantKind 不适用于 ${a.type}`, 'variantKind');
      if (!VARIANT_SCOPES.includes(String(a.variantScope))) add(i, 'variantScope 必须是 palvo/comic/shared', 'variantScope');
    }
  });
  if (!isComicRecord(record)) {
    const names = new Set<string>();
    (record.voiceProfiles ?? []).forEach((v, i) => {
      const path = `voiceProfiles[${i}]`;
      if (!trimmedText(v.characterName) || !trimmedText(v.voiceType)) issues.push({ path, message: '声音档案缺少 characterName 或 voiceType', name: trimmedText(v.characterName) });
      const id = nameIdentity(v.characterName);
      if (id && names.has(id)) issues.push({ path, message: '声音档案角色名重复', name: trimmedText(v.characterName) });
      names.add(id);
    });
  }
  return issues;
}

/** The checks of one submitted entry, as lines. */
function entryProblems(a: unknown, i: number): string[] {
  const p = `assets[${i}]`;
  if (!isPlainObject(a)) return [`${p}: 必须是对象`];
  const out: string[] = [];
  const type = String(a.type ?? '');
  if (!ASSET_TYPES.includes(type)) out.push(`${p}.type: 必须是 character / scene / prop`);
  if (!trimmedText(a.name)) out.push(`${p}.name: 不能为空`);
  if (!trimmedText(a.role)) out.push(`${p}.role: 不能为空（本工具为整份提交，更新已有资产也须带 role）`);
  if (!trimmedText(a.imagePrompt)) out.push(`${p}.imagePrompt: 不能为空`);
  if (!aliasesOk(a.aliases)) out.push(`${p}.aliases: 必须是非空文本数组`);
  if (isDerived(a)) {
    if (!trimmedText(a.baseAssetName)) out.push(`${p}.baseAssetName: 衍生资产必须填写`);
    if (!trimmedText(a.variantLabel)) out.push(`${p}.variantLabel: 衍生资产必须填写`);
    if (!(VARIANT_KINDS[type] ?? []).includes(String(a.variantKind))) out.push(`${p}.variantKind: 取值不适用于 ${type}（允许：${(VARIANT_KINDS[type] ?? []).join('/')}）`);
    if (!VARIANT_SCOPES.includes(String(a.variantScope))) out.push(`${p}.variantScope: 必须是 palvo/comic/shared`);
  }
  return out;
}

const BLOCK_HEAD = '资产写入被阻止：项目数据未修改。';

/** Applies plain entries, then derived ones bound to their parent; throws the block text. */
function applyAssets(record: ProjectRecord, entries: AssetPatch[]): ReturnType<typeof upsertAssets> {
  const strip = (a: AssetPatch): AssetPatch => {
    const { promptProfile: _dropped, ...rest } = a;
    return rest;
  };
  const plainOnes = entries.filter((a) => !isDerived(a)).map(strip);
  const result = upsertAssets(record, plainOnes);
  const problems: string[] = [];
  const derived: AssetPatch[] = [];
  entries.forEach((a, i) => {
    if (!isDerived(a)) return;
    const type = String(a.type);
    let parent: Asset | undefined;
    if (trimmedText(a.parentAssetId)) {
      parent = record.assets.find((p) => p.id === a.parentAssetId);
      if (!parent || parent.type !== type) {
        problems.push(`assets[${i}]「${trimmedText(a.name)}」: 衍生资产父引用失败 — parentAssetId 不存在或类型不同`);
        return;
      }
    } else {
      const want = nameIdentity(a.baseAssetName);
      parent = record.assets.find((p) => p.type === type && !isDerived(p) && [p.name, ...(Array.isArray(p.aliases) ? p.aliases : [])].some((n) => nameIdentity(n) === want));
      if (!parent) {
        problems.push(`assets[${i}]「${trimmedText(a.name)}」: 衍生资产父引用失败 — 找不到名为「${trimmedText(a.baseAssetName)}」的${type}`);
        return;
      }
    }
    derived.push({ ...strip(a), parentAssetId: parent.id, baseAssetName: parent.name });
  });
  if (problems.length) throw new Error([BLOCK_HEAD, ...problems].join('\n'));
  const second = upsertAssets(record, derived);
  return {
    added: result.added + second.added,
    updated: result.updated + second.updated,
    aliasChanges: [...(result.aliasChanges ?? []), ...(second.aliasChanges ?? [])],
  };
}

function copyOf(record: ProjectRecord): ProjectRecord {
  return JSON.parse(JSON.stringify(record)) as ProjectRecord;
}

/** Validates, rehearses on a copy and audits the submitted entries; throws the block text. */
function rehearse(record: ProjectRecord, entries: unknown[]): AssetPatch[] {
  rehearseChecks(record, entries);
  const patches = entries as AssetPatch[];
  const trial = copyOf(record);
  applyAssets(trial, patches);
  const submitted = new Set(patches.map((a) => trimmedText(a.name)));
  const issues = auditAssetIssues(trial).filter((x) => submitted.has(x.name));
  if (issues.length) throw new Error([BLOCK_HEAD, ...issues.map((x) => `${x.path}: ${x.message}`)].join('\n'));
  return patches;
}

/** The e-commerce refusal and the entry checks; throws the block text. */
function rehearseChecks(record: ProjectRecord, entries: unknown[]): void {
  if (productTypeOf(record) === 'ecom') {
    const hits = entries
      .filter(isPlainObject)
      .filter(isDerived)
      .map((a) => `「${trimmedText(a.name)}」命中 ${VARIANT_KEYS.filter((k) => a[k] !== undefined).concat(trimmedText(a.name).includes('｜') ? ['name｜'] : []).join('、')}`);
    if (hits.length) {
      throw new Error(`电商产线不启用衍生资产父子链路，项目数据未修改：${hits.join('；')}。商品状态或达人造型变化请建普通资产，并在分镜里用显式 refIds 绑定。`);
    }
  }
  const problems = entries.length ? entries.flatMap(entryProblems) : ['assets: 不能为空'];
  if (problems.length) throw new Error([BLOCK_HEAD, ...problems].join('\n'));
}

/** True when a user message asks to extract or add assets again. */
export function asksForNewAssets(message: string): boolean {
  const asset = /提取|抽取|角色|场景|道具|资产/;
  const again = /(再次|重新|补|追加|新增|新加)[\s\S]{0,12}?(提取|抽取|角色|场景|道具|资产)|补提取|补抽取|再次提取/;
  return again.test(message) && asset.test(message);
}

const ASSET_ITEM = Type.Object(
  {
    type: Type.String({ description: 'character / scene / prop' }),
    name: Type.String(),
    role: Type.String({ description: '一句话定位，每次提交都必须填写' }),
    imagePrompt: Type.String({ description: '图片提示词，每次提交都必须填写' }),
    aliases: Type.Optional(Type.Array(Type.String())),
  },
  { additionalProperties: true },
);

/**
 * Binds the e-commerce plan's product images to the prop cards of the same
 * name: each such card takes its product's first image as its current image.
 * Answers how many cards changed.
 */
export function bindEcomProductImages(record: ProjectRecord): number {
  if (productTypeOf(record) !== 'ecom') return 0;
  const ecom = planOf(record)?.ecom;
  const products = isPlainObject(ecom) && Array.isArray(ecom.products) ? ecom.products.filter(isPlainObject) : [];
  let changed = 0;
  for (const p of products) {
    const name = trimmedText(p.name);
    const images = Array.isArray(p.images) ? p.images.filter(isPlainObject).map((i) => trimmedText(i.key)) : [];
    const keys = Array.isArray(p.imageKeys) ? p.imageKeys.map(trimmedText) : [];
    const first = [...images, ...keys].find(Boolean);
    if (!name || !first) continue;
    for (const a of record.assets) {
      if (a.type !== 'prop' || trimmedText(a.name) !== name || a.imageKey === first) continue;
      a.imageKey = first;
      a.status = 'done';
      a.err = '';
      changed++;
    }
  }
  return changed;
}

const productImageNote = (n: number): string[] => (n ? [`已把 ${n} 张立项产品图灌进对应商品卡。`] : []);

const VOICE_EXTRA = /画外音|旁白|os|群演|众人|配音|解说|字幕|音效/i;

export function createAssetWriteTools(ctx: ProjectToolContext): AgentTool[] {
  const auditAssets: AgentTool = {
    name: 'audit_assets',
    label: '审计资产字段',
    description: '检查全部资产与声音档案字段是否完整、名称是否重复；只读。',
    parameters: Type.Object({}),
    async execute() {
      const record = ctx.getProject();
      if (!record) throw new Error(NO_PROJECT_TEXT);
      const issues = auditAssetIssues(record);
      if (issues.length) throw new Error([`资产审计未通过（${issues.length} 项）：`, ...issues.map((x) => `${x.path}: ${x.message}`)].join('\n'));
      return toolText(`资产审计通过：${record.assets.length} 个资产字段完整，项目数据未修改。`, { assets: record.assets.length });
    },
  };

  const writeAssets: AgentTool = {
    name: 'write_assets',
    label: '写入资产',
    description: '整份提交资产（按类型+名称新增或更新）；每一项都必须带 role 与 imagePrompt。',
    executionMode: 'sequential',
    parameters: Type.Object({ title: Type.Optional(Type.String()), assets: Type.Array(ASSET_ITEM) }),
    async execute(_id, params) {
      const entries = listArg('assets', params.assets, 'assets 必须是 JSON 数组，每个元素是一个资产对象');
      const record = await ctx.ensureProject(typeof params.title === 'string' ? params.title : undefined);
      const patches = rehearse(record, entries);
      const snap = snapshotOf(record);
      const result = applyAssets(record, patches);
      const bound = bindEcomProductImages(record);
      await persistOrRestore(ctx, record, snap);
      afterWrite(ctx, record, [], true);
      const lines = [`已写入资产：新增 ${result.added} / 更新 ${result.updated}（项目「${record.name}」，共 ${record.assets.length} 个资产）。`, ...productImageNote(bound)];
      for (const c of result.aliasChanges ?? []) {
        lines.push(`⚠ 别名替换提示：「${c.name}」移除了 ${c.removed.join('、')}。如需保留旧别名，请在 aliases 里一并传回。`);
      }
      return toolText(lines.join('\n'), { added: result.added, updated: result.updated, total: record.assets.length, boundProductImages: bound });
    },
  };

  const appendNewAssets: AgentTool = {
    name: 'append_new_assets',
    label: '增量补提取资产',
    description: '只追加资产库里还没有的资产（名称或别名已存在的跳过，已有资产不更新）。',
    executionMode: 'sequential',
    parameters: Type.Object({ title: Type.Optional(Type.String()), assets: Type.Array(ASSET_ITEM) }),
    async execute(_id, params) {
      const meta = ctx.getPipelineMeta?.();
      const ownStage = meta?.assetSource === 'user_owned' && ['assets_voice_fill', 'comic_assets', 'narration_assets'].includes(String(meta?.stage));
      if (!ownStage) {
        if (ctx.getPipelineMode?.() !== 'edit') throw new Error('append_new_assets 仅允许在改稿模式执行');
        if (!asksForNewAssets(ctx.getLatestUserMessage?.() ?? '')) {
          throw new Error('最近一条用户消息未明确要求再次/补提取新角色、场景、道具或资产，禁止自动重提取');
        }
      }
      const entries = listArg('assets', params.assets, 'assets 必须是 JSON 数组，每个元素是一个资产对象');
      const record = await ctx.ensureProject(typeof params.title === 'string' ? params.title : undefined);
      rehearseChecks(record, entries);
      const taken = new Set(record.assets.flatMap((a) => [a.name, ...(Array.isArray(a.aliases) ? a.aliases : [])]).map(nameIdentity));
      const fresh: AssetPatch[] = [];
      const skippedNames: string[] = [];
      for (const e of entries as AssetPatch[]) {
        const ids = [e.name, ...(Array.isArray(e.aliases) ? e.aliases : [])].map(nameIdentity).filter(Boolean);
        if (ids.some((id) => taken.has(id))) skippedNames.push(trimmedText(e.name));
        else {
          fresh.push(e);
          for (const id of ids) taken.add(id);
        }
      }
      if (!fresh.length) {
        return toolText(`未发现新增资产：跳过 ${skippedNames.length} 个名称/别名命中项，项目数据未修改。`, { added: 0, skipped: skippedNames.length, addedNames: [], skippedNames });
      }
      const patches = rehearse(record, fresh);
      const snap = snapshotOf(record);
      const result = applyAssets(record, patches);
      const bound = bindEcomProductImages(record);
      await persistOrRestore(ctx, record, snap);
      afterWrite(ctx, record, [], true);
      const head = `已增量追加 ${result.added} 个资产，跳过 ${skippedNames.length} 个已有名称/别名；已有资产未更新。`;
      return toolText([head, ...productImageNote(bound)].join('\n'), {
        added: result.added,
        skipped: skippedNames.length,
        addedNames: fresh.map((a) => trimmedText(a.name)),
        skippedNames,
        boundProductImages: bound,
      });
    },
  };

  const writeVoiceProfiles: AgentTool = {
    name: 'write_voice_profiles',
    label: '写入声音档案',
    description: '写入项目级声音档案表（按角色名新增或更新）。',
    parameters: Type.Object({
      title: Type.Optional(Type.String()),
      profiles: Type.Array(
        Type.Object({
          characterName: Type.String(),
          voiceType: Type.String(),
          ageFeel: Type.Optional(Type.String()),
          texture: Type.Optional(Type.String()),
          firstDelivery: Type.Optional(Type.String()),
          notes: Type.Optional(Type.String()),
        }),
      ),
    }),
    async execute(_id, params) {
      const raw = Array.isArray(params.profiles) ? params.profiles.filter(isPlainObject) : [];
      let rows = raw.filter((r) => trimmedText(r.characterName) && trimmedText(r.voiceType));
      if (!rows.length) throw new Error('profiles 为空或缺 characterName/voiceType');
      const record = await ctx.ensureProject(typeof params.title === 'string' ? params.title : undefined);
      if (isComicRecord(record)) throw new Error('漫画产线不建立项目级声音档案表，不需要调用 write_voice_profiles');
      const userOwned = ctx.getPipelineMeta?.()?.assetSource === 'user_owned';
      let skipped = 0;
      if (userOwned) {
        const voiced = (name: string) =>
          record.assets.some((a) => a.type === 'character' && a.name === name && trimmedText(a.voiceProfile)) ||
          (record.voiceProfiles ?? []).some((v) => v.characterName === name && trimmedText(v.voiceType));
        const kept = rows.filter((r) => !voiced(trimmedText(r.characterName)));
        skipped = rows.length - kept.length;
        rows = kept;
        if (!rows.length) {
          return toolText(`已跳过 ${skipped} 条已有声线，未覆盖（项目「${record.name}」，共 ${(record.voiceProfiles ?? []).length} 条）。`, { added: 0, updated: 0, skipped });
        }
      }
      const unmatched = rows
        .map((r) => trimmedText(r.characterName))
        .filter((n) => !record.assets.some((a) => a.type === 'character' && a.name === n) && !VOICE_EXTRA.test(n));
      const snap = snapshotOf(record);
      const result = upsertVoiceProfiles(record, rows);
      await persistOrRestore(ctx, record, snap);
      afterWrite(ctx, record, [], true);
      const skipText = skipped ? `；跳过已有声线 ${skipped}` : '';
      const lines = [`已写入声音档案：新增 ${result.added} / 更新 ${result.updated}${skipText}（项目「${record.name}」，共 ${(record.voiceProfiles ?? []).length} 条）。`];
      if (unmatched.length) {
        const tool = userOwned ? 'append_new_assets' : 'write_assets';
        lines.push(`⚠ 以下名字在资产库里找不到同名角色：${unmatched.join('、')}。请先用 ${tool} 建立角色卡，再写声音档案。`);
      }
      return toolText(lines.join('\n'), { added: result.added, updated: result.updated, skipped, unmatched });
    },
  };

  return [auditAssets, writeAssets, appendNewAssets, writeVoiceProfiles];
}
