import { describe, expect, it } from 'vitest';
import type { ComfyUIWorkflow } from '@/comfyui/comfyuiStorage';
import { comfyMediaLimits, comfyVideoCapability, findComfyWorkflow } from './comfyModels';

const binding = (paramType: string) => ({ paramType, nodeId: '1', fieldName: 'x', label: '', origin: 'trace' }) as ComfyUIWorkflow['bindings'][number];

describe('ComfyUI workflows as models', () => {
  it.each([
    ['declared limits win', { id: 'w', bindings: [binding('image')], mediaLimits: { image: 4, video: 0, audio: 1 } }, { image: 4, video: 0, audio: 1 }],
    ['the omni workflow without a record of limits', { id: 'u17-omni-ref', bindings: [] }, { image: 9, video: 1, audio: 3 }],
    ['else one per binding', { id: 'w', bindings: [binding('image'), binding('image'), binding('audio'), binding('seed')] }, { image: 2, video: 0, audio: 1 }],
  ])('media limits: %s', (_, workflow, limits) => {
    expect(comfyMediaLimits(workflow)).toEqual(limits);
  });

  it('turns limits into a video capability', () => {
    expect(comfyVideoCapability({ image: 9, video: 1, audio: 3 })).toMatchObject({
      mode: [['imageReference:9', 'videoReference:1', 'audioReference:3']],
      multiReference: true,
      maxImageReferences: 9,
      audioAllowed: true,
      aspectRatios: ['16:9', '9:16'],
      durationResolutionMap: [{ duration: [5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15], resolution: ['480p', '768p', '1080p'] }],
    });
    const none = comfyVideoCapability({ image: 0, video: 0, audio: 0 });
    expect(none).toMatchObject({ mode: ['text'], multiReference: false, audioAllowed: false });
    expect(none.maxImageReferences).toBeUndefined();
  });

  it('finds a workflow by the aliased id, else the raw name', () => {
    const list = [{ id: 'u07-omni-ref' }, { id: 'u17-omni-ref' }, { id: 'mine' }];
    expect(findComfyWorkflow(list, 'u07-omni-ref')).toBe(list[1]);
    expect(findComfyWorkflow(list.slice(0, 1), 'u07-omni-ref')).toBe(list[0]);
    expect(findComfyWorkflow(list, 'gone')).toBeUndefined();
  });
});
