// Deletions of assets, voice rows, shots and episodes. The structural change
// is saved first; media files are removed only after that save succeeded, and
// keys still used anywhere in the work are kept.
import { Type } from 'typebox';
import type { AgentTool } from '@/pipeline/toolContract';
import { recoverableResult, toolText } from '@/pipeline/failures';
import { mediaKeyCensus } from '@/media/engine/versions';
import { renumberShots, shotNumberOf, type Asset, type ProjectRecord, type Shot } from '@/records/projectRecord';
import { NO_PROJECT_TEXT, afterWrite, narrationRefusal, persistOrRestore, restoreSnapshot, snapshotOf, type ProjectToolContext } from './context';

const DELETE_REFUSED = '项目保存失败，删除已撤销';

function keysOf(v: unknown): string[] {
  if (typeof v === 'string') return v.trim() ? [v] : [];
  if (Array.isArray(v)) return v.flatMap(keysOf);
  return [];
}

function assetKeys(a: Asset): string[] {
  return [...keysOf(a.imageKey), ...keysOf(a.refKey), ...keysOf(a.imageKeys), ...keysOf(a.audioKey), ...keysOf(a.audioKeys)];
}

const SHOT_MEDIA_FIELDS = ['gridKey', 'gridKeys', 'videoKey', 'videoRefKeys', 'tailFrameKey', 'firstFrameKey', 'refKeys', 'imageKey', 'audioKey'];

function shotKeys(s: Shot): string[] {
  const keys = SHOT_MEDIA_FIELDS.flatMap((f) => keysOf(s[f]));
  for (const h of Array.isArray(s.videoHist) ? s.videoHist : []) keys.push(...keysOf(h?.key));
  return keys;
}

/** Every media key the work still refers to, the plan's product images included. */
function usedKeys(record: ProjectRecord): Set<string> {
  const used = mediaKeyCensus(record);
  for (const a of record.assets) for (const k of assetKeys(a)) used.add(k);
  for (const s of record.shots) for (const k of shotKeys(s)) used.add(k);
  return used;
}

/** Deletes the keys no longer used; answers the notes to add to the tool's answer. */
async function cleanMedia(ctx: ProjectToolContext, record: ProjectRecord, candidates: string[]): Promise<string[]> {
  const used = usedKeys(record);
  const unique = [...new Set(candidates)];
  const kept = unique.filter((k) => used.has(k));
  const failed: string[] = [];
  for (const key of unique.filter((k) => !used.has(k))) {
    try {
      if (!ctx.deleteBlob) throw new Error('no media storage');
      await ctx.deleteBlob(record.id, key);
    } catch {
      failed.push(key);
    }
  }
  const notes: string[] = [];
  if (failed.length) notes.push(`⚠ 媒体清理未完全成功：${failed.length} 个文件仍可能残留（${failed.join('、')}）；项目结构已删除，不会留下坏引用。`);
  if (kept.length) notes.push(`${kept.length} 个媒体文件仍被其他内容引用，已保留。`);
  return notes;
}

/** Runs a structural change, saves it with structural loss allowed, then cleans its media. */
async function structuralDelete(
  ctx: ProjectToolContext,
  record: ProjectRecord,
  change: () => string[],
): Promise<string[]> {
  const snap = snapshotOf(record);
  let media: string[];
  try {
    media = change();
  } catch (e) {
    restoreSnapshot(record, snap);
    throw e;
  }
  await persistOrRestore(ctx, record, snap, { allowStructuralLoss: true, refusedText: DELETE_REFUSED });
  return cleanMedia(ctx, record, media);
}

function requireProject(ctx: ProjectToolContext): ProjectRecord {
  const record = ctx.getProject();
  if (!record) throw new Error(NO_PROJECT_TEXT);
  return record;
}

const answer = (head: string, notes: string[], details: Record<string, unknown>) => toolText([head, ...notes].join('\n'), details);

