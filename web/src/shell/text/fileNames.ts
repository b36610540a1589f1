// The parts of a file name or path, split at "/" or "\" (paths come from
// every platform the host runs on).

/** The last segment of a path: the text after its last "/" or "\" ("" after a trailing one). */
export function fileBaseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/**
 * The lower-case extension of a file name or path: the text after the last
 * dot of its last segment, "" when there is none. With `alphanumeric` only
 * letters and digits count as an extension ("a.tar-gz" has none then).
 */
export function fileExtension(path: string, options: { alphanumeric?: boolean } = {}): string {
  const m = (options.alphanumeric ? /\.([a-z0-9]+)$/i : /\.([^./\\]+)$/).exec(path);
  return m ? m[1]!.toLowerCase() : '';
}
