// The registration contract of a visual employee ("员工注册.json"): the types,
// the JSON schema compiled once, and the check that turns its failures into
// the registry's texts. Ajv's own English messages are kept in the texts.
import Ajv, { type ErrorObject, type ValidateFunction } from 'ajv';
import schema from './employee-registration.schema.json';

export const REGISTRATION_FILE = '员工注册.json';
export const SKILL_FILE = 'SKILL.md';

export type EmployeeDelivery = 'image-video' | 'video-only' | 'image-only';
export type EmployeeStageName =
  | 'storyboard_prompt'
  | 'storyboard_review'
  | 'image_prompt'
  | 'image_review'
  | 'video_prompt'
  | 'video_review';
export type StageFiles = Partial<Record<EmployeeStageName, string[]>>;

export interface EmployeeRegistration {
  schema_version: 1;
  id: string;
  display_name: string;
  department: string;
  group: string;
  catalog: string;
  role: string;
  invocation: string;
  selectable: boolean;
  platform: string;
  style: string;
  styleCategory?: string;
  sort_order?: number;
  label_note?: string;
  generation_type: string;
  delivery: EmployeeDelivery;
  bundle_template?: string;
  stages?: StageFiles;
  stage_variants?: { selector: string; options: Record<string, { stages: StageFiles }> };
  compile_order?: string[];
}

export interface SchemaError {
  instancePath: string;
  keyword: string;
  message: string;
}

export interface SchemaCheck {
  valid: boolean;
  data: EmployeeRegistration | null;
  errors: SchemaError[];
}

let compiled: ValidateFunction | null = null;

function validator(): ValidateFunction {
  if (!compiled) {
    const ajv = new Ajv({ allErrors: true, strict: true });
    compiled = ajv.compile(schema);
  }
  return compiled;
}

function errorText(error: ErrorObject): SchemaError {
  const path = error.instancePath || '/';
  if (error.keyword === 'additionalProperties') {
    const property = (error.params as { additionalProperty?: string }).additionalProperty ?? '';
    return { instancePath: path, keyword: error.keyword, message: path + ' 含未知字段 ' + property };
  }
  return {
    instancePath: path,
    keyword: error.keyword,
    message: path + ' ' + (error.message || '不符合 Schema') + ' (' + error.keyword + ')',
  };
}

/** Checks any JSON value against the registration schema. */
export function validateRegistration(value: unknown): SchemaCheck {
  const check = validator();
  if (check(value)) return { valid: true, data: value as EmployeeRegistration, errors: [] };
  return { valid: false, data: null, errors: (check.errors ?? []).map(errorText) };
}

/** Whether the text holds a Han character. */
export function hasHan(text: unknown): boolean {
  return typeof text === 'string' && /\p{Script=Han}/u.test(text);
}