export function createDeletionTools(ctx: ProjectToolContext): AgentTool[] {
  const deleteAsset: AgentTool = {
    name: 'delete_asset',
    label: '废弃资产',
    description: '删除一个资产（按类型和准确名称），同时移除分镜里的引用和它的媒体文件。',
    executionMode: 'sequential',
    parameters: Type.Object({
      type: Type.String({ description: 'character / scene / prop' }),
      name: Type.String(),
      title: Type.Optional(Type.String()),
    }),
    async execute(_id, params) {
      const record = requireProject(ctx);
      const type = String(params.type ?? '').trim();
      const name = String(params.name ?? '').trim();
      const asset = record.assets.find((a) => a.type === type && a.name === name);
      if (!asset) {
        return recoverableResult(`未找到资产「${name}」（${type}）。请先用 get_project_status(verbose=true) 查看准确名称。`, 'resource_missing', 'asset_not_found', '核对资产类型和名称后重试');
      }
      const variants = record.assets.filter((a) => a.parentAssetId === asset.id);
      if (variants.length) {
        return recoverableResult(
          `资产「${name}」仍有 ${variants.length} 个衍生卡（${variants.map((v) => v.name).join('、')}），已阻止删除父资产。请先删除这些衍生卡。`,
          'validation_blocked',
          'asset_has_variants',
          '先删除衍生卡，再删除父资产',
        );
      }
      const notes = await structuralDelete(ctx, record, () => {
        record.assets = record.assets.filter((a) => a !== asset);
        for (const s of record.shots) if (Array.isArray(s.refIds)) s.refIds = s.refIds.filter((r) => r !== asset.id);
        if (asset.type === 'character' && record.voiceProfiles) record.voiceProfiles = record.voiceProfiles.filter((v) => v.characterName !== asset.name);
        // Older images listed in imageKeys stay on disk.
        return [...keysOf(asset.imageKey), ...keysOf(asset.refKey), ...keysOf(asset.audioKey), ...keysOf(asset.audioKeys)];
      });
      afterWrite(ctx, record, [], true);
      return answer(`已废弃资产「${name}」（项目「${record.name}」，剩余 ${record.assets.length} 个资产）。`, notes, { deleted: asset.id });
    },
  };

  const deleteVoiceProfile: AgentTool = {
    name: 'delete_voice_profile',
    label: '删除声音档案',
    description: '删除一条声音档案（按角色名）。',
    executionMode: 'sequential',
    parameters: Type.Object({ characterName: Type.String() }),
    async execute(_id, params) {
      const record = requireProject(ctx);
      const name = String(params.characterName ?? '').trim();
      if (!name) return recoverableResult('缺少 characterName：请传要删除的声音档案角色名。', 'content_mismatch', 'voice_profile_name_missing', '传入 characterName 后重试');
      const rows = record.voiceProfiles ?? [];
      const row = rows.find((r) => r.characterName === name);
      if (!row) {
        const names = rows.map((r) => r.characterName).join('、') || '(无)';
        return recoverableResult(`未找到「${name}」的声音档案。现有：${names}`, 'resource_missing', 'voice_profile_not_found', '从现有名字中选择后重试');
      }
      const snap = snapshotOf(record);
      record.voiceProfiles = rows.filter((r) => r !== row);
      const card = record.assets.find((a) => a.type === 'character' && a.name === name);
      if (card) card.voiceProfile = '';
      await persistOrRestore(ctx, record, snap);
      afterWrite(ctx, record, [], true);
      return toolText(`已删除「${name}」的声音档案（剩余 ${record.voiceProfiles.length} 条）。`, { deleted: name });
    },
  };

  const deleteShot: AgentTool = {
    name: 'delete_shot',
    label: '删除分镜',
    description: '删除一镜（shotId，或 episodeIndex + epIndex），必须传 confirm: true；之后全部镜号重排。',
    executionMode: 'sequential',
    parameters: Type.Object({
      shotId: Type.Optional(Type.String()),
      episodeIndex: Type.Optional(Type.Number()),
      epIndex: Type.Optional(Type.Number()),
      confirm: Type.Boolean(),
    }),
    async execute(_id, params) {
      const record = requireProject(ctx);
      const refusal = narrationRefusal(record, 'delete_shot');
      if (refusal) return refusal;
      if (params.confirm !== true) {
        return recoverableResult('删除分镜需要确认：请在确认用户要删除后带 confirm: true 重试。项目数据未修改。', 'validation_blocked', 'delete_shot_needs_confirm', '确认后带 confirm: true 重试');
      }
      let shot: Shot | undefined;
      if (typeof params.shotId === 'string' && params.shotId) shot = record.shots.find((s) => s.id === params.shotId);
      else if (typeof params.episodeIndex === 'number' && typeof params.epIndex === 'number') {
        const ep = (record.episodes ?? []).find((e) => e.index === params.episodeIndex);
        const first = record.episodes?.[0]?.id;
        shot = ep ? record.shots.find((s) => (s.episodeId || first) === ep.id && shotNumberOf(s) === params.epIndex) : undefined;
      } else {
        return recoverableResult('缺少定位：请传 shotId，或 episodeIndex + epIndex。项目数据未修改。', 'content_mismatch', 'delete_shot_locator_missing', '补全定位参数后重试');
      }
      if (!shot) return recoverableResult('未找到要删除的分镜，项目数据未修改。', 'resource_missing', 'shot_not_found', '用 get_project_status 核对镜号后重试');
      const target = shot;
      const notes = await structuralDelete(ctx, record, () => {
        record.shots = record.shots.filter((s) => s !== target);
        renumberShots(record);
        return shotKeys(target);
      });
      afterWrite(ctx, record, [target.episodeId || record.episodes?.[0]?.id || ''], false);
      return answer(`已删除分镜（项目「${record.name}」，剩余 ${record.shots.length} 镜，镜号已重排）。`, notes, { deleted: target.id });
    },
  };

  const deleteEpisode: AgentTool = {
    name: 'delete_episode',
    label: '删除分集',
    description: '删除一集及其全部分镜和媒体文件，必须传 confirm: true；最后一集不能删除。',
    executionMode: 'sequential',
    parameters: Type.Object({ episodeIndex: Type.Number(), confirm: Type.Boolean() }),
    async execute(_id, params) {
      const record = requireProject(ctx);
      const refusal = narrationRefusal(record, 'delete_episode');
      if (refusal) return refusal;
      if (params.confirm !== true) {
        return recoverableResult('删除分集需要确认：请在确认用户要删除后带 confirm: true 重试。项目数据未修改。', 'validation_blocked', 'delete_episode_needs_confirm', '确认后带 confirm: true 重试');
      }
      const episodes = record.episodes ?? [];
      const ep = episodes.find((e) => e.index === params.episodeIndex);
      if (!ep) {
        return recoverableResult(
          `第 ${String(params.episodeIndex)} 集不存在。现有集号：${episodes.map((e) => e.index).join('、') || '(无)'}`,
          'resource_missing',
          'episode_not_found',
          '从现有集号中选择后重试',
        );
      }
      if (episodes.length <= 1) {
        return recoverableResult('这是项目里最后一集，不能删除（项目至少需要一个分集）。如需重写，请用 write_shots 整集替换。', 'validation_blocked', 'last_episode_protected', '改为整集重写');
      }
      const first = episodes[0]!.id;
      const doomed = record.shots.filter((s) => (s.episodeId || first) === ep.id);
      const notes = await structuralDelete(ctx, record, () => {
        record.shots = record.shots.filter((s) => !doomed.includes(s));
        record.episodes = episodes.filter((e) => e !== ep);
        if (record.currentEpisodeId === ep.id) record.currentEpisodeId = record.episodes[0]!.id;
        renumberShots(record);
        return doomed.flatMap(shotKeys);
      });
      afterWrite(ctx, record, [], false);
      return answer(`已删除第 ${ep.index} 集及其 ${doomed.length} 镜（项目「${record.name}」，剩余 ${record.episodes!.length} 集）。`, notes, {
        deleted: ep.id,
        shots: doomed.length,
      });
    },
  };

  return [deleteAsset, deleteVoiceProfile, deleteShot, deleteEpisode];
}
