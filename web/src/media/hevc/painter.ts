// Painting a decoded YUV 4:2:0 frame: limited-range BT.601 to RGB. The GPU
// does the conversion where WebGL runs (three one-byte textures and a
// fragment shader); elsewhere the frame is converted in script and put on a
// 2D canvas. Both give the same colours.
import type { DecodedFrame } from './clock';

// Per-value products of the conversion, worked out once.
const Y_TERM = new Float32Array(256);
const RV = new Float32Array(256);
const GU = new Float32Array(256);
const GV = new Float32Array(256);
const BU = new Float32Array(256);
for (let i = 0; i < 256; i++) {
  Y_TERM[i] = 1.164 * (i - 16);
  RV[i] = 1.596 * (i - 128);
  GU[i] = -0.392 * (i - 128);
  GV[i] = -0.813 * (i - 128);
  BU[i] = 2.017 * (i - 128);
}

/**
 * The frame's pixels as RGBA (alpha 255), chroma planes subsampled 2 × 2:
 * R = 1.164c + 1.596e, G = 1.164c − 0.392d − 0.813e, B = 1.164c + 2.017d
 * with c = Y − 16, d = U − 128, e = V − 128, each limited to 0..255 (the
 * clamped array limits and rounds).
 */
export function yuvToRgba(f: DecodedFrame, out = new Uint8ClampedArray(f.width * f.height * 4)): Uint8ClampedArray {
  const { width, height, y, u, v, strideY, strideC } = f;
  for (let row = 0; row < height; row++) {
    const yRow = row * strideY;
    const cRow = (row >> 1) * strideC;
    let o = row * width * 4;
    for (let col = 0; col < width; col++) {
      const ci = cRow + (col >> 1);
      const ui = u[ci]!;
      const vi = v[ci]!;
      const c = Y_TERM[y[yRow + col]!]!;
      out[o] = c + RV[vi]!;
      out[o + 1] = c + GU[ui]! + GV[vi]!;
      out[o + 2] = c + BU[ui]!;
      out[o + 3] = 255;
      o += 4;
    }
  }
  return out;
}

/** Paints frames on one canvas, which takes each frame's size. */
export interface FramePainter {
  readonly kind: 'webgl' | '2d';
  paint(f: DecodedFrame): void;
}

/** The script conversion put on a 2D canvas. */
export function canvasPainter(canvas: HTMLCanvasElement): FramePainter {
  let image: ImageData | null = null;
  return {
    kind: '2d',
    paint(f) {
      if (canvas.width !== f.width) canvas.width = f.width;
      if (canvas.height !== f.height) canvas.height = f.height;
      const ctx = canvas.getContext('2d', { alpha: false });
      if (!ctx) return;
      if (!image || image.width !== f.width || image.height !== f.height) image = ctx.createImageData(f.width, f.height);
      yuvToRgba(f, image.data);
      ctx.putImageData(image, 0, 0);
    },
  };
}

const VERTEX = `
attribute vec2 corner;
void main() { gl_Position = vec4(corner, 0.0, 1.0); }
`;
// One fragment per frame pixel: the pixel's row and column pick the luma
// sample and the chroma sample of its 2 × 2 block (nearest, as in script).
const FRAGMENT = `
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D planeY;
uniform sampler2D planeU;
uniform sampler2D planeV;
uniform float rows;
uniform vec2 scaleY;
uniform vec2 scaleC;
void main() {
  vec2 p = vec2(floor(gl_FragCoord.x), rows - 1.0 - floor(gl_FragCoord.y));
  vec2 pc = floor(p * 0.5) + 0.5;
  float c = 1.164 * (texture2D(planeY, (p + 0.5) * scaleY).r * 255.0 - 16.0);
  float d = texture2D(planeU, pc * scaleC).r * 255.0 - 128.0;
  float e = texture2D(planeV, pc * scaleC).r * 255.0 - 128.0;
  vec3 rgb = vec3(c + 1.596 * e, c - 0.392 * d - 0.813 * e, c + 2.017 * d);
  gl_FragColor = vec4(clamp(rgb / 255.0, 0.0, 1.0), 1.0);
}
`;
const GL_OPTIONS: WebGLContextAttributes = { alpha: false, antialias: false, depth: false, stencil: false, premultipliedAlpha: false, preserveDrawingBuffer: false };

interface GlParts {
  program: WebGLProgram;
  textures: WebGLTexture[];
  rows: WebGLUniformLocation | null;
  scaleY: WebGLUniformLocation | null;
  scaleC: WebGLUniformLocation | null;
}

