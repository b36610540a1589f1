// Vitest fixture: the real host (`hostcall --stdio`) in a temporary folder,
// installed as the page's transport and removed afterwards even when a test
// fails. With scope "test" every test gets its own host and data root; with
// scope "file" one host serves the file and every test gets a fresh empty
// folder `dir` of its own (cheaper, for tests that pass their roots).
import { mkdtempSync } from 'node:fs';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach } from 'vitest';
import { setTransport } from '@/host/invoke';
import { resetHostPlatformForTest } from '@/host/platform';
import { TestHost, type TestHostOptions } from './testHost';

export interface HostFixture {
  /** The host of the running test. */
  readonly host: TestHost;
  /** An empty folder for the running test, inside the host's temporary folder. */
  readonly dir: string;
}

export interface HostFixtureOptions extends Omit<TestHostOptions, 'exeDir'> {
  scope?: 'test' | 'file';
}

export function useTestHost({ scope = 'test', ...options }: HostFixtureOptions = {}): HostFixture {
  let current: TestHost | null = null;
  let dir = '';
  const start = (): void => {
    current = TestHost.inTempFolder(options);
  };
  const stop = async (): Promise<void> => {
    await current?.close();
    current = null;
  };
  if (scope === 'file') {
    beforeAll(start);
    afterAll(stop);
  } else {
    beforeEach(start);
    afterEach(stop);
  }
  beforeEach(() => {
    dir = mkdtempSync(path.join(current!.root, 'test-'));
    setTransport(current);
    resetHostPlatformForTest();
  });
  afterEach(() => {
    setTransport(null);
  });
  return {
    get host(): TestHost {
      if (!current) throw new Error('the test host exists only inside a test');
      return current;
    },
    get dir(): string {
      return dir;
    },
  };
}
