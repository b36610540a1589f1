// Makes small thumbnails off the page's thread: each job's image is decoded
// resized to the asked width, drawn and encoded as WebP at quality 0.82 (an
// engine without a WebP encoder gives PNG). A 4000×3000 picture takes a
// fifth of a second to decode, which would otherwise stall the page's frames
// while a library of cards fills in its thumbnails.
import { errorText } from '@/host/errorText';

interface ThumbJob {
  id: number;
  blob: Blob;
  width: number;
}

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<ThumbJob>) => void) | null;
  postMessage(message: unknown): void;
};

scope.onmessage = async (e) => {
  const { id, blob, width } = e.data;
  try {
    const bitmap = await createImageBitmap(blob, { resizeWidth: width, resizeQuality: 'medium' });
    try {
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext('2d');
      if (!ctx) throw new Error('no 2d context');
      ctx.drawImage(bitmap, 0, 0);
      scope.postMessage({ id, blob: await canvas.convertToBlob({ type: 'image/webp', quality: 0.82 }) });
    } finally {
      bitmap.close();
    }
  } catch (err) {
    scope.postMessage({ id, error: errorText(err) });
  }
};
