// Keeps the command map honest: the host's own list of commands (hostcall
// --list, from the command table the host dispatches by) and the map's
// HostCommands name the same commands, with the same argument keys, the same
// optional ones and arguments of the same kind.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { hostcallPath } from '@tests/support/host/testHost';

type Arg = { key: string; optional: boolean; kind: string };

// The host's kinds as the page's types can tell them apart.
const KIND_OF_HOST: Record<string, string> = {
  text: 'text',
  channel: 'text',
  bool: 'bool',
  count: 'number',
  'small count': 'number',
  number: 'number',
  'text list': 'text list',
  'byte list': 'byte list',
  headers: 'headers',
  'text map': 'text map',
  record: 'record',
  json: 'json',
};

/** "fs_read_text   async  root: text, rel: text" → the command and its arguments. */
function hostCommands(): Map<string, Arg[]> {
  const out = new Map<string, Arg[]>();
  for (const line of execFileSync(hostcallPath(), ['--list'], { encoding: 'utf8' }).trim().split('\n')) {
    const m = /^(\S+)\s+(?:sync|async)\s+(.*)$/.exec(line);
    if (!m) throw new Error(`unexpected --list line: ${line}`);
    const args = m[2] === '(no arguments)' ? [] : m[2]!.split(', ');
    out.set(
      m[1]!,
      args.map((a) => {
        const [, key, optional, kind] = /^(\w+)(\??): (.+)$/.exec(a) ?? [];
        return { key: key!, optional: optional === '?', kind: KIND_OF_HOST[kind!] ?? `unknown host kind ${kind}` };
      }),
    );
  }
  return out;
}

/** The kind of an argument's type in the map (null and undefined set aside). */
function kindOf(checker: ts.TypeChecker, type: ts.Type): string {
  if (type.flags & (ts.TypeFlags.Unknown | ts.TypeFlags.Any)) return 'json';
  const t = checker.getNonNullableType(type);
  if (t.flags & ts.TypeFlags.StringLike) return 'text';
  if (t.flags & ts.TypeFlags.BooleanLike || (t.isUnion() && t.types.every((u) => u.flags & ts.TypeFlags.BooleanLiteral))) return 'bool';
  if (t.flags & ts.TypeFlags.NumberLike) return 'number';
  if (checker.isArrayType(t)) {
    const item = checker.getTypeArguments(t as ts.TypeReference)[0]!;
    if (checker.isTupleType(item)) return 'headers';
    if (item.flags & ts.TypeFlags.StringLike) return 'text list';
    if (item.flags & ts.TypeFlags.NumberLike) return 'byte list';
  }
  if (checker.getIndexInfoOfType(t, ts.IndexKind.String)) return 'text map';
  if (t.flags & ts.TypeFlags.Object) return 'record';
  return checker.typeToString(t);
}

/** The map's commands and their arguments, read from its types. */
function mapCommands(): Map<string, Arg[]> {
  const file = path.join(path.dirname(fileURLToPath(import.meta.url)), 'commands.ts');
  const program = ts.createProgram([file], { strict: true, noEmit: true, types: [] });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(file)!;
  const decl = source.statements.find((s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === 'HostCommands');
  if (!decl) throw new Error('HostCommands not found');
  const out = new Map<string, Arg[]>();
  for (const command of checker.getTypeAtLocation(decl).getProperties()) {
    const entry = checker.getTypeOfSymbolAtLocation(command, decl);
    const args = checker.getTypeOfSymbolAtLocation(entry.getProperty('args')!, decl);
    out.set(
      command.name,
      args.getProperties().map((arg) => ({
        key: arg.name,
        optional: (arg.flags & ts.SymbolFlags.Optional) !== 0,
        kind: kindOf(checker, checker.getTypeOfSymbolAtLocation(arg, decl)),
      })),
    );
  }
  return out;
}

const byKey = (args: Arg[]) => [...args].sort((a, b) => a.key.localeCompare(b.key));

describe('the host command map', () => {
  it('names every command of the host, with its arguments as the host declares them', () => {
    const host = hostCommands();
    const map = mapCommands();
    expect(host.size).toBeGreaterThan(50);
    expect([...map.keys()].sort()).toEqual([...host.keys()].sort());
    for (const [name, args] of host) {
      expect({ name, args: byKey(map.get(name) ?? []) }).toEqual({ name, args: byKey(args) });
    }
  });
});
