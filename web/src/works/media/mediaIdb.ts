// Media bytes in the browser's IndexedDB: the plain browser's media store and
// the desktop's fallback for media saved before the work had a folder.
const DB_NAME = 'palvoWorkshop';
const STORE = 'blobs';

let opening: Promise<IDBDatabase> | null = null;

function openDb(): Promise<IDBDatabase> {
  opening ??= new Promise<IDBDatabase>((resolve, reject) => {
    const req = indexedDB.open(DB_NAME, 1);
    req.onupgradeneeded = () => {
      if (!req.result.objectStoreNames.contains(STORE)) req.result.createObjectStore(STORE);
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('IndexedDB 打开失败'));
  }).catch((e: unknown) => {
    // A failed open is tried again next time.
    opening = null;
    throw e;
  });
  return opening;
}

function run<T>(mode: IDBTransactionMode, act: (store: IDBObjectStore) => IDBRequest): Promise<T> {
  return openDb().then(
    (db) =>
      new Promise<T>((resolve, reject) => {
        const tx = db.transaction(STORE, mode);
        const req = act(tx.objectStore(STORE));
        tx.oncomplete = () => resolve(req.result as T);
        tx.onerror = () => reject(tx.error ?? req.error);
        tx.onabort = () => reject(tx.error ?? new Error('IndexedDB 事务中止'));
      }),
  );
}

/** Stores the bytes of a value (read back as a Blob without type, as from disk). */
export async function idbPut(key: string, value: Blob | Uint8Array | string): Promise<void> {
  const bytes =
    value instanceof Blob
      ? new Uint8Array(await value.arrayBuffer())
      : typeof value === 'string'
        ? new TextEncoder().encode(value)
        : value;
  await run<unknown>('readwrite', (s) => s.put(bytes, key));
}

/** The stored value as a Blob, or null. */
export async function idbGet(key: string): Promise<Blob | null> {
  const v = await run<unknown>('readonly', (s) => s.get(key));
  if (v === undefined || v === null) return null;
  if (v instanceof Blob) return v;
  if (typeof v === 'string' || v instanceof Uint8Array || v instanceof ArrayBuffer) return new Blob([v as BlobPart]);
  return null;
}

export function idbDel(key: string): Promise<void> {
  return run<unknown>('readwrite', (s) => s.delete(key)).then(() => {});
}
