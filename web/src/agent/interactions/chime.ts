// The short two-tone chime of a new notification, through the web audio
// interface. One context is made on first use and reused. Where there is no
// web audio or no audio device (a WebKitGTK without a sink), nothing plays
// and nothing is reported.

interface ChimeAudioContext {
  state: string;
  currentTime: number;
  destination: unknown;
  resume(): Promise<void>;
  createOscillator(): {
    type: string;
    frequency: { setValueAtTime(v: number, t: number): void };
    connect(n: unknown): unknown;
    start(t: number): void;
    stop(t: number): void;
  };
  createGain(): {
    gain: {
      setValueAtTime(v: number, t: number): void;
      exponentialRampToValueAtTime(v: number, t: number): void;
    };
    connect(n: unknown): unknown;
  };
}

type ContextFactory = () => ChimeAudioContext | null;

const defaultFactory: ContextFactory = () => {
  const g = globalThis as unknown as { AudioContext?: new () => ChimeAudioContext; webkitAudioContext?: new () => ChimeAudioContext };
  const Ctor = g.AudioContext ?? g.webkitAudioContext;
  return Ctor ? new Ctor() : null;
};

let factory: ContextFactory = defaultFactory;
let context: ChimeAudioContext | null | undefined;

/** Replaces how the audio context is made and forgets the current one (tests). */
export function setChimeAudioFactory(f: ContextFactory | null): void {
  factory = f ?? defaultFactory;
  context = undefined;
}

function schedule(ctx: ChimeAudioContext): void {
  const t = ctx.currentTime;
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = 'sine';
  osc.frequency.setValueAtTime(880, t);
  osc.frequency.setValueAtTime(1320, t + 0.12);
  gain.gain.setValueAtTime(0.0001, t);
  gain.gain.exponentialRampToValueAtTime(0.22, t + 0.02);
  gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.4);
  osc.connect(gain);
  gain.connect(ctx.destination);
  osc.start(t);
  osc.stop(t + 0.42);
}

/** Plays the chime; never throws and never rejects. */
export async function playChime(): Promise<void> {
  try {
    if (context === undefined) context = factory();
    const ctx = context;
    if (!ctx) return;
    if (ctx.state === 'suspended') await ctx.resume();
    schedule(ctx);
  } catch {
    // No audio here: the notification still shows.
  }
}