function compile(gl: WebGLRenderingContext): GlParts | null {
  const shader = (type: number, text: string): WebGLShader | null => {
    const s = gl.createShader(type);
    if (!s) return null;
    gl.shaderSource(s, text);
    gl.compileShader(s);
    return gl.getShaderParameter(s, gl.COMPILE_STATUS) ? s : null;
  };
  const vs = shader(gl.VERTEX_SHADER, VERTEX);
  const fs = shader(gl.FRAGMENT_SHADER, FRAGMENT);
  const program = gl.createProgram();
  if (!vs || !fs || !program) return null;
  gl.attachShader(program, vs);
  gl.attachShader(program, fs);
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return null;
  gl.useProgram(program);
  // Two triangles covering the canvas.
  gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
  const corner = gl.getAttribLocation(program, 'corner');
  gl.enableVertexAttribArray(corner);
  gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
  gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
  const textures = ['planeY', 'planeU', 'planeV'].map((name, unit) => {
    const t = gl.createTexture()!;
    gl.activeTexture(gl.TEXTURE0 + unit);
    gl.bindTexture(gl.TEXTURE_2D, t);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.uniform1i(gl.getUniformLocation(program, name), unit);
    return t;
  });
  return {
    program,
    textures,
    rows: gl.getUniformLocation(program, 'rows'),
    scaleY: gl.getUniformLocation(program, 'scaleY'),
    scaleC: gl.getUniformLocation(program, 'scaleC'),
  };
}

// Whether WebGL and the shader work here, tried once on a spare canvas: a
// canvas that has a WebGL context can no longer give a 2D one.
let glWorks: boolean | undefined;
function webglWorks(): boolean {
  if (glWorks !== undefined) return glWorks;
  glWorks = false;
  try {
    const gl = document.createElement('canvas').getContext('webgl', GL_OPTIONS);
    if (gl) {
      glWorks = compile(gl) !== null;
      gl.getExtension('WEBGL_lose_context')?.loseContext();
    }
  } catch {
    glWorks = false;
  }
  return glWorks;
}

/** A WebGL painter for the canvas, or null where WebGL does not run. */
export function glPainter(canvas: HTMLCanvasElement): FramePainter | null {
  if (!webglWorks()) return null;
  let gl: WebGLRenderingContext | null = null;
  try {
    gl = canvas.getContext('webgl', GL_OPTIONS);
  } catch {
    gl = null;
  }
  if (!gl) return null;
  const ctx = gl;
  let parts = compile(ctx);
  if (!parts) return null;
  // Plane sizes of the last upload: equal sizes reuse the textures' storage.
  let sizes = '';
  // A lost context paints nothing until it is back; then everything is made anew.
  canvas.addEventListener('webglcontextlost', (e) => {
    e.preventDefault();
    parts = null;
  });
  canvas.addEventListener('webglcontextrestored', () => {
    parts = compile(ctx);
    sizes = '';
  });
  return {
    kind: 'webgl',
    paint(f) {
      if (!parts || ctx.isContextLost()) return;
      if (canvas.width !== f.width) canvas.width = f.width;
      if (canvas.height !== f.height) canvas.height = f.height;
      const rowsC = Math.min(Math.ceil(f.height / 2), Math.floor(f.u.length / f.strideC), Math.floor(f.v.length / f.strideC));
      const planes: Array<[Uint8Array, number, number]> = [
        [f.y.subarray(0, f.strideY * f.height), f.strideY, f.height],
        [f.u.subarray(0, f.strideC * rowsC), f.strideC, rowsC],
        [f.v.subarray(0, f.strideC * rowsC), f.strideC, rowsC],
      ];
      const now = `${f.strideY}x${f.height}/${f.strideC}x${rowsC}`;
      const fresh = now !== sizes;
      sizes = now;
      planes.forEach(([data, w, h], unit) => {
        ctx.activeTexture(ctx.TEXTURE0 + unit);
        ctx.bindTexture(ctx.TEXTURE_2D, parts!.textures[unit]!);
        if (fresh) ctx.texImage2D(ctx.TEXTURE_2D, 0, ctx.LUMINANCE, w, h, 0, ctx.LUMINANCE, ctx.UNSIGNED_BYTE, data);
        else ctx.texSubImage2D(ctx.TEXTURE_2D, 0, 0, 0, w, h, ctx.LUMINANCE, ctx.UNSIGNED_BYTE, data);
      });
      // The planes are wider than the picture by their strides: texture
      // coordinates are scaled to the stored widths.
      ctx.uniform1f(parts.rows, f.height);
      ctx.uniform2f(parts.scaleY, 1 / f.strideY, 1 / f.height);
      ctx.uniform2f(parts.scaleC, 1 / f.strideC, 1 / Math.max(1, rowsC));
      ctx.viewport(0, 0, f.width, f.height);
      ctx.drawArrays(ctx.TRIANGLE_STRIP, 0, 4);
    },
  };
}

const painters = new WeakMap<HTMLCanvasElement, FramePainter>();

/** The canvas's painter: WebGL where it runs, else the 2D canvas; chosen once per canvas. */
export function painterFor(canvas: HTMLCanvasElement): FramePainter {
  let p = painters.get(canvas);
  if (!p) {
    p = glPainter(canvas) ?? canvasPainter(canvas);
    painters.set(canvas, p);
  }
  return p;
}

/** Draws the frame on the canvas, which takes the frame's size. */
export function paintFrame(canvas: HTMLCanvasElement, f: DecodedFrame): void {
  painterFor(canvas).paint(f);
}
