// @vitest-environment node
// One detector for every place that keeps or shows text: the spellings a
// typed or pasted key takes, through the session and memory road, the
// errors.log and toast road, and a session file written and read back.
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { normalizeAppConfig } from '@/shell/appConfig';
import { maskSecrets } from '@/shell/maskSecrets';
import { setRuntimeConfig } from '@/shell/runtimeConfig';
import { findSecretText, redactSecretText } from '@/shell/secretText';
import { redactForStorage } from './sessions/persistable';
import { useSessionsStore } from './sessions/sessionsStore';
import type { SessionSnapshot } from './sessions/snapshot';

const SECRETS: Array<[string, string]> = [
  // .env lines
  ['DEEPSEEK_API_KEY=a1b2c3d4e5f6a7b8c9d0', 'DEEPSEEK_API_KEY=[REDACTED]'],
  ['export OPENAI_API_KEY="abc123def456ghi789"', 'export OPENAI_API_KEY="[REDACTED]"'],
  ['GITHUB_TOKEN=ghp_16C7e42F292c6912E771', 'GITHUB_TOKEN=[REDACTED]'],
  ['AWS_CLIENT_SECRET=wJalrXUtnFEMI/K7MDENG', 'AWS_CLIENT_SECRET=[REDACTED]'],
  // JSON and quoted members
  ['{"apiKey": "a1b2c3d4e5f6", "model": "deepseek-chat"}', '{"apiKey": "[REDACTED]", "model": "deepseek-chat"}'],
  ["{'api_key': 'a1b2 c3d4'}", "{'api_key': '[REDACTED]'}"],
  ['{"Authorization": "Bearer eyJhbGciOiJIUzI1NiJ9.e30.abc"}', '{"Authorization": "Bearer [REDACTED]"}'],
  // a full-width colon, the words after the value kept
  ['apiKey：a1b2c3d4e5f6', 'apiKey：[REDACTED]'],
  ['API Key：a1b2c3d4e5f6，已经配置好了', 'API Key：[REDACTED]，已经配置好了'],
  ['password：猎户座22。下一步', 'password：[REDACTED]。下一步'],
  // Chinese names
  ['这是我的API密钥：a1b2c3d4e5f6，请记住', '这是我的API密钥：[REDACTED]，请记住'],
  ['密钥是abcd1234efgh5678，别外传', '密钥是[REDACTED]，别外传'],
  // bare forms
  ['请求头带上 Bearer abcdef0123456789 即可', '请求头带上 Bearer [REDACTED] 即可'],
  ['token=abc123', 'token=[REDACTED]'],
  ['secret: s3cr3t-value', 'secret: [REDACTED]'],
  ['use AIzaSyA0123456789abcdefghijklmnopq here', 'use [REDACTED] here'],
  ['GET https://h.example/v1?key=abc123def456ghi&x=1', 'GET https://h.example/v1?key=[REDACTED]&x=1'],
  ['key1sk-a1b2c3d4e5f6g7h8 与 env_sk-a1b2c3d4e5f6g7h8', 'key1[REDACTED] 与 env_[REDACTED]'],
  // field names
  ['{"token": "t0k3n-value"}', '{"token": "[REDACTED]"}'],
  ['secret_key=abc123def', 'secret_key=[REDACTED]'],
  ['access_key_secret: "LTAI5tQxYz12"', 'access_key_secret: "[REDACTED]"'],
  ['apiSecret=9f8e7d6c5b4a', 'apiSecret=[REDACTED]'],
  ['{"key": "a1b2c3d4e5f6g7h8", "sk": "z9y8x7w6v5u4"}', '{"key": "[REDACTED]", "sk": "[REDACTED]"}'],
  // the forms found before
  ['bad key sk-abcdef0123456789abcdef', 'bad key [REDACTED]'],
  ['proxy http://alice:s3cr3t@127.0.0.1:7890 refused', 'proxy http://alice:[REDACTED]@127.0.0.1:7890 refused'],
  ['x-api-key: 0123456789abcdef', 'x-api-key: [REDACTED]'],
  ['note: password=hunter2', 'note: password=[REDACTED]'],
];

