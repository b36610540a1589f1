// Unpacking calls that model relays wrap in a call named "tool" (or
// "function"): the real tool's name and arguments.
import { type Obj, isObject } from '@/shell/values';

const WRAPPERS = ['tool', 'function', 'functioncall', 'function_call'];
const NAME_KEYS = ['name', 'tool', 'tool_name', 'toolName', 'function', 'function_name', 'functionName'];
const ARG_KEYS = ['arguments', 'parameters', 'args', 'input', 'params'];

export const isRelayName = (name: string): boolean => WRAPPERS.includes(String(name ?? '').trim().toLowerCase());

function asObject(v: unknown): Obj | undefined {
  if (isObject(v)) return v;
  if (typeof v === 'string') {
    try {
      const parsed: unknown = JSON.parse(v);
      return isObject(parsed) ? parsed : undefined;
    } catch {
      return undefined;
    }
  }
  return undefined;
}

/** The wrapped call, or none when the call is not a relay or names no usable tool. */
export function unpackRelayCall(name: string, args: unknown): { name: string; args: Obj } | undefined {
  if (!isRelayName(name)) return undefined;
  const outer = asObject(args);
  if (!outer) return undefined;
  const inner = NAME_KEYS.map((k) => outer[k]).find((v): v is string => typeof v === 'string' && v.trim() !== '')?.trim();
  if (!inner || isRelayName(inner)) return undefined;
  let real = ARG_KEYS.map((k) => asObject(outer[k])).find((v) => v !== undefined);
  if (!real) {
    real = {};
    for (const [k, v] of Object.entries(outer)) if (!NAME_KEYS.includes(k) && !ARG_KEYS.includes(k)) real[k] = v;
  }
  return { name: inner, args: real };
}
