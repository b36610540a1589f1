// Points the reference inputs of the reference-to-video node at the media
// uploaded for a job: loaders are reused, added or removed so that the graph
// holds exactly the references given.
import { asNode, deepCopy, graphOrder, isLink, type ApiGraph, type GraphNode } from './graph';

export const REFERENCE_NODE_CLASSES = ['MiniMaxH3AudioConditioningT8', 'MiniMaxH3ReferenceToVideo'];
const PREFIX = { images: 'ref_images.ref_image_', videos: 'ref_videos.ref_video_', audios: 'ref_audios.ref_audio_' } as const;
type RefKind = keyof typeof PREFIX;

export interface UploadedRefs {
  images?: readonly string[];
  videos?: readonly string[];
  audios?: readonly string[];
}

export interface ReferenceSlots {
  images: string[];
  videos: string[];
  audios: string[];
}

function mainNodeId(graph: ApiGraph): string | null {
  for (const id of graphOrder(graph)) {
    const node = asNode(graph[id]);
    if (node && REFERENCE_NODE_CLASSES.includes(node.class_type)) return id;
  }
  return null;
}

/** Which kind and index an input name is, or null for other inputs. */
function refInput(name: string): { kind: RefKind; index: number } | null {
  for (const kind of Object.keys(PREFIX) as RefKind[]) {
    const prefix = PREFIX[kind];
    if (name.startsWith(prefix)) {
      const rest = name.slice(prefix.length);
      if (/^\d+$/.test(rest)) return { kind, index: Number(rest) };
    }
  }
  return null;
}

function followToLoader(graph: ApiGraph, id: string, kind: RefKind, visited: Set<string>): string | null {
  if (visited.has(id)) return null;
  visited.add(id);
  const node = asNode(graph[id]);
  if (!node) return null;
  const inputName = kind === 'images' ? 'image' : kind === 'audios' ? 'audio' : 'video' in node.inputs ? 'video' : 'file';
  if (inputName in node.inputs) {
    const v = node.inputs[inputName];
    if (isLink(v)) return followToLoader(graph, v[0], kind, visited);
    return `${id}:${inputName}`;
  }
  for (const other of ['anything', 'images']) {
    const v = node.inputs[other];
    if (isLink(v)) return followToLoader(graph, v[0], kind, visited);
  }
  return null;
}

export function findReferenceSlots(graph: ApiGraph): ReferenceSlots {
  const slots: ReferenceSlots = { images: [], videos: [], audios: [] };
  const main = mainNodeId(graph);
  if (main === null) return slots;
  const node = asNode(graph[main]) as GraphNode;
  const placed: Record<RefKind, string[]> = { images: [], videos: [], audios: [] };
  for (const [name, value] of Object.entries(node.inputs)) {
    const ref = refInput(name);
    if (!ref || !isLink(value)) continue;
    const slot = followToLoader(graph, value[0], ref.kind, new Set([main]));
    if (slot) placed[ref.kind][ref.index] = slot;
  }
  for (const kind of Object.keys(PREFIX) as RefKind[]) slots[kind] = placed[kind].filter((s) => typeof s === 'string');
  return slots;
}

function linksTo(graph: ApiGraph, target: string, except: readonly string[]): boolean {
  for (const [id, raw] of Object.entries(graph)) {
    if (except.includes(id)) continue;
    const node = asNode(raw);
    if (!node) continue;
    if (Object.values(node.inputs).some((v) => isLink(v) && v[0] === target)) return true;
  }
  return false;
}

export function rewireReferenceInputs(graph: ApiGraph, uploaded: UploadedRefs): ApiGraph {
  const json = deepCopy(graph);
  const main = mainNodeId(json);
  if (main === null) return json;
  const node = asNode(json[main]) as GraphNode;
  const sources: Array<{ kind: RefKind; id: string }> = [];
  for (const name of Object.keys(node.inputs)) {
    if (!refInput(name)) continue;
    const v = node.inputs[name];
    if (isLink(v)) sources.push({ kind: refInput(name)!.kind, id: v[0] });
    delete node.inputs[name];
  }
  const images = uploaded.images ?? [];
  const videos = uploaded.videos ?? [];
  const audios = uploaded.audios ?? [];
  let kept: string | null = null;
  if (images.length > 0) {
    kept = sources.find((s) => s.kind === 'images' && asNode(json[s.id])?.class_type === 'LoadImage')?.id ?? null;
  }
  for (const s of sources) {
    if (s.id === kept || !(s.id in json)) continue;
    if (!linksTo(json, s.id, [s.id, main])) delete json[s.id];
  }
  let nextId = Math.max(0, ...Object.keys(json).filter((k) => /^(0|[1-9]\d*)$/.test(k)).map(Number)) + 1;
  const add = (classType: string, inputs: Record<string, unknown>, title: string): string => {
    const id = String(nextId++);
    json[id] = { class_type: classType, inputs, _meta: { title } };
    return id;
  };
  images.forEach((file, n) => {
    let id: string;
    if (n === 0 && kept !== null) {
      (asNode(json[kept]) as GraphNode).inputs.image = file;
      id = kept;
    } else {
      id = add('LoadImage', { image: file }, `参考图 ${n + 1}`);
    }
    node.inputs[PREFIX.images + n] = [id, 0];
  });
  videos.forEach((file, n) => {
    const id = add(
      'VHS_LoadVideo',
      {
        video: file,
        force_rate: 24,
        force_size: 'Disabled',
        custom_width: 0,
        custom_height: 0,
        frame_load_cap: 360,
        skip_first_frames: 0,
        select_every_nth: 1,
      },
      '参考视频',
    );
    node.inputs[PREFIX.videos + n] = [id, 0];
  });
  audios.forEach((file, n) => {
    const id = add('LoadAudio', { audio: file }, `参考音频 ${n + 1}`);
    node.inputs[PREFIX.audios + n] = [id, 0];
  });
  const anyRef = images.length + videos.length + audios.length > 0;
  if ('task_type' in node.inputs) node.inputs.task_type = anyRef ? 'Ref2VA' : 'T2VA';
  if ('strict_prompt_tags' in node.inputs) node.inputs.strict_prompt_tags = false;
  return json;
}
