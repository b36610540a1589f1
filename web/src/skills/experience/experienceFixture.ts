// Test support for the experience library: the real host with its own skills
// folder, a settable clock, and the fake model server reached through the
// page's apiFetch (its plug-in road answered by the test's own fetch).
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach } from 'vitest';
import { setPluginFetch } from '@/net/apiFetch';
import { type ModelServer, type ModelTurn, startModelServer } from '../../../../scripts/fakes/model-server.mjs';
import { useSkillsHost } from '../skillsFixture';
import { type TextProvider, experienceRoot, resetExperienceEnvironmentForTest, setExperienceEnvironment } from './environment';
import { resetPromptCacheForTest } from './library';

/**
 * Stands in for the agent layer's completion-body reader in tests: the
 * content deltas of a streamed answer, or the message of a plain one.
 */
export async function readStreamedText(response: Response): Promise<string> {
  const raw = await response.text();
  if (!raw.trimStart().startsWith('data:')) {
    const body = JSON.parse(raw) as { choices?: Array<{ message?: { content?: string } }> };
    return body.choices?.[0]?.message?.content ?? '';
  }
  let text = '';
  for (const line of raw.split('\n')) {
    const data = line.startsWith('data:') ? line.slice(5).trim() : '';
    if (!data || data === '[DONE]') continue;
    const event = JSON.parse(data) as { choices?: Array<{ delta?: { content?: string } }> };
    text += event.choices?.[0]?.delta?.content ?? '';
  }
  return text;
}

export function useExperienceHost() {
  const fx = useSkillsHost();
  let server: ModelServer | null = null;
  const clock = { now: Date.UTC(2026, 2, 4, 5, 6, 7) };
  const provider: TextProvider = { baseUrl: '', apiKey: 'test-key', model: 'fake-model', maxTokens: 1000, contextWindow: 10_000 };

  beforeAll(async () => {
    server = await startModelServer({ key: 'test-key' });
    provider.baseUrl = server.url + '/v1';
  });
  afterAll(async () => {
    await server?.stop();
  });
  beforeEach(() => {
    resetExperienceEnvironmentForTest();
    resetPromptCacheForTest();
    clock.now = Date.UTC(2026, 2, 4, 5, 6, 7);
    Object.assign(provider, { apiKey: 'test-key', model: 'fake-model', maxTokens: 1000, contextWindow: 10_000 });
    let seed = 7;
    setExperienceEnvironment({
      now: () => clock.now,
      // Backup names use UTC here so the test does not depend on the machine's zone.
      localTime: (ms) => {
        const d = new Date(ms);
        return {
          year: d.getUTCFullYear(),
          month: d.getUTCMonth() + 1,
          day: d.getUTCDate(),
          hour: d.getUTCHours(),
          minute: d.getUTCMinutes(),
          second: d.getUTCSeconds(),
        };
      },
      random: () => {
        seed = (seed * 16807) % 2147483647;
        return seed / 2147483647;
      },
      resolveTextProvider: () => ({ ...provider }),
      readCompletionBody: (response) => readStreamedText(response),
    });
    setPluginFetch((url, init) => fetch(url, init));
    server?.setScript([]);
  });
  afterEach(() => {
    setPluginFetch(null);
  });

  return {
    fx,
    clock,
    provider,
    get server(): ModelServer {
      if (!server) throw new Error('model server not started');
      return server;
    },
    script(turns: ModelTurn[]): void {
      server!.setScript(turns);
    },
    /** A file below the skills folder, or null when missing. */
    async file(rel: string): Promise<string | null> {
      const full = path.join(await experienceRoot(), rel);
      // The host writes texts with a byte-order mark; compare their content.
      return existsSync(full) ? readFileSync(full, 'utf8').replace(/^\uFEFF/, '') : null;
    },
  };
}
