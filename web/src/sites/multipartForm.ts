// The multipart form class handed to sites as `FormData`: the page's form
// data that also takes byte buffers as file parts and hands over its encoded
// bytes, so that the host fetch sends bytes, never a form object. The bytes
// come from our own encoder: the web view refuses to encode a form that holds
// a file.
import { encodeFormData, newMultipartBoundary } from '@/host/multipart';

export interface MultipartBody {
  body: Uint8Array;
  contentType: string;
}

type AppendOptions = string | { filename?: string; contentType?: string } | undefined;

export class SiteFormData extends FormData {
  // Fixed for the form's life: sites read it (getHeaders, getBoundary) before the body is encoded.
  private readonly boundary = newMultipartBoundary();

  override append(name: string, value: unknown, options?: AppendOptions): void {
    const filename = typeof options === 'string' ? options : options?.filename;
    if (value instanceof Uint8Array) {
      const type = (typeof options === 'object' && options?.contentType) || 'application/octet-stream';
      super.append(name, new File([value as Uint8Array<ArrayBuffer>], filename || 'file', { type }));
    } else if (value instanceof Blob) {
      // A File carries its name into the form; a bare Blob would be named "blob".
      super.append(name, filename ? new File([value], filename, { type: value.type }) : value);
    } else {
      super.append(name, value as string);
    }
  }

  override set(name: string, value: unknown, filename?: string): void {
    if (value instanceof Blob && filename !== undefined) super.set(name, new File([value], filename, { type: value.type }));
    else super.set(name, value as string);
  }

  getHeaders(): Record<string, string> {
    return { 'content-type': `multipart/form-data; boundary=${this.boundary}` };
  }

  getBoundary(): string {
    return this.boundary;
  }

  async toMultipartBody(): Promise<MultipartBody> {
    const { body, contentType } = await encodeFormData(this, this.boundary);
    return { body, contentType };
  }
}

export function isMultipartForm(value: unknown): value is { toMultipartBody(): Promise<MultipartBody> } {
  return typeof value === 'object' && value !== null && typeof (value as { toMultipartBody?: unknown }).toMultipartBody === 'function';
}
