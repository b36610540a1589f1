import { describe, expect, it } from 'vitest';
import { SkillRepository } from '@/skills/repository';
import { useSkillsHost } from '@tests/support/fixtures/skillsFixture';
import {
  checkFieldMapping,
  fillTemplateVariables,
  getBundleContract,
  getDelivery,
  loadBundleTemplate,
  loadStageDocs,
  parseTemplateHeader,
  stageFieldGate,
  type TemplateWork,
} from '.';
import { bundleText, registration, staged, writeEmployee } from '@tests/support/fixtures/employeesFixture';
import { setPlanOf, withPlan } from '@/records/workPlan';

describe('template header', () => {
  it('reads keys, quotes, the field mapping and a partial delimiter block', () => {
    const text = '\uFEFF---\r\n# note\r\n类型: 整份模板\r\n员工id："x"\r\n交付: \'video-only\'\r\n分隔符:\r\n  换镜：<<A>>\r\n  文档开始: "<<S>>"\r\n  其他: z\r\n字段映射: [content, duration]\r\n---\r\n\r\n  正文\r\n';
    const { header, body } = parseTemplateHeader(text);
    expect(header).toEqual({
      kind: '整份模板',
      employeeId: 'x',
      delivery: 'video-only',
      fields: ['content', 'duration'],
      delimiters: { recordDelimiter: '<<A>>', outputStart: '<<S>>' },
    });
    expect(body).toBe('正文\r\n'.replace('\r', ''));
    expect(parseTemplateHeader('无头正文').header).toEqual({});
  });

  it.each([
    ['video-only', ['content', 'duration'], null],
    ['video-only', ['duration', 'content'], null],
    ['video-only', ['gridPrompt'], '不适用于本交付'],
    ['image-video', ['content', 'gridPrompt'], '与交付不匹配'],
    ['image-only', undefined, '（当前 [缺失]'],
  ])('mapping for %s %j', (delivery, fields, error) => {
    const call = () => checkFieldMapping('e', delivery, fields as string[] | undefined);
    if (error) expect(call).toThrow(error);
    else expect(call()).toEqual(fields);
  });
});

describe('template variables', () => {
  const work: TemplateWork = {
    assets: [
      { type: 'character', name: '林夏', voiceProfile: '' },
      { type: 'character', name: '老周', voiceProfile: ' 低沉男声 ' },
      { type: 'scene', name: '天台' },
      { type: 'prop', name: '' },
      { type: 'music', name: '雨声' },
    ] as TemplateWork['assets'],
    voiceProfiles: [{ characterName: '林夏', voiceType: '清亮女声', ageFeel: '', texture: '偏冷', firstDelivery: '', notes: '' }],
  };
  setPlanOf(work, { aspectRatio: '9:16', artStyle: '水墨', styleId: 'palvo-黑白水墨风格' });

  it('fills known variables, keeps unknown ones and reports them in order', () => {
    const { text, unresolved } = fillTemplateVariables('{{ 画幅 }}|{{未知}}|{{成片类型}}|{{画风}}|{{单镜时长}}\n{{可用资产}}|{{ 又一个 }}', work);
    expect(text).toBe(
      '9:16|{{未知}}|2D|黑白水墨，浓淡干湿的墨色层次，飞白与晕染并用；大片留白，只以墨色表现光影，画面空灵写意。|（见立项单镜时长）\n角色：@林夏（音色：清亮女声，偏冷）、@老周（音色：低沉男声）\n场景：@天台|{{ 又一个 }}',
    );
    expect(unresolved).toEqual(['未知', '又一个']);
    expect(fillTemplateVariables('{{可用资产}}{{成片类型}}', { assets: [] }).text).toBe(
      '（当前项目暂无资产，请提示用户先在资产库建立角色/场景/道具）真人',
    );
  });
});

describe('stage field gate', () => {
  it('keeps staged writes to their stage fields', () => {
    expect(() => stageFieldGate('storyboard_prompt', 'image-video', { epIndex: 1, duration: 5 })).not.toThrow();
    expect(() => stageFieldGate('storyboard_prompt', 'image-video', { gridPrompt: 'x' })).toThrow('分镜规划阶段不得写入 gridPrompt');
    expect(() => stageFieldGate('image_prompt', 'image-video', { gridPrompt: '  ' })).toThrow('图片阶段不得写入空的 gridPrompt');
  });
});

