import { describe, expect, it } from 'vitest'
import { mentionOccurrences, scanMentions } from './mentionSyntax'

describe('mention tokenizer', () => {
  it.each([
    ['@林小和@林', ['林小和', '林']],
    ['见＠林小。然后@阿青,走', ['林小', '阿青']],
    ['mail a@b.com 后 @林', ['林']],
    ['句末。@林', ['林']],
    ['@image1 和 @Video12 和 @林', ['林']],
    ['@ 空 @', []],
    ['x_@林 9@林 中@林', ['林']],
    ['@林【Grid 1】@阿青（笑）', ['林', '阿青']],
  ])('%s', (text, names) => {
    expect(scanMentions(text).map((m) => m.name)).toEqual(names)
  })

  it('reports positions of a name only where a mention may start', () => {
    expect(mentionOccurrences('@林小和@林 a@林 ＠林', '林')).toEqual([0, 4, 11])
  })
})
