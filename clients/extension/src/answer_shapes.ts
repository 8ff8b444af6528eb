// The data each action's answer holds, as the client's methods promise it to their callers.
// A host that answers with another shape (a buggy or foreign one) fails the request instead
// of handing the caller something its types do not describe. Members beyond these are kept.
import { libraryError } from './error_table.js';
import type { JsonValue } from './transport.js';

type MemberType = 'number' | 'string' | 'boolean' | 'true';

/** For each action, its answer's members and their types; a name ending in `?` may be missing. */
export const ANSWER_SHAPES = {
  ping: { bridgePort: 'number', host: 'string' },
  bridgeToken: { token: 'string' },
  wakeDesktop: { desktopInstalled: 'boolean', desktopRunning: 'boolean', launched: 'boolean', 'starting?': 'boolean' },
  registerExtension: { registered: 'true' },
} as const satisfies Readonly<Record<string, Readonly<Record<string, MemberType>>>>;

/** `data` when it has the shape of `action`'s answer; else a `HOST_ERROR` naming the shape. */
export function answerOfShape<T>(action: keyof typeof ANSWER_SHAPES, data: JsonValue): T {
  const shape: Readonly<Record<string, MemberType>> = ANSWER_SHAPES[action];
  const members = Object.entries(shape);
  if (!members.every(([name, type]) => hasMember(data, name, type))) {
    const described = members.map(([name, type]) => `${name}: ${type}`).join(', ');
    throw libraryError('HOST_ERROR', `the answer to ${action} is not { ${described} }`);
  }
  return data as T;
}

function hasMember(data: JsonValue, name: string, type: MemberType): boolean {
  if (typeof data !== 'object' || data === null || Array.isArray(data)) return false;
  const optional = name.endsWith('?');
  const value = data[optional ? name.slice(0, -1) : name];
  if (value === undefined) return optional;
  return type === 'true' ? value === true : typeof value === type;
}
