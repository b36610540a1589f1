// Prints, one JSON line each, the imports of the given page files as the
// TypeScript parser reads them: [file, specifier or null, types only]. The
// import checker's test holds its own reading of the page against this one.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const ts = require('typescript');
const sfc = require('@vue/compiler-sfc');

function allTyped(elements) {
  return elements.length > 0 && elements.every((e) => e.isTypeOnly);
}

for (const file of process.argv.slice(2)) {
  const text = readFileSync(file, 'utf8');
  const found = [];
  const scripts = [];
  if (file.endsWith('.vue')) {
    const { descriptor } = sfc.parse(text);
    for (const block of [descriptor.script, descriptor.scriptSetup]) if (block) scripts.push(block.content);
    for (const style of descriptor.styles) if (style.src) found.push([style.src, false]);
  } else {
    scripts.push(text);
  }
  for (const code of scripts) {
    const sf = ts.createSourceFile(file, code, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
    const visit = (n) => {
      if (ts.isImportDeclaration(n)) {
        const c = n.importClause;
        const typed = !!c && (c.isTypeOnly || (!c.name && !!c.namedBindings && ts.isNamedImports(c.namedBindings) && allTyped(c.namedBindings.elements)));
        found.push([n.moduleSpecifier.text, typed]);
      } else if (ts.isExportDeclaration(n) && n.moduleSpecifier) {
        const typed = n.isTypeOnly || (!!n.exportClause && ts.isNamedExports(n.exportClause) && allTyped(n.exportClause.elements));
        found.push([n.moduleSpecifier.text, typed]);
      } else if (ts.isImportTypeNode(n) && ts.isLiteralTypeNode(n.argument)) {
        found.push([n.argument.literal.text, true]);
      } else if (ts.isCallExpression(n) && n.expression.kind === ts.SyntaxKind.ImportKeyword) {
        found.push([ts.isStringLiteral(n.arguments[0]) ? n.arguments[0].text : null, false]);
      } else if (ts.isCallExpression(n) && n.expression.getText(sf) === 'import.meta.glob' && ts.isStringLiteral(n.arguments[0])) {
        found.push([n.arguments[0].text, false]);
      } else if (ts.isNewExpression(n) && n.expression.getText(sf) === 'URL' && n.arguments?.length === 2
        && n.arguments[1].getText(sf) === 'import.meta.url' && ts.isStringLiteralLike(n.arguments[0])) {
        found.push([n.arguments[0].text, false]);
      }
      ts.forEachChild(n, visit);
    };
    visit(sf);
  }
  for (const [spec, typed] of found) console.log(JSON.stringify([file, spec, typed]));
}
