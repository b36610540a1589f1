// The `tip` directive: one shared floating tooltip for any element, which
// also gives the element its accessible name unless it has its own.
import type { Directive } from 'vue';

export type TipPlacement = 'top' | 'bottom' | 'left' | 'right';
export type TipValue = string | { text: string; placement?: TipPlacement } | null | undefined;

interface TipState {
  value: TipValue;
  /** The aria-label this directive set, while it manages it. */
  ownLabel: string | null;
  managesLabel: boolean;
  listeners: Array<[string, EventListener]>;
}

const HOST_ID = 'pv-tip-host';
const GAP = 8;
const EDGE = 4;
const SHOW_DELAY_MS = 8;

const states = new WeakMap<HTMLElement, TipState>();
let owner: HTMLElement | null = null;
let pending: ReturnType<typeof setTimeout> | null = null;
let windowListeners = false;

function tipText(value: TipValue): string {
  const text = typeof value === 'string' ? value : (value?.text ?? '');
  return text.trim() === '' ? '' : text;
}

function tipPlacement(value: TipValue): TipPlacement {
  return (typeof value === 'object' && value?.placement) || 'top';
}

function hostElement(): HTMLElement {
  let host = document.getElementById(HOST_ID);
  if (!host) {
    host = document.createElement('div');
    host.id = HOST_ID;
    host.setAttribute('role', 'tooltip');
    Object.assign(host.style, {
      position: 'fixed',
      left: '0px',
      top: '0px',
      zIndex: '2147483000',
      pointerEvents: 'none',
      maxWidth: '280px',
      padding: '6px 9px',
      borderRadius: '6px',
      fontSize: '11.5px',
      lineHeight: '1.45',
      whiteSpace: 'pre-wrap',
      boxShadow: '0 8px 24px rgba(0,0,0,.45)',
      backdropFilter: 'blur(6px)',
      fontFamily: 'var(--pv-tip-font, "PingFang SC","Microsoft YaHei",system-ui,sans-serif)',
      color: 'var(--pv-tip-fg, #e9ebef)',
      background: 'var(--pv-tip-bg, rgba(20,23,30,.97))',
      border: '1px solid var(--pv-tip-border, #2d333e)',
      opacity: '0',
      transform: 'translateY(2px)',
      transition: 'opacity .06s, transform .06s',
    });
    document.body.appendChild(host);
  }
  return host;
}

/** Where the tooltip goes: gap 8px, flipped at the window's edges, clamped 4px inside. */
export function placeTip(
  anchor: { left: number; top: number; right: number; bottom: number; width: number; height: number },
  tip: { width: number; height: number },
  view: { width: number; height: number },
  placement: TipPlacement,
): { left: number; top: number } {
  let left: number;
  let top: number;
  const centreX = anchor.left + anchor.width / 2 - tip.width / 2;
  const centreY = anchor.top + anchor.height / 2 - tip.height / 2;
  if (placement === 'left' || placement === 'right') {
    left = placement === 'left' ? anchor.left - GAP - tip.width : anchor.right + GAP;
    top = centreY;
  } else {
    left = centreX;
    const above = anchor.top - GAP - tip.height;
    const below = anchor.bottom + GAP;
    if (placement === 'top') top = above < EDGE ? below : above;
    else top = below + tip.height > view.height - EDGE ? above : below;
  }
  left = Math.min(Math.max(left, EDGE), view.width - EDGE - tip.width);
  top = Math.min(Math.max(top, EDGE), view.height - EDGE - tip.height);
  return { left: Math.round(Math.max(left, EDGE)), top: Math.round(Math.max(top, EDGE)) };
}

function show(el: HTMLElement): void {
  const state = states.get(el);
  const text = tipText(state?.value);
  if (!state || !text || !el.isConnected) return;
  const host = hostElement();
  host.textContent = text;
  const a = el.getBoundingClientRect();
  const t = host.getBoundingClientRect();
  const pos = placeTip(a, t, { width: window.innerWidth, height: window.innerHeight }, tipPlacement(state.value));
  host.style.left = `${pos.left}px`;
  host.style.top = `${pos.top}px`;
  host.style.opacity = '1';
  host.style.transform = 'translateY(0)';
  owner = el;
}

export function hideTip(): void {
  if (pending) clearTimeout(pending);
  pending = null;
  owner = null;
  const host = document.getElementById(HOST_ID);
  if (host) {
    host.style.opacity = '0';
    host.style.transform = 'translateY(2px)';
  }
}

function scheduleShow(el: HTMLElement): void {
  if (pending) clearTimeout(pending);
  pending = setTimeout(() => {
    pending = null;
    show(el);
  }, SHOW_DELAY_MS);
}

function focusFromKeyboard(el: HTMLElement): boolean {
  try {
    return el.matches(':focus-visible');
  } catch {
    return true;
  }
}

function installWindowListeners(): void {
  if (windowListeners) return;
  windowListeners = true;
  window.addEventListener('scroll', hideTip, true);
  window.addEventListener('resize', hideTip);
}

function applyValue(el: HTMLElement, state: TipState, value: TipValue): void {
  state.value = value;
  const text = tipText(value);
  if (text && el.hasAttribute('title')) el.removeAttribute('title');
  const current = el.getAttribute('aria-label');
  // Someone else set the label since: it is theirs from now on.
  if (state.managesLabel && current !== null && current !== state.ownLabel) state.managesLabel = false;
  if (state.managesLabel) {
    if (text) {
      el.setAttribute('aria-label', text);
      state.ownLabel = text;
    } else if (state.ownLabel !== null) {
      el.removeAttribute('aria-label');
      state.ownLabel = null;
    }
  }
  if (owner === el) {
    if (text) show(el);
    else hideTip();
  }
}

export const tip: Directive<HTMLElement, TipValue> = {
  mounted(el, binding) {
    installWindowListeners();
    const state: TipState = {
      value: null,
      ownLabel: null,
      managesLabel: !el.hasAttribute('aria-label'),
      listeners: [],
    };
    const on = (name: string, fn: EventListener): void => {
      el.addEventListener(name, fn);
      state.listeners.push([name, fn]);
    };
    on('pointerenter', () => scheduleShow(el));
    // Focus from the keyboard shows the tooltip; a click's focus does not
    // (the pointer already showed it, and pressing hid it).
    on('focus', () => {
      if (focusFromKeyboard(el)) scheduleShow(el);
    });
    for (const name of ['pointerleave', 'blur', 'pointerdown']) on(name, hideTip);
    states.set(el, state);
    applyValue(el, state, binding.value);
  },
  updated(el, binding) {
    const state = states.get(el);
    if (state) applyValue(el, state, binding.value);
  },
  beforeUnmount(el) {
    const state = states.get(el);
    for (const [name, fn] of state?.listeners ?? []) el.removeEventListener(name, fn);
    states.delete(el);
    if (owner === el) hideTip();
  },
};
