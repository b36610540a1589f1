// Speed of the registry and the prompt builders (asserts nothing); goals:
//   - a registry scan of 40 packages with 5 employees each through the real host: within 400 ms;
//   - renderAssetPrompt once the template body is cached: within 0.5 ms;
//   - withStageBlock on a 60,000-character system prompt: within 2 ms.
//   npx vitest bench --run src/employees/employees.bench.ts
import { afterAll, beforeAll, bench, describe } from 'vitest';
import { setTransport } from '@/host';
import { TestHost } from '@tests/support/host/testHost';
import { renderAssetPrompt, type PackReader } from '@/media/assetTemplates';
import { withStageBlock } from '@/pipeline/briefing';
import { PALVO_BUNDLE_STEPS } from '@/pipeline/steps';
import { listSkillRoots } from '@/skills/providers';
import { SkillRepository } from '@/skills/repository';
import { buildDir, writeTree } from '@tests/support/fixtures/skillsFixture';
import { EmployeeRegistry } from './registry';
import { bundleText, registration } from '@tests/support/fixtures/employeesFixture';

let host: TestHost;
let repo: SkillRepository;

beforeAll(async () => {
  host = TestHost.inTempFolder({ resourceDir: buildDir });
  setTransport(host);
  const roots = await listSkillRoots(false);
  const files: Record<string, string> = {};
  for (let p = 0; p < 40; p++) {
    for (let e = 0; e < 5; e++) {
      const id = `emp-${p}-${e}`;
      files[`pk${p}/员工/${id}/SKILL.md`] = '---\nname: x\ndescription: 员工\n---\n';
      files[`pk${p}/员工/${id}/员工注册.json`] = JSON.stringify(registration({ id }));
      files[`pk${p}/员工/${id}/整份模板.md`] = bundleText(id);
    }
  }
  writeTree(roots[0]!.path, files);
  repo = new SkillRepository(roots);
});

afterAll(async () => {
  setTransport(null);
  await host?.close();
});

const body = '{style_prompt}\n{world_background}\n【资产】{asset_name}。性别：{gender}。\n{asset_prompt}\n【画幅】{aspect_ratio}\n{inheritance_rules}';
const reader: PackReader = async () => ({ content: body, truncated: false, totalChars: Array.from(body).length });
const user = [{ id: 'u1', name: '基准', assetTypes: ['character' as const], promptTemplate: body }];
const asset = { type: 'character', name: '林夏｜老年', imagePrompt: '白发，深色长衫', gender: '女' };
const bigPrompt = '系统提示。'.repeat(12_000);
const plan = { productType: 'palvo', sourceKind: 'novel', aspectRatio: '9:16', shotDurationSec: 10 };
const withBlock = withStageBlock(bigPrompt, 'script_adapt', plan, PALVO_BUNDLE_STEPS);

describe('employees and prompts', () => {
  bench('registry scan, 40 packages × 5 employees', async () => {
    await new EmployeeRegistry(repo).scan();
  });
  bench('renderAssetPrompt with a cached body', async () => {
    await renderAssetPrompt(asset, { enabled: true, prompt: '厚涂' }, { templates: user, templateId: 'u1', aspectRatio: '9:16' }, reader);
  });
  bench('withStageBlock on a 60,000-character prompt', () => {
    withStageBlock(withBlock, 'episode_plan', plan, PALVO_BUNDLE_STEPS);
  });
});
