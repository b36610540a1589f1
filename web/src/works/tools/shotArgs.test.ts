// Unpacking shot fields a model packed into voiceSuggestions.
import { describe, expect, it } from 'vitest';
import { unpackVoiceSuggestions } from './shotArgs';

const headed = ['林：低声', '', 'gridPrompt', '夜色码头', '', 'content', '推镜', '', 'characters', '["林","周"]', '', 'beatBlueprint', '1. 转身', '2、抬头'].join('\n');

describe('unpackVoiceSuggestions', () => {
  it.each([
    [
      'a JSON object fills missing fields and keeps its inner text',
      { epIndex: 1, content: '已有', voiceSuggestions: '{"gridPrompt":"图","content":"新","voiceSuggestions":"林：走"}' },
      { epIndex: 1, content: '已有', gridPrompt: '图', voiceSuggestions: '林：走' },
    ],
    ['a JSON object without inner text leaves none', { epIndex: 1, voiceSuggestions: '{"location":"码头"}' }, { epIndex: 1, location: '码头' }],
    ['a JSON object of only voiceSuggestions is unwrapped', { voiceSuggestions: '{"voiceSuggestions":"林：走"}' }, { voiceSuggestions: '林：走' }],
    ['a JSON object of no shot field stays text', { voiceSuggestions: '{"林":"走"}' }, { voiceSuggestions: '{"林":"走"}' }],
    [
      'headings split into their fields, lists from JSON and numbered lines',
      { epIndex: 2, voiceSuggestions: headed },
      { epIndex: 2, gridPrompt: '夜色码头', content: '推镜', characters: ['林', '周'], beatBlueprint: ['转身', '抬头'], voiceSuggestions: '林：低声' },
    ],
    ['a single heading stays text', { voiceSuggestions: 'content\n推镜' }, { voiceSuggestions: 'content\n推镜' }],
    [
      'a field name not after a blank line is no heading',
      { voiceSuggestions: '台词\ncontent\n推镜\n\ngridPrompt\n图\n\nlocation\n码头' },
      { gridPrompt: '图', location: '码头', voiceSuggestions: '台词\ncontent\n推镜' },
    ],
    ['two headings without a prompt on a shot without prompts stay text', { voiceSuggestions: 'location\n码头\n\nshotType\n近景' }, { voiceSuggestions: 'location\n码头\n\nshotType\n近景' }],
    [
      'two headings without a prompt split when the shot has one; given fields win',
      { content: '已有', location: '桥', voiceSuggestions: 'location:\n码头\n\nshotType：\n近景' },
      { content: '已有', location: '桥', shotType: '近景' },
    ],
  ])('%s', (_case, shot, expected) => {
    const s: Record<string, unknown> = { ...shot };
    unpackVoiceSuggestions(s);
    expect(s).toEqual(expected);
  });
});
