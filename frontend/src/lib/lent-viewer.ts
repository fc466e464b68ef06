// The viewer of a lent screen's picture: answers the borrower's offers, exchanges ICE
// candidates through the program and hands out the received video. Kept apart from the page
// so that it runs wherever the browser has WebRTC; a web view without RTCPeerConnection gets
// no viewer (the program then shows the picture itself under the transparent page).

export type Epoch = number | null;

export interface ViewerSignals {
  answer(sdp: string, epoch: Epoch): void;
  ice(candidate: string, sdpMLineIndex: number, epoch: Epoch): void;
  stream(stream: MediaStream | null): void;
  log(level: "debug" | "warn", scope: string, message: string): void;
}

// "profile-level-id=42xxyy" with the constraint byte made e0 (the profile and level stay).
export function rewriteProfileLevelId(sdp: string): string {
  return sdp.replace(/profile-level-id=42([0-9a-fA-F]{2})([0-9a-fA-F]{2})/g, (_m, _c, level) => `profile-level-id=42e0${level}`);
}

// The transport word after "candidate:", the foundation and the component, lowercased.
export function normaliseCandidate(candidate: string): string {
  return candidate.replace(/^((?:a=)?candidate:\S+\s+\S+\s+)(udp|tcp)(?=\s)/i, (_m, head: string, word: string) => head + word.toLowerCase());
}

// The "a=mid:" of the m-section with that index, trimmed; null when it has none.
export function midOf(sdp: string, index: number): string | null {
  const sections: string[][] = [];
  for (const line of sdp.split(/\r?\n/)) {
    if (line.startsWith("m=")) sections.push([]);
    if (sections.length > 0) sections[sections.length - 1].push(line);
  }
  const section = sections[index];
  if (!section) return null;
  const mid = section.find((l) => l.startsWith("a=mid:"));
  return mid === undefined ? null : mid.slice(6).trim();
}

export const PIP_MIN = 180;
export const PIP_MAX = 720;
export const PIP_DEFAULT = 320;

const clampWidth = (w: number) => Math.min(PIP_MAX, Math.max(PIP_MIN, w));

// A stored panel width: not a finite number gives the default, others are clamped.
export function readPipWidth(stored: string | null): number {
  if (stored === null || stored.trim() === "") return PIP_DEFAULT;
  const n = Number(stored);
  return Number.isFinite(n) ? clampWidth(n) : PIP_DEFAULT;
}

// The width after a resize drag of (out, along) pixels from `start`, for a panel of that
// aspect docked to `edge`.
export function pipResizeWidth(start: number, out: number, along: number, aspect: number, edge: string): number {
  const sideways = edge === "left" || edge === "right";
  const a = sideways ? 1 : 1 / aspect;
  const o = sideways ? 1 / (2 * aspect) : 1 / 2;
  const s = (out * a + along * o) / (a * a + o * o);
  return clampWidth(Math.round(start + s));
}

const epochOf = (v: unknown): Epoch => (typeof v === "number" && Number.isInteger(v) && v >= 0 && v < 2 ** 32 ? v : null);

export interface OfferIn {
  sdp: string;
  epoch: Epoch;
}
export interface IceIn {
  candidate: string;
  sdpMLineIndex: number;
  epoch: Epoch;
}
export function readOffer(v: unknown): OfferIn | null {
  const o = v as { sdp?: unknown; epoch?: unknown } | null;
  return o && typeof o.sdp === "string" ? { sdp: o.sdp, epoch: epochOf(o.epoch) } : null;
}
export function readIce(v: unknown): IceIn | null {
  const o = v as { candidate?: unknown; sdpMLineIndex?: unknown; epoch?: unknown } | null;
  if (!o || typeof o.candidate !== "string") return null;
  const index = typeof o.sdpMLineIndex === "number" && o.sdpMLineIndex >= 0 ? Math.floor(o.sdpMLineIndex) : 0;
  return { candidate: o.candidate, sdpMLineIndex: index, epoch: epochOf(o.epoch) };
}

export function hasWebRtc(): boolean {
  return typeof RTCPeerConnection !== "undefined";
}

export class LentViewer {
  private pc: RTCPeerConnection | null = null;
  private lastSdp: string | null = null;
  private epoch: Epoch = null;
  private queued: IceIn[] = [];
  private remoteSet = false;
  private closed = false;

  constructor(private readonly signals: ViewerSignals) {}

  async offer(offer: OfferIn): Promise<void> {
    if (this.closed || offer.sdp === this.lastSdp) return;
    this.pc?.close();
    const pc = new RTCPeerConnection();
    this.pc = pc;
    this.lastSdp = offer.sdp;
    this.epoch = offer.epoch;
    this.queued = [];
    this.remoteSet = false;
    this.signals.stream(null);
    const epoch = offer.epoch;
    pc.ontrack = (e) => {
      if (this.pc !== pc) return;
      try {
        (e.receiver as RTCRtpReceiver & { jitterBufferTarget?: number }).jitterBufferTarget = 80;
      } catch {
        // A receiver without the setting keeps its own buffer.
      }
      this.signals.stream(new MediaStream([e.track]));
    };
    pc.onicecandidate = (e) => {
      if (this.pc !== pc || !e.candidate) return;
      this.signals.ice(e.candidate.candidate, e.candidate.sdpMLineIndex ?? 0, epoch);
    };
    try {
      await pc.setRemoteDescription({ type: "offer", sdp: rewriteProfileLevelId(offer.sdp) });
      if (this.pc !== pc) return;
      this.remoteSet = true;
      for (const c of this.queued.splice(0)) await this.add(pc, c);
      const answer = await pc.createAnswer();
      await pc.setLocalDescription(answer);
      if (this.closed || this.pc !== pc) return;
      this.signals.answer(answer.sdp ?? "", epoch);
    } catch {
      if (!this.closed) this.signals.log("warn", "lent-screen", "the lent screen's picture could not be answered");
    }
  }

  async candidate(c: IceIn): Promise<void> {
    const pc = this.pc;
    if (this.closed || !pc || c.epoch !== this.epoch) return;
    if (!this.remoteSet) {
      this.queued.push(c);
      return;
    }
    await this.add(pc, c);
  }

  private async add(pc: RTCPeerConnection, c: IceIn): Promise<void> {
    const candidate = normaliseCandidate(c.candidate);
    const mid = midOf(this.lastSdp ?? "", c.sdpMLineIndex);
    this.signals.log("debug", "webrtc", "addIceCandidate");
    try {
      await pc.addIceCandidate(mid !== null ? { candidate, sdpMLineIndex: c.sdpMLineIndex, sdpMid: mid } : { candidate, sdpMLineIndex: c.sdpMLineIndex });
    } catch {
      this.signals.log("warn", "webrtc", "addIceCandidate failed");
    }
  }

  // framesDecoded of the inbound video; 0 when unknown.
  async framesDecoded(): Promise<number> {
    const pc = this.pc;
    if (!pc) return 0;
    try {
      const stats = await pc.getStats();
      let frames = 0;
      stats.forEach((s: { type?: string; kind?: string; framesDecoded?: number }) => {
        if (s.type === "inbound-rtp" && s.kind === "video" && typeof s.framesDecoded === "number") frames = s.framesDecoded;
      });
      return frames;
    } catch {
      return 0;
    }
  }

  close(): void {
    this.closed = true;
    this.pc?.close();
    this.pc = null;
  }
}
