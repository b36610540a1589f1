// The page-wide line icons: a 24 by 24 view box, round-capped strokes in the
// current text colour. Views refer to icons by these names only.
const P = (d: string): string => `<path d="${d}"/>`;
const C = (cx: number, cy: number, r: number): string => `<circle cx="${cx}" cy="${cy}" r="${r}"/>`;

const SHAPES = {
  user: C(12, 8, 4) + P('M4.5 20.5c1.2-4 4.2-6 7.5-6s6.3 2 7.5 6'),
  users: C(9, 8.5, 3.5) + P('M2.8 19.5c.9-3.4 3.3-5.2 6.2-5.2s5.3 1.8 6.2 5.2') + P('M15.5 5.3a3.4 3.4 0 0 1 0 6.4M17.8 14.6c1.8.7 3 2.3 3.5 4.9'),
  scene: P('M3 19l5.5-7 4 5 3-3.5L21 19z') + C(16.5, 7, 2) + P('M3 4.5h18v15H3z'),
  prop: P('M12 3l8 4.5v9L12 21l-8-4.5v-9z') + P('M4 7.5l8 4.5 8-4.5M12 12v9'),
  image: P('M4 5h16v14H4z') + C(9, 10, 1.8) + P('M4 17l4.5-4.5 3.5 3.5 3-3 5 4.5'),
  film: P('M4 4h16v16H4z') + P('M8 4v16M16 4v16M4 8h4M4 12h4M4 16h4M16 8h4M16 12h4M16 16h4'),
  upload: P('M12 16V4M7 9l5-5 5 5') + P('M4 15v4.5h16V15'),
  download: P('M12 4v12M7 11l5 5 5-5') + P('M4 15v4.5h16V15'),
  up: P('M6 15l6-6 6 6'),
  down: P('M6 9l6 6 6-6'),
  left: P('M15 6l-6 6 6 6'),
  right: P('M9 6l6 6-6 6'),
  arrowRight: P('M4.5 12h15M13.5 6l6 6-6 6'),
  trash: P('M4 7h16M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13') + P('M10 11v5.5M14 11v5.5'),
  drag: C(9, 6, 0.6) + C(15, 6, 0.6) + C(9, 12, 0.6) + C(15, 12, 0.6) + C(9, 18, 0.6) + C(15, 18, 0.6),
  copy: P('M8.5 8.5h11v11h-11z') + P('M15.5 8.5v-4h-11v11h4'),
  magic: P('M4 20L15.5 8.5M13.5 6.5l4 4') + P('M18 3v3M16.5 4.5h3M20.5 9.5v2M19.5 10.5h2M9 3.5v2M8 4.5h2'),
  mic: P('M9 5a3 3 0 0 1 6 0v6a3 3 0 0 1-6 0z') + P('M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21'),
  bolt: P('M13 2.5L5 13.5h6l-1 8 8-11h-6z'),
  sound: P('M4 9.5h3.5L12 5.5v13l-4.5-4H4z') + P('M15.5 9a4 4 0 0 1 0 6M18 6.5a7.5 7.5 0 0 1 0 11'),
  edit: P('M4 20h4L19 9l-4-4L4 16z') + P('M13 7l4 4'),
  play: P('M7.5 4.8v14.4L19 12z'),
  stop: P('M6.5 6.5h11v11h-11z'),
  pause: P('M8.5 5.5v13M15.5 5.5v13'),
  mute: P('M4 9.5h3.5L12 5.5v13l-4.5-4H4z') + P('M16 9.5l5 5M21 9.5l-5 5'),
  plus: P('M12 5v14M5 12h14'),
  close: P('M6 6l12 12M18 6L6 18'),
  minimize: P('M6 12.5h12'),
  maximize: P('M6 6h12v12H6z'),
  refresh: P('M19.5 12a7.5 7.5 0 1 1-2.2-5.3') + P('M19.5 4.5v4h-4'),
  folder: P('M3.5 6.5a1.5 1.5 0 0 1 1.5-1.5h4.2l2 2.2H19a1.5 1.5 0 0 1 1.5 1.5v9.3A1.5 1.5 0 0 1 19 19.5H5a1.5 1.5 0 0 1-1.5-1.5z'),
  folderPlus:
    P('M3.5 6.5a1.5 1.5 0 0 1 1.5-1.5h4.2l2 2.2H19a1.5 1.5 0 0 1 1.5 1.5v9.3A1.5 1.5 0 0 1 19 19.5H5a1.5 1.5 0 0 1-1.5-1.5z') +
    P('M12 10.5v6M9 13.5h6'),
  ellipsis: C(6, 12, 0.9) + C(12, 12, 0.9) + C(18, 12, 0.9),
  check: P('M5 12.5l4.5 4.5L19 7.5'),
  external: P('M13.5 4.5h6v6M19.5 4.5l-9 9') + P('M17.5 14v5.5h-13v-13H10'),
  gear: C(12, 12, 3) + P('M12 2.8v2.6M12 18.6v2.6M21.2 12h-2.6M5.4 12H2.8M18.5 5.5l-1.8 1.8M7.3 16.7l-1.8 1.8M18.5 18.5l-1.8-1.8M7.3 7.3L5.5 5.5'),
  warn: P('M12 3.5L21.5 20h-19z') + P('M12 10v4.5M12 17.3v.2'),
  eye: P('M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z') + C(12, 12, 3),
  eyeOff: P('M3.5 3.5l17 17') + P('M10 5.8a9.7 9.7 0 0 1 2-.3c6 0 9.5 6.5 9.5 6.5a16 16 0 0 1-2.7 3.5M6.4 7.2A15.6 15.6 0 0 0 2.5 12s3.5 6.5 9.5 6.5a9.3 9.3 0 0 0 4.6-1.2') + P('M9.9 9.9a3 3 0 0 0 4.2 4.2'),
  undo: P('M8.5 5.5L4 10l4.5 4.5') + P('M4 10h10a6 6 0 0 1 0 12h-3'),
  mail: P('M3.5 5.5h17v13h-17z') + P('M3.5 6.5l8.5 6.5 8.5-6.5'),
  megaphone: P('M4 10v4h3l9 5V5L7 10z') + P('M7 14l1.5 5.5h3L10 15.5') + P('M19 9.5a3 3 0 0 1 0 5'),
  clock: C(12, 12, 8.5) + P('M12 7.5V12l3 2'),
  search: C(10.5, 10.5, 6) + P('M15 15l5.5 5.5'),
  grid: P('M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z'),
  list: P('M9 6h11M9 12h11M9 18h11') + C(4.8, 6, 0.7) + C(4.8, 12, 0.7) + C(4.8, 18, 0.7),
  sliders: P('M4 7h9M17 7h3M4 17h3M11 17h9') + C(15, 7, 2) + C(9, 17, 2),
  loader: P('M12 3.5a8.5 8.5 0 1 1-8.5 8.5'),
  sparkles: P('M10 3.5l1.8 5.2L17 10.5l-5.2 1.8L10 17.5l-1.8-5.2L3 10.5l5.2-1.8z') + P('M18 14.5l.8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8z'),
  bulb: P('M9 17.5h6M10 20.5h4') + P('M12 3a6 6 0 0 0-3.5 10.9c.4.3.5.8.5 1.3v.8h6v-.8c0-.5.2-1 .6-1.3A6 6 0 0 0 12 3z'),
  star: P('M12 3.5l2.6 5.4 5.9.8-4.3 4.1 1 5.8L12 16.8l-5.2 2.8 1-5.8-4.3-4.1 5.9-.8z'),
  starOff: P('M12 3.5l2.6 5.4 5.9.8-4.3 4.1 1 5.8L12 16.8l-5.2 2.8 1-5.8-4.3-4.1 5.9-.8z') + P('M3.5 3.5l17 17'),
  expand: P('M14.5 4h5.5v5.5M20 4l-6.5 6.5M9.5 20H4v-5.5M4 20l6.5-6.5'),
  collapse: P('M20 10h-6V4M14 10l6.5-6.5M4 14h6v6M10 14l-6.5 6.5'),
  panelRight: P('M3.5 4.5h17v15h-17z') + P('M14.5 4.5v15'),
  panelLeft: P('M3.5 4.5h17v15h-17z') + P('M9.5 4.5v15'),
  book: P('M5 4.5h5.5a2 2 0 0 1 1.5 1V20a2.3 2.3 0 0 0-1.8-1H5zM19 4.5h-5.5a2 2 0 0 0-1.5 1V20a2.3 2.3 0 0 1 1.8-1H19z'),
  message: P('M4 5h16v11H10l-4.5 4v-4H4z'),
  doc: P('M6 3.5h8l4 4v13H6z') + P('M13.5 3.5v4.5H18M9 12h6M9 15.5h6'),
  help: C(12, 12, 8.5) + P('M9.6 9.5a2.5 2.5 0 0 1 4.8.9c0 1.7-2.4 2-2.4 3.6M12 17v.2'),
  bell: P('M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 2h-15z') + P('M10 20.5a2 2 0 0 0 4 0'),
} as const;

export type IconName = keyof typeof SHAPES;

/** The icon's markup: an inline SVG drawn in the current text colour. */
export function iconSvg(name: IconName): string {
  return (
    '<svg viewBox="0 0 24 24" width="100%" height="100%" fill="none" stroke="currentColor" stroke-width="1.7" ' +
    `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${SHAPES[name]}</svg>`
  );
}
