import { describe, expect, it } from 'vitest';
import { maskSecrets } from './maskSecrets';

describe('maskSecrets', () => {
  it.each([
    ['bad key sk-abcdef0123456789abcdef', 'bad key [REDACTED]'],
    ['key sk-proj-AbCdEf0123456789xyz1 refused', 'key [REDACTED] refused'],
    ['Authorization: Bearer eyJhbGciOi.J9.abc', 'Authorization: Bearer [REDACTED]'],
    ['proxy http://alice:s3cr3t@127.0.0.1:7890 refused', 'proxy http://alice:[REDACTED]@127.0.0.1:7890 refused'],
    ['GET https://h.example/v1?key=AIzaSyA0123456789abcdefghijklmnop&x=1', 'GET https://h.example/v1?key=[REDACTED]&x=1'],
    ['{"api_key": "abcd1234efgh5678", "model": "m"}', '{"api_key": "[REDACTED]", "model": "m"}'],
    ['x-api-key: 0123456789abcdef', 'x-api-key: [REDACTED]'],
    ['password=hunter2', 'password=[REDACTED]'],
  ])('%s', (input, expected) => {
    expect(maskSecrets(input)).toBe(expected);
  });

  it('leaves ordinary error texts alone', () => {
    for (const text of [
      'HTTP connection failed for https://h.example:8443 (egress: 自定义代理)',
      'max_tokens: 4096 exceeds the limit',
      'No such file or directory (os error 2)',
      'task-1234567890abcdef failed',
    ]) {
      expect(maskSecrets(text)).toBe(text);
    }
  });
});
