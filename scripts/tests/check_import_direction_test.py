"""scripts/check-import-direction run on small page trees made at test time."""
import contextlib
import importlib.machinery
import importlib.util
import io
import json
import pathlib
import shutil
import subprocess
import tempfile
import textwrap
import unittest
import unittest.mock

SCRIPTS = pathlib.Path(__file__).resolve().parent.parent
REPO = SCRIPTS.parent


def load_checker():
    loader = importlib.machinery.SourceFileLoader("check_import_direction", str(SCRIPTS / "check-import-direction"))
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


checker = load_checker()

VITE_CONFIG = """\
export default defineConfig({
  resolve: {
    alias: [
      { find: '@', replacement: fileURLToPath(new URL('./src', import.meta.url)) },
      { find: /^@mariozechner\\/pi-ai$/, replacement: fileURLToPath(new URL('./src/agent/text/core.ts', import.meta.url)) },
    ],
  },
  test: {
    alias: [{ find: '@tests', replacement: fileURLToPath(new URL('./tests', import.meta.url)) }],
  },
});
"""

# A page whose imports all point down or stay inside their folder. Keys are
# paths under web/src, or under the checkout when they start with "web/".
CLEAN_TREE = {
    "host/index.ts": "export * from './invoke';\n",
    "host/invoke.ts": "export const invoke = 1;\n",
    "web/tests/support/testHost.ts": "import { it } from 'vitest';\nimport { invoke } from '@/host';\nexport const t = it;\n",
    "shell/values.ts": "import { invoke } from '@/host';\nexport const v = invoke;\n",
    "net/apiFetch.ts": "import { v } from '../shell/values';\nexport const f = v;\n",
    "sites/site.ts": "import type { f } from '@/net/apiFetch';\nexport const s = 1;\n",
    "works/record.ts": "export * from '@/sites/site';\nimport '@/shell/theme.css';\n",
    "works/views/Home.vue": textwrap.dedent("""\
        <script setup lang="ts">
        import { s } from '@/sites/site';
        const w = new Worker(new URL('./thumb.ts', import.meta.url));
        </script>
        <template><p>{{ s }}</p></template>
        <style scoped src="./home.css"></style>
        """),
    "works/views/thumb.ts": "export {};\n",
    "works/views/home.css": "p {}\n",
    "web/tests/support/worksFixture.ts": "import { agent } from '@/agent/text/core';\nexport const w = agent;\n",
    "works/record.test.ts": "import { agent } from '@/agent/text/core';\nimport { t } from '@tests/support/testHost';\n",
    "shell/theme.css": "",
    "agent/text/core.ts": "export const agent = 1;\n",
    "agent/chat.ts": "import { agent } from '@mariozechner/pi-ai';\nexport const c = () => import('@/works/views/Home.vue');\n",
    "main.ts": "import { c } from './agent/chat';\n",
}

LAYERS = [["host"], ["shell"], ["net"], ["sites"], ["works"], ["agent"]]


def map_text(layers):
    rows = "\n".join(f"| {rank} | `{folder}/` | role | below |"
                     for rank, folders in enumerate(layers) for folder in folders)
    return f"# Architecture\n\n## Page modules\n\n| layer | folder | role | may import |\n|---|---|---|---|\n{rows}\n\n## Next\n"


class PageTree:
    """A temporary checkout holding web/src, its vite config, an allow-list and a map."""

    def __init__(self, files, allow="", layers=LAYERS):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="import-direction-"))
        self.web = self.root / "web"
        (self.web / "src").mkdir(parents=True)
        (self.web / "vite.config.ts").write_text(VITE_CONFIG, encoding="utf-8")
        for rel, text in files.items():
            self.write(rel, text)
        self.allow = self.root / "allow.txt"
        self.allow.write_text(allow, encoding="utf-8")
        self.map = self.root / "architecture.md"
        self.map.write_text(map_text(layers), encoding="utf-8")

    def write(self, rel, text):
        path = self.root / rel if rel.startswith("web/") else self.web / "src" / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")

    def check(self):
        """(exit status, printed fault lines)"""
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            status = checker.main(["--web", str(self.web), "--allow", str(self.allow), "--map", str(self.map)])
        return status, out.getvalue().splitlines()

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class CheckerTest(unittest.TestCase):
    def setUp(self):
        self.patch = unittest.mock.patch.object(checker, "LAYERS", LAYERS)
        self.patch.start()
        self.rank = unittest.mock.patch.object(
            checker, "RANK", {f: r for r, fs in enumerate(LAYERS) for f in fs})
        self.rank.start()
        self.trees = []

    def tearDown(self):
        self.rank.stop()
        self.patch.stop()
        for tree in self.trees:
            tree.remove()

    def tree(self, extra=None, allow="", drop=(), layers=LAYERS):
        files = {k: v for k, v in CLEAN_TREE.items() if k not in drop}
        files.update(extra or {})
        tree = PageTree(files, allow, layers)
        self.trees.append(tree)
        return tree


