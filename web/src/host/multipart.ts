// multipart/form-data bodies encoded by our own code (RFC 7578, with the
// escaping rules browsers use), so that a form holding files becomes the same
// bytes in the window, in a worker and in Node. The web view's own encoder
// (a Request or Response built on a FormData) refuses forms that hold a file.
//
// Pure functions of their input: only TextEncoder, crypto.getRandomValues and
// Blob.arrayBuffer are used, all of which a worker has too.

/** One field: text, or a file part with its name, type and raw bytes. */
export type MultipartValue = string | { bytes: Uint8Array; filename: string; contentType: string };

export interface MultipartEntry {
  name: string;
  value: MultipartValue;
}

export interface MultipartBody {
  body: Uint8Array<ArrayBuffer>;
  /** `multipart/form-data; boundary=…`, the header value to send with the body. */
  contentType: string;
  boundary: string;
}

const BOUNDARY_CHARS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';

/** A fresh boundary: a fixed prefix and 24 random letters and digits. */
export function newMultipartBoundary(): string {
  const random = new Uint8Array(24);
  crypto.getRandomValues(random);
  let tail = '';
  for (const byte of random) tail += BOUNDARY_CHARS[byte % BOUNDARY_CHARS.length];
  return `----OrvaFormBoundary${tail}`;
}

// Lone CR and lone LF become CRLF in names and text values, as browsers send them.
const normalizeNewlines = (text: string): string => text.replace(/\r\n|\r|\n/g, '\r\n');

// A quoted header parameter cannot hold a quote or a line break: they are percent-escaped.
const escapeParam = (text: string): string => text.replace(/\r/g, '%0D').replace(/\n/g, '%0A').replace(/"/g, '%22');

/** The body of a multipart/form-data request for the entries, in their order. */
export function encodeMultipart(entries: readonly MultipartEntry[], boundary: string = newMultipartBoundary()): MultipartBody {
  const encoder = new TextEncoder();
  const chunks: Uint8Array[] = [];
  for (const { name, value } of entries) {
    const disposition = `Content-Disposition: form-data; name="${escapeParam(normalizeNewlines(name))}"`;
    if (typeof value === 'string') {
      chunks.push(encoder.encode(`--${boundary}\r\n${disposition}\r\n\r\n${normalizeNewlines(value)}\r\n`));
    } else {
      const type = value.contentType || 'application/octet-stream';
      chunks.push(encoder.encode(`--${boundary}\r\n${disposition}; filename="${escapeParam(value.filename)}"\r\nContent-Type: ${type}\r\n\r\n`));
      chunks.push(value.bytes);
      chunks.push(encoder.encode('\r\n'));
    }
  }
  chunks.push(encoder.encode(`--${boundary}--\r\n`));
  let length = 0;
  for (const chunk of chunks) length += chunk.byteLength;
  const body = new Uint8Array(length);
  let at = 0;
  for (const chunk of chunks) {
    body.set(chunk, at);
    at += chunk.byteLength;
  }
  return { body, contentType: `multipart/form-data; boundary=${boundary}`, boundary };
}

/**
 * The entries of a form with every file read into bytes. A Blob appended
 * without a name is a file named "blob", as the form itself reports it.
 */
export async function formDataEntries(form: FormData): Promise<MultipartEntry[]> {
  const out: MultipartEntry[] = [];
  for (const [name, value] of form.entries()) {
    if (typeof value === 'string') {
      out.push({ name, value });
    } else {
      const blob = value as Blob;
      const filename = typeof (blob as File).name === 'string' ? (blob as File).name : 'blob';
      out.push({ name, value: { bytes: new Uint8Array(await blob.arrayBuffer()), filename, contentType: blob.type } });
    }
  }
  return out;
}

/** A FormData encoded by encodeMultipart. */
export async function encodeFormData(form: FormData, boundary?: string): Promise<MultipartBody> {
  return encodeMultipart(await formDataEntries(form), boundary);
}
