// @vitest-environment node
// Completing an asset card's fixed fields through the text layer against the
// fake model server: the request it sends and how the answer is read back.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { type ModelServer, startModelServer } from '../../../../scripts/fakes/model-server.mjs';
import { setTextState } from '@/textModels';
import { normalizeApiSitesConfig } from '@/shell/appConfig';
import { loadSiteRegistry } from '@/sites/siteRegistry';
import { emptyAsset } from '@/records/projectRecord';
import { ASSET_FIELD_TAGS, completeAssetFields, setEngineEnv } from './index';

const KEY = 'sk-fields-0123456789';
let fake: ModelServer;
beforeAll(async () => {
  fake = await startModelServer({ key: KEY });
});
afterAll(() => fake.stop());
beforeEach(async () => {
  const file = path.resolve(__dirname, '../../../../resources/api-site-presets/openai-compatible.ts');
  const source = readFileSync(file, 'utf8');
  const config = normalizeApiSitesConfig({
    sites: { 'openai-compatible': { enabled: true, publicInputValues: { baseUrl: `${fake.url}/v1`, textModelId: 'fake-model' } } },
    activeModels: { text: { siteId: 'openai-compatible', modelName: 'chat' } },
  });
  const registry = await loadSiteRegistry([{ id: 'openai-compatible', sourceKind: 'builtin', source, sourceHash: createHash('sha256').update(source).digest('hex') }], config);
  registry.sites[0]!.secretValues = { apiKey: KEY };
  registry.sites[0]!.secretStatus = { apiKey: true };
  setTextState(() => ({ registry, config }));
  setEngineEnv({ hostDeps: { apiFetch: (u: string | URL | Request, i?: RequestInit) => fetch(u, i) } as never });
  fake.requests.length = 0;
});
afterEach(() => {
  setTextState(null);
  setEngineEnv(null);
});

const answerFor = (type: string, skip: string[] = []) =>
  ASSET_FIELD_TAGS[type]!.filter((t) => !skip.includes(t.tag))
    .map((t) => `【 ${t.tag} 】${t.tag}的新值`)
    .join('\n');

describe('asset field completion', () => {
  it('sends the card and its current fields, and writes every tag back to its field', async () => {
    const card = { ...emptyAsset('character', '林夏', '背画板的少女', '短发少女'), gender: '女', baseAssetName: '林', variantLabel: '十年后', promptProfile: { hair: '短发' } };
    fake.setScript([{ text: answerFor('character') }]);
    expect(await completeAssetFields(card)).toBe(true);
    const [system, user] = fake.requests[0]!.body.messages.map((m: { content: string }) => m.content);
    expect(system.split('\n').slice(0, 3)).toEqual([
      '你是漫剧美术资产设计助手。请补全并优化当前角色的固定结构化字段。',
      '只设计角色本身，不得加入场景背景、瞬时剧情动作或内部引用规则。',
      '这是同类型衍生资产：必须继承父资产的稳定身份、结构、尺度、文化事实和叙事功能，只按变化描述修改明确要求变化的部分。',
    ]);
    expect(system.endsWith('【一句话描述】\n【出图描述】')).toBe(true);
    expect(user.split('\n').slice(0, 7)).toEqual(['类型：角色', '名称：林夏', '性别：女', '父资产：林', '变化描述：十年后', '现有身份与年龄：（空）', '现有五官：（空）']);
    expect(user).toContain('现有发型：短发');
    expect(card).toMatchObject({ role: '一句话描述的新值', imagePrompt: '出图描述的新值', promptProfile: { hair: '发型的新值', temperament: '气质的新值' } });
  });

  it.each([
    ['', '文本请求返回为空，请稍后重试或更换模型。'],
    ['好的，我来优化。', '无法解析资产优化结果：未找到固定字段'],
    [answerFor('prop', ['尺度', '状态']), '资产优化结果缺少必需字段：尺度、状态'],
  ])('an answer %j fails with %s and changes nothing', async (answer, error) => {
    const card = { ...emptyAsset('prop', '剑', '', '长剑') };
    fake.setScript([{ text: answer }]);
    await expect(completeAssetFields(card)).rejects.toThrow(error);
    expect(card.imagePrompt).toBe('长剑');
  });
});
