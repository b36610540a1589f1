// Page reloads are swallowed: F5 and Ctrl/Cmd+R would throw away unsaved work.
export function isReloadKey(e: KeyboardEvent): boolean {
  if (e.key === 'F5') return true;
  return (e.key === 'r' || e.key === 'R') && (e.ctrlKey || e.metaKey);
}

export function installReloadGuard(target: Window = window): () => void {
  const onKey = (e: KeyboardEvent): void => {
    if (!isReloadKey(e)) return;
    e.preventDefault();
    e.stopPropagation();
  };
  target.addEventListener('keydown', onKey, true);
  return () => target.removeEventListener('keydown', onKey, true);
}