const ORDINARY = [
  'the key point is that a key: value pair needs both parts',
  'Press the key: Enter',
  'max_tokens: 4096 exceeds the limit',
  'task-1234567890abcdef failed',
  '关键在于密钥管理的流程，而不是密码本身。',
  '密码是必须的，请设置一个',
  'pk-battle 今晚开始',
  'bearer tokens are explained in chapter 3',
  'API key: your-key',
  'password=****',
  'api_key = "[REDACTED]"',
  '{"key": "shot-1", "token": null}',
  'HTTP connection failed for https://h.example:8443 (egress: 自定义代理)',
  'No such file or directory (os error 2)',
];

describe('the secret detector', () => {
  it.each(SECRETS)('masks %j on both roads', (input, expected) => {
    expect(redactSecretText(input)).toBe(expected);
    expect(maskSecrets(input)).toBe(expected);
    expect(findSecretText(input)).not.toBeNull();
    // Masking again changes nothing.
    expect(redactSecretText(expected)).toBe(expected);
  });

  it('leaves ordinary text as it is', () => {
    for (const text of ORDINARY) {
      expect(redactSecretText(text)).toBe(text);
      expect(maskSecrets(text)).toBe(text);
      expect(findSecretText(text)).toBeNull();
    }
  });

  it('masks the values of secret-named fields in a stored copy', () => {
    const fields = { token: 't', secret_key: 'x', access_key_secret: 'y', apiSecret: 'z', key: 'a1b2c3d4e5f6g7h8', sk: 'q9w8e7r6t5y4', note: 'ok' };
    expect(redactForStorage(fields)).toEqual({
      token: '[REDACTED]', secret_key: '[REDACTED]', access_key_secret: '[REDACTED]', apiSecret: '[REDACTED]', key: '[REDACTED]', sk: '[REDACTED]', note: 'ok',
    });
    // "key" names ordinary things too: only a key-shaped value goes.
    expect(redactForStorage({ key: 'shot-1', sk: 'ab' })).toEqual({ key: 'shot-1', sk: 'ab' });
  });
});

describe('a session file', () => {
  const fx = useTestHost({ scope: 'file' });
  let sessionsDir = '';
  beforeEach(() => {
    const archive = path.join(fx.dir, 'archive');
    sessionsDir = path.join(archive, 'skill-data', '.sessions');
    setRuntimeConfig(normalizeAppConfig({ archiveRoot: archive }));
    setActivePinia(createPinia());
  });

  it('holds every spelling masked and ordinary text unchanged after it is read back', async () => {
    const texts = [...SECRETS.map(([input]) => input), ...ORDINARY];
    const snap: SessionSnapshot = {
      line: 'agent',
      goal: '整理配置',
      chatMessages: texts.map((content, i) => ({ id: `u${i}`, role: 'user' as const, content })),
    };
    const store = useSessionsStore();
    await store.ready;
    await store.upsert('s-secrets', 'chat', '密钥检查', snap);
    await store.flushSessionWrites();

    setActivePinia(createPinia());
    const again = useSessionsStore();
    await again.ready;
    const back = await again.loadSnapshot('s-secrets');
    expect(back!.chatMessages.map((m) => m.content)).toEqual([...SECRETS.map(([, expected]) => expected), ...ORDINARY]);
    const files = readdirSync(sessionsDir, { recursive: true, withFileTypes: true }).filter((d) => d.isFile());
    const onDisk = files.map((d) => readFileSync(path.join(d.parentPath, d.name), 'utf8')).join('\n');
    for (const value of ['a1b2c3d4e5f6', 'abc123def456ghi', 'hunter2', 's3cr3t', '猎户座22', 'AIzaSyA0123']) {
      expect(onDisk).not.toContain(value);
    }
  });
});