describe('stage documents and whole templates over the real host', () => {
  const fx = useSkillsHost();
  const repo = async () => new SkillRepository(await fx.roots(false));
  const ref = (employeeId: string) => ({ skillPackageId: 'app:pk', employeeId });

  it('assembles stage documents with the header lines, variants and resolved paths', async () => {
    const root = await fx.appRoot();
    writeEmployee(
      root,
      'pk/st',
      staged({
        id: 'st',
        platform: 'project',
        style: '冷峻写实',
        delivery: 'image-video',
        stages: { storyboard_prompt: ['s/plan.md', 'x/../s/plan.md'], image_prompt: ['s/img.md'] },
        stage_variants: { selector: 'grid_mode', options: { four: { stages: { image_prompt: ['v/four.md'] } } } },
        compile_order: ['s/plan.md', 'x/../s/plan.md', 's/img.md', 'v/four.md'],
      }),
      { 's/plan.md': '规划文档', 's/img.md': '图片文档', 'v/four.md': '四宫格' },
    );
    const r = await repo();
    const plan = await loadStageDocs(r, { employeeRef: ref('st'), stage: 'storyboard_prompt', artStyle: '赛博', platformId: ' jimeng ' });
    expect(plan.status).toBe('ready');
    expect(plan.paths).toEqual(['s/plan.md']);
    expect(plan.content).toBe(
      '【项目视觉氛围】赛博（仅氛围参考，画风词由出图阶段注入，不要写进分镜或资产字段）\n【提示词执行平台】jimeng\n【员工专精风格】冷峻写实\n\n# s/plan.md\n\n规划文档',
    );
    await expect(loadStageDocs(r, { employeeRef: ref('st'), stage: 'image_prompt', platformId: 'j' })).rejects.toThrow(
      '员工 st 缺少变体 grid_mode 的有效选择',
    );
    const img = await loadStageDocs(r, { employeeRef: ref('st'), stage: 'image_prompt', platformId: 'j', selectors: { grid_mode: 'four' } });
    expect(img.paths).toEqual(['s/img.md', 'v/four.md']);
    await expect(loadStageDocs(r, { employeeRef: ref('st'), stage: 'video_prompt', platformId: 'j' })).rejects.toThrow('员工 st 未声明阶段 video_prompt');
    await expect(loadStageDocs(r, { employeeRef: ref('st'), stage: 'storyboard_prompt' })).rejects.toThrow('员工 st 需要项目选择提示词执行平台');
    await expect(loadStageDocs(r, { employeeRef: ref('gone'), stage: 'storyboard_prompt' })).rejects.toThrow('员工缺失：gone（app:pk）');
  });

  it('skips a stage of the other delivery and sends a bundle employee to its template', async () => {
    const root = await fx.appRoot();
    writeEmployee(root, 'pk/vo', staged({ id: 'vo' }), { 's/plan.md': 'p', 's/video.md': 'v' });
    writeEmployee(root, 'pk/bd', registration({ id: 'bd' }), { '整份模板.md': bundleText('bd') });
    const r = await repo();
    expect(await loadStageDocs(r, { employeeRef: ref('vo'), stage: 'image_review' })).toMatchObject({ status: 'skipped', reason: 'delivery-video-only', paths: [] });
    expect(await loadStageDocs(r, { employeeRef: ref('bd'), stage: 'video_prompt' })).toMatchObject({
      status: 'bundle_template_only',
      reason: 'no_stages_registered',
    });
  });

  it('checks a whole template against its registration', async () => {
    const root = await fx.appRoot();
    const cases: Array<[string, string, string]> = [
      ['ok', bundleText('ok', 'video-only', 'content, duration', 'jimeng', '分隔符:\n  换镜: "<<下一镜>>"\n  换域: "<<另一域>>"\n'), ''],
      ['mis', bundleText('mis', 'image-video', 'gridPrompt, content'), '整份模板交付不匹配：注册=video-only，模板=image-video'],
      ['kind', bundleText('kind').replace('类型: 整份模板', '类型: 阶段'), '整份模板类型错误：kind/整份模板.md'],
      ['who', bundleText('other'), '整份模板员工id不匹配：注册=who，模板=other'],
      ['plat', bundleText('plat', 'video-only', 'content', 'minimax'), '整份模板平台不匹配：注册=jimeng，模板=minimax'],
      ['empty', bundleText('empty').replace(/正文.*\n$/, ''), '整份模板正文为空：empty（整份模板.md）'],
      ['blank', bundleText('blank', 'video-only', 'content', 'jimeng', '分隔符:\n  换镜: ""\n'), '整份模板分隔符不能为空：blank'],
    ];
    for (const [id, text] of cases) writeEmployee(root, 'pk/' + id, registration({ id }), { '整份模板.md': text });
    const r = await repo();
    for (const [id, , error] of cases) {
      const run = loadBundleTemplate(r, ref(id));
      if (error) await expect(run, id).rejects.toThrow(error);
      else {
        const t = await run;
        expect(t.contract).toEqual({
          delivery: 'video-only',
          delimiters: { outputStart: '<<分镜开始>>', outputEnd: '<<分镜结束>>', recordDelimiter: '<<下一镜>>', fieldDelimiter: '<<另一域>>' },
          mapping: { fields: ['content', 'duration'] },
        });
        expect(t.body).toBe('正文 {{画幅}}\n');
      }
    }
    // The work-scoped getters answer nothing for a template that cannot be loaded.
    expect(await getDelivery(r, withPlan({}, { videoPromptEmployeeRef: ref('ok') }))).toBe('video-only');
    expect(await getBundleContract(r, withPlan({}, { videoPromptEmployeeRef: ref('mis') }))).toBeUndefined();
  });
});
