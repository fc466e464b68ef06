// How the pages write times, sources and unavailable resources for people: times in the
// user's locale and time zone to the minute ("Today 00:25", "1 Jan 2027 00:23"), a display
// as "Display 1 (1920×1080)" and a window by its title, never by the ids the program uses.

// A time (an RFC 3339 text or Unix milliseconds) as "Today HH:MM" when it is today, else
// its date in the user's locale and the time to the minute, on a 24-hour clock; "" when it
// does not read.
export function timeText(stamp: string | number | null | undefined, now: Date = new Date()): string {
  if (stamp === null || stamp === undefined || stamp === "") return "";
  const d = new Date(stamp);
  if (Number.isNaN(d.getTime())) return "";
  const clock = d.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
  const today =
    d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  if (today) return `Today ${clock}`;
  const date = d.toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" });
  return `${date} ${clock}`;
}

// The name a capture goes by, the same on the captures HUD and in the library: its own title,
// else the name the naming template gives it, else its short id (the last part of its id,
// which its file name carries too).
export function captureName(c: {
  id: string;
  title?: string | null;
  suggestedTitle?: string | null;
}): string {
  const own = (c.title ?? "").trim();
  if (own !== "") return own;
  const suggested = (c.suggestedTitle ?? "").trim();
  if (suggested !== "") return suggested;
  return c.id.slice(c.id.lastIndexOf("-") + 1) || c.id;
}

// A display's name from its place among the displays (0 for the first) and its size.
export function displayName(index: number, width?: number | null, height?: number | null): string {
  const size = width && height ? ` (${width}×${height})` : "";
  return `Display ${index + 1}${size}`;
}

export interface NamedSource {
  id: string;
  kind?: string;
  title?: string;
  width?: number | null;
  height?: number | null;
}

// The name of the source `id` among `sources` (displays by their place, windows by their
// title); a source not in the list is named by its kind alone.
export function sourceName(id: string, sources: readonly NamedSource[]): string {
  const displays = sources.filter((s) => (s.kind ?? kindOf(s.id)) === "display");
  const at = displays.findIndex((s) => s.id === id);
  if (at >= 0) return displayName(at, displays[at].width, displays[at].height);
  const window = sources.find((s) => s.id === id);
  if (window) return window.title?.trim() || "Untitled window";
  return kindOf(id) === "display" ? "A display" : kindOf(id) === "window" ? "A window" : id;
}

// "display" or "window": what kind of source an id names; "" for neither.
export function kindOf(id: string): string {
  const kind = id.split(":")[0] ?? "";
  return kind === "display" || kind === "window" ? kind : "";
}

// The text a page shows for a resource that cannot run on this computer now, from the
// reason the program gives.
const UNAVAILABLE_TEXT: Record<string, string> = {
  "injection-down": "This computer isn't accepting input",
  accessibility: "Orvane needs Accessibility permission",
  "no-terminal": "This computer can't supervise a shell",
  "no-camera-or-microphone-device": "Neither the virtual camera nor the virtual microphone is installed",
  "no-virtual-monitor": "This computer can't create virtual monitors",
  unsupported: "Not available on this computer",
};

export function unavailableText(reason: string | null | undefined): string {
  if (!reason) return UNAVAILABLE_TEXT.unsupported;
  return UNAVAILABLE_TEXT[reason] ?? UNAVAILABLE_TEXT.unsupported;
}
