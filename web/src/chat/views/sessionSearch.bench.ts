// Searching 500 sessions with full 2,048-character search texts (goal: well
// under 100 ms per query).
import { bench, describe } from 'vitest';
import type { SearchableSession } from '@/agent/sessions/sessionIndexAccess';
import { searchSessions } from './sessionSearch';

const words = ['分镜', '剧本', '资产', '角色', '场景', '道具', '审核', '镜头', '台词', '配音', 'storyboard', 'prompt'];
const sessions: SearchableSession[] = Array.from({ length: 500 }, (_, i) => {
  let search = '';
  for (let j = 0; search.length < 2048; j++) search += words[(i * 7 + j * 3) % words.length] + (j % 9 === 0 ? '\n' : ' ');
  return { id: `s${i}`, kind: i % 3 ? 'chat' : 'agent', title: `会话 ${i} ${words[i % words.length]}`, search: search.slice(0, 2048) };
});

describe('session search over 500 sessions', () => {
  bench('two-term query', () => {
    searchSessions(sessions, '分镜 台词');
  });
  bench('query that matches nothing whole', () => {
    searchSessions(sessions, '第三集 角色 草图');
  });
});