class CleanTree(CheckerTest):
    def test_downward_imports_of_every_form_tests_and_test_support_pass(self):
        status, faults = self.tree().check()
        self.assertEqual((status, faults), (0, []))


class UpwardImports(CheckerTest):
    # (importer, source, fault expected at line 2 of the importer)
    CASES = [
        ("net/a.ts", "// static\nimport { s } from '@/sites/site';\n", "net/ imports sites/site.ts from a higher layer (static)"),
        ("net/a.ts", "// type\nimport type { s } from '@/sites/site';\n", "(static, types only)"),
        ("net/a.ts", "// inline types\nimport { type s, type t } from '../sites/site';\n", "(static, types only)"),
        ("net/a.ts", "// side effect\nimport '@/sites/site';\n", "(side-effect)"),
        ("net/a.ts", "// dynamic\nconst m = () => import('@/sites/site');\n", "(dynamic)"),
        ("net/a.ts", "// type position\nlet m: typeof import('@/sites/site') | null = null;\n", "(dynamic, types only)"),
        ("net/a.ts", "// re-export\nexport * from '@/sites/site';\n", "(re-export)"),
        ("net/a.ts", "export { v as w }\nexport * from '@/sites/site';\n", "(re-export)"),
        ("net/a.ts", "// named re-export\nexport { s as t } from '@/sites/site';\n", "(re-export)"),
        ("net/a.ts", "const quote = /[`'\"]/g;\nimport { s } from '@/sites/site';\nconst t = `x`;\n", "(static)"),
        ("net/a.ts", "// worker\nnew Worker(new URL('../sites/site.ts', import.meta.url));\n", "(worker)"),
        ("net/a.ts", "// library alias\nimport { agent } from '@mariozechner/pi-ai';\n", "net/ imports agent/text/core.ts"),
        ("net/a.ts", "// folder index\nimport { invoke } from '@/works';\n", "net/ imports works/index.ts"),
        ("shell/A.vue", "<script setup lang=\"ts\">\nimport { s } from '@/sites/site';\n</script>\n", "shell/ imports sites/site.ts"),
        ("shell/A.vue", "<template><p /></template>\n<style src=\"../works/views/home.css\"></style>\n", "(src)"),
    ]

    def test_each_import_form_pointing_up_fails_at_its_line(self):
        for importer, source, expected in self.CASES:
            with self.subTest(importer=importer, source=source):
                tree = self.tree({importer: source, "works/index.ts": "export const invoke = 1;\n"})
                status, faults = tree.check()
                self.assertEqual(status, 1)
                self.assertEqual(len(faults), 1, faults)
                self.assertTrue(faults[0].startswith(f"web/src/{importer}:2: "), faults[0])
                self.assertIn(expected, faults[0])

    def test_import_shaped_text_in_comments_strings_templates_and_regexes_is_not_read(self):
        source = textwrap.dedent("""\
            // import { s } from '@/sites/site';
            /* export * from '@/sites/site'; */
            const a = "import('@/sites/site')";
            const b = `import { s } from '@/sites/site'; ${'x' + `import('@/agent/chat')`}`;
            const c = /import\\('@\\/agent\\/chat'\\)[/]/.test(a) ? 1 / 2 : 0;
            import { v } from '@/shell/values';
            """)
        status, faults = self.tree({"net/a.ts": source}).check()
        self.assertEqual((status, faults), (0, []))


