// Whether the library still holds an object: a full garbage collection, then a look through
// a WeakRef.
import v8 from 'node:v8';
import vm from 'node:vm';

import { settle } from './outcome.js';

v8.setFlagsFromString('--expose-gc');
const collectGarbage = vm.runInNewContext('gc') as () => void;

/** Whether the object `ref` points to is gone once nothing runs and the garbage is collected. */
export async function released(ref: WeakRef<object>): Promise<boolean> {
  // A WeakRef keeps its object until the job that made or read it has ended.
  await settle();
  collectGarbage();
  return ref.deref() === undefined;
}
