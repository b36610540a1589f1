// The multipart form class handed to sites as `FormData`: the page's form
// data that also takes byte buffers as file parts and can hand over its
// encoded bytes, so that the host fetch sends bytes, never a form object.

export interface MultipartBody {
  body: Uint8Array;
  contentType: string;
}

// A placeholder request lets the page's networking encode the form; it is never sent.
const PLACEHOLDER = 'https://multipart.invalid/multipart';

type AppendOptions = string | { filename?: string; contentType?: string } | undefined;

export class SiteFormData extends FormData {
  private encoded: { contentType: string; boundary: string; body: Promise<Uint8Array> } | null = null;

  override append(name: string, value: unknown, options?: AppendOptions): void {
    this.encoded = null;
    const filename = typeof options === 'string' ? options : options?.filename;
    if (value instanceof Uint8Array) {
      const type = (typeof options === 'object' && options?.contentType) || 'application/octet-stream';
      super.append(name, new File([value as Uint8Array<ArrayBuffer>], filename || 'file', { type }));
    } else if (value instanceof Blob) {
      // A File carries its name into every encoder; a bare Blob with a name may lose it.
      super.append(name, filename ? new File([value], filename, { type: value.type }) : value);
    } else {
      super.append(name, value as string);
    }
  }

  override set(name: string, value: unknown, filename?: string): void {
    this.encoded = null;
    if (value instanceof Blob && filename !== undefined) super.set(name, new File([value], filename, { type: value.type }));
    else super.set(name, value as string);
  }

  override delete(name: string): void {
    this.encoded = null;
    super.delete(name);
  }

  private encode(): { contentType: string; boundary: string; body: Promise<Uint8Array> } {
    if (!this.encoded) {
      const request = new Request(PLACEHOLDER, { method: 'POST', body: this });
      const contentType = request.headers.get('content-type') ?? '';
      const boundary = /boundary=([^;]+)/i.exec(contentType)?.[1]?.replace(/^"|"$/g, '') ?? '';
      this.encoded = { contentType, boundary, body: request.arrayBuffer().then((b) => new Uint8Array(b)) };
    }
    return this.encoded;
  }

  getHeaders(): Record<string, string> {
    return { 'content-type': this.encode().contentType };
  }

  getBoundary(): string {
    return this.encode().boundary;
  }

  async toMultipartBody(): Promise<MultipartBody> {
    const { contentType, body } = this.encode();
    return { body: await body, contentType };
  }
}

export function isMultipartForm(value: unknown): value is { toMultipartBody(): Promise<MultipartBody> } {
  return typeof value === 'object' && value !== null && typeof (value as { toMultipartBody?: unknown }).toMultipartBody === 'function';
}