class TestSupport(CheckerTest):
    def test_production_import_of_test_support_fails_in_any_folder(self):
        cases = {
            "agent/x.ts": "import { w } from '@tests/support/worksFixture';\n",
            "agent/y.ts": "const h = () => import('@/harness/HomeHarness.vue');\n",
            "shell/z.ts": "import type { t } from '../../tests/support/testHost';\n",
            "host/w.ts": "const t = () => import('@tests/support/testHost');\n",
            "works/q.ts": "import data from './fixtures/case.json';\n",
        }
        tree = self.tree({**cases, "harness/HomeHarness.vue": "<template><p /></template>\n",
                          "works/fixtures/case.json": "{}\n"})
        status, faults = tree.check()
        self.assertEqual(status, 1)
        self.assertEqual(sorted(f.split(": ", 1)[1] for f in faults), [
            "imports test support harness/HomeHarness.vue",
            "imports test support web/tests/support/testHost.ts",
            "imports test support web/tests/support/testHost.ts",
            "imports test support web/tests/support/worksFixture.ts",
            "imports test support works/fixtures/case.json",
        ])

    def test_production_file_using_test_tooling_is_test_support_under_a_wrong_name(self):
        for source in ("import { vi } from 'vitest';\n", "import { readFileSync } from 'node:fs';\n",
                       "import { start } from '../../../scripts/fakes/model-server.mjs';\n"):
            with self.subTest(source=source):
                tree = self.tree({"works/helper.ts": source})
                (tree.root / "scripts" / "fakes").mkdir(parents=True)
                (tree.root / "scripts" / "fakes" / "model-server.mjs").write_text("export {};\n")
                status, faults = tree.check()
                self.assertEqual(status, 1)
                self.assertEqual(len(faults), 1, faults)
                self.assertTrue(faults[0].startswith("web/src/works/helper.ts:1: imports test"), faults[0])


class AllowList(CheckerTest):
    UPWARD = {"net/a.ts": "import { s } from '@/sites/site';\n"}

    def test_a_listed_import_passes_and_an_entry_that_no_longer_occurs_fails(self):
        allow = "# upward\nnet/a.ts -> sites/site.ts  # reason\n"
        self.assertEqual(self.tree(self.UPWARD, allow).check(), (0, []))
        status, faults = self.tree({}, allow).check()
        self.assertEqual(status, 1)
        self.assertEqual(faults, ["allow.txt:2: net/a.ts -> sites/site.ts no longer occurs; remove the entry"])

    def test_entries_need_a_reason_and_occur_once(self):
        allow = "net/a.ts -> sites/site.ts\nnet/a.ts -> sites/site.ts  # twice\n"
        status, faults = self.tree(self.UPWARD, allow).check()
        self.assertEqual(status, 1)
        self.assertEqual(faults, ["allow.txt:1: the entry gives no reason",
                                  "allow.txt:2: net/a.ts -> sites/site.ts is listed twice"])


class TreeFaults(CheckerTest):
    def test_unresolved_imports_unlayered_folders_and_map_drift_fail(self):
        tree = self.tree({"net/a.ts": "import { x } from './missing';\n", "extra/b.ts": "export {};\n"})
        tree.map.write_text(map_text([["host"], ["net"], ["shell"], ["sites"], ["works"], ["gone"]]), encoding="utf-8")
        status, faults = tree.check()
        self.assertEqual(status, 1)
        self.assertEqual(faults, [
            "web/src/extra/b.ts: folder extra/ has no layer in check-import-direction",
            "web/src/net/a.ts:1: cannot resolve './missing'",
            "architecture.md: the page table has no row for agent/",
            "architecture.md: the page table puts net/ in layer 1, the checker in 2",
            "architecture.md: the page table puts shell/ in layer 2, the checker in 1",
            "architecture.md: the page table lists gone/, which has no layer in the checker",
        ])


class AgreesWithTypeScript(unittest.TestCase):
    """The checker's reading of the real page equals the TypeScript parser's."""

    HELPER = SCRIPTS / "tests" / "ts_imports.mjs"

    @unittest.skipUnless((REPO / "web" / "node_modules" / "typescript").is_dir() and shutil.which("node"),
                         "needs the page's dependencies (scripts/bootstrap)")
    def test_every_import_of_the_page_is_read_as_the_compiler_reads_it(self):
        src = REPO / "web" / "src"
        files = sorted(p for p in src.rglob("*") if p.suffix in (".ts", ".vue") and not p.name.endswith(".d.ts"))
        listing = subprocess.run(["node", str(self.HELPER), *map(str, files)], cwd=REPO / "web",
                                 check=True, capture_output=True, text=True).stdout
        compiler = sorted((tuple(json.loads(line)) for line in listing.splitlines()), key=repr)
        ours = sorted(((str(p), imp.spec, imp.type_only) for p in files for imp in checker.imports_of(p)), key=repr)
        self.assertGreater(len(ours), 1000)
        missing = sorted(set(compiler) - set(ours), key=repr)
        extra = sorted(set(ours) - set(compiler), key=repr)
        self.assertEqual((missing[:10], extra[:10]), ([], []))
        self.assertEqual(ours, compiler)


if __name__ == "__main__":
    unittest.main()
