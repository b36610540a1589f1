// open_folder on the real host: trusted folders at once, others after approval, never the root or home.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { ROOT_REFUSED_TEXT, createOpenFolderTool } from './openFolder';
import { runner } from '@tests/support/fixtures/projectToolsFixture';

const w = useWorksHost();

function setup(approve: boolean) {
  const cwd: string[] = [];
  const asked: string[] = [];
  const home = path.join(w.fx.dir, 'home');
  const run = runner([
    createOpenFolderTool({
      setFolderCwd: (p) => void cwd.push(p),
      trustedRoots: () => [w.works],
      homeDir: () => home,
      approveFolder: async (p) => {
        asked.push(p);
        return approve;
      },
    }),
  ]);
  return { cwd, asked, home, run: (p: string) => run('open_folder', { path: p }) };
}

describe('open_folder', () => {
  it('sets a folder under the works root at once', async () => {
    const inWorks = path.join(w.works, '.palvo', '作品');
    mkdirSync(inWorks, { recursive: true });
    const { cwd, asked, run } = setup(false);
    expect((await run(inWorks + '/')).text).toBe(`已把文件夹「${inWorks}」设为工作目录。`);
    expect([cwd, asked]).toEqual([[inWorks], []]);
  });

  it('asks for any other folder and keeps the working folder on a refusal', async () => {
    const other = path.join(w.fx.dir, 'elsewhere');
    mkdirSync(other, { recursive: true });
    const refused = setup(false);
    expect((await refused.run(other)).details).toMatchObject({ reason: 'folder_not_approved' });
    expect([refused.cwd, refused.asked]).toEqual([[], [other]]);
    const approved = setup(true);
    expect((await approved.run(other)).details).toEqual({ root: other });
    expect(approved.cwd).toEqual([other]);
  });

  it.each([
    ['the root', () => '/', () => ROOT_REFUSED_TEXT],
    ['the home folder', (home: string) => home, () => ROOT_REFUSED_TEXT],
    ['a missing folder', (home: string) => `${home}-missing`, (home: string) => `文件夹「${home}-missing」不存在。请核对路径，或用 list_projects 选择已有项目。`],
  ])('refuses %s with the folder-not-found answer', async (_case, target, text) => {
    const { cwd, asked, home, run } = setup(true);
    mkdirSync(home, { recursive: true });
    const r = await run(target(home));
    expect([r.text, r.details.reason, cwd, asked]).toEqual([text(home), 'folder_not_found', [], []]);
  });

  it('treats a file as a missing folder', async () => {
    const file = path.join(w.fx.dir, 'note.txt');
    writeFileSync(file, 'x');
    expect((await setup(true).run(file)).details).toMatchObject({ reason: 'folder_not_found' });
  });
});
