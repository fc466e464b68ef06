// The captures HUD ("hud"): the strip of recent captures, each of which opens in its editor,
// copies, saves, goes to the agent that watches, moves to the trash or drags out into another
// application; and the offers that connected devices make this computer, each of which can be
// accepted or declined.
import "../styles/common.css";
import "../styles/hud.css";

import { render } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { DockedPanel, useDock } from "../lib/hud-dock";
import { errorText, invoke, isConnected, listen } from "../lib/native";
import { startSurface } from "../lib/surface";
import { followTheme } from "../lib/theme";

interface LibraryRecord {
  id: string;
  path: string;
  title: string;
  suggestedTitle?: string;
  mediaType: string;
  poster?: string;
}

interface CapturesState {
  captures: LibraryRecord[];
  // The name of the agent feed a capture is sent to; null when no agent listens.
  watcher?: string | null;
  // The offers held for this computer that the HUD shows.
  offers?: OfferEntry[];
}

// The address of a local file for a page: "orvane-file://localhost" + the encoded path.
function fileAddress(path: string): string {
  return "orvane-file://localhost" + path.split("/").map(encodeURIComponent).join("/");
}

// Captures handed over for editing: each opens once, whether it came as the finish's event,
// as the capture held for the HUD, or both.
const handedOver = new Set<string>();

// A capture that asks to be edited opens in a capture window: the one a finish hands over,
// and the one held for the HUD while it was not up yet.
function openHandedOver(captureId: string) {
  if (handedOver.has(captureId)) return;
  handedOver.add(captureId);
  openForEditing(captureId);
}

// What the program holds for the HUD: taken (and so let go of) and opened.
function takeHeld() {
  invoke<string | null>("captures_take_pending_open").then((id) => {
    if (typeof id === "string") openHandedOver(id);
  }, () => {});
}

// The capture window's item of a library record.
function itemOf(r: LibraryRecord) {
  return {
    kind: r.mediaType === "video" ? "video" : "image",
    src: fileAddress(r.path),
    title: r.title,
    placeholder: r.suggestedTitle ?? "",
    captureId: r.id,
  };
}

// The local picture files of a drop, from its list of addresses; other things dropped are
// passed over.
export function droppedPictures(uriList: string): string[] {
  const out: string[] = [];
  for (const line of uriList.split(/\r?\n/)) {
    const uri = line.trim();
    if (uri === "" || uri.startsWith("#") || !uri.startsWith("file://")) continue;
    let path: string;
    try {
      path = decodeURIComponent(new URL(uri).pathname);
    } catch {
      continue;
    }
    if (/\.(png|jpe?g|gif|bmp|webp)$/i.test(path)) out.push(path);
  }
  return out;
}

// A write of a capture under way ("captures:writing"), or how the last one failed.
interface Writing {
  label: string | null;
  failed: string | null;
}

function openForEditing(captureId: string) {
  invoke<LibraryRecord>("captures_get", { captureId })
    .then((r) => invoke("capture_window_open", { item: itemOf(r) }))
    .catch(() => {
      // A capture gone in the meantime has nothing to open.
    });
}

// An offer held for this computer, as `list_transfer_offers` lists it.
interface OfferEntry {
  key: string;
  peerName: string;
  direction: "in" | "out";
  offer: { id: string; name: string; size: number };
  state: { kind: string; reason?: string };
}

// The incoming offers still waiting for an answer, from the HUD's state.
function incomingOffers(state: CapturesState | null): OfferEntry[] {
  const offers = state?.offers;
  return Array.isArray(offers) ? offers.filter((o) => o?.direction === "in" && o.state?.kind === "parked") : [];
}

function IncomingOffer({ entry, onDone }: { entry: OfferEntry; onDone: (text: string) => void }) {
  const name = entry.offer.name || "a file";
  const from = entry.peerName || "a device";
  const answer = (command: string, done: string) =>
    invoke(command, { key: entry.key }).then(
      () => onDone(done),
      (e) => onDone(`${name} from ${from}: ${errorText(e)}`),
    );
  return (
    <li class="offer" aria-label={`${name} from ${from}`}>
      <span class="capture-title">
        {from} offers {name}
      </span>
      <span class="hud-row" role="group" aria-label={`Answer for ${name} from ${from}`}>
        <button type="button" aria-label={`Accept ${name} from ${from}`} onClick={() => answer("accept_transfer_offer", `Receiving ${name}.`)}>
          Accept
        </button>
        <button type="button" aria-label={`Decline ${name} from ${from}`} onClick={() => answer("dismiss_transfer_offer", `Declined ${name}.`)}>
          Decline
        </button>
      </span>
    </li>
  );
}

const DRAG_TRAVEL = 6;

function CaptureItem({
  capture,
  copied,
  watcher,
  writing,
  onDone,
}: {
  capture: LibraryRecord;
  copied: boolean;
  watcher: string | null;
  writing: Writing | undefined;
  onDone: (text: string) => void;
}) {
  const title = capture.title || capture.suggestedTitle || "Capture";
  const act = (label: string, command: string, args: Record<string, unknown>, done: string) =>
    invoke(command, args).then(
      () => onDone(done),
      () => onDone(`${label} failed for “${title}”.`),
    );
  const origin = useRef<{ x: number; y: number } | null>(null);
  const down = (e: PointerEvent) => {
    if (e.button === 0) origin.current = { x: e.clientX, y: e.clientY };
  };
  const move = (e: PointerEvent) => {
    const from = origin.current;
    if (!from || Math.hypot(e.clientX - from.x, e.clientY - from.y) < DRAG_TRAVEL) return;
    origin.current = null;
    invoke("hud_drag_files", {
      paths: [capture.path],
      preview: { path: capture.poster ?? capture.path },
      own: { targets: [], originX: from.x, originY: from.y },
    }).catch(() => onDone(`“${title}” could not be dragged.`));
  };
  const picture = capture.poster ?? (capture.mediaType === "image" ? capture.path : null);
  // Pictures dropped on a still capture's card go onto its canvas in the capture window.
  const takes = capture.mediaType === "image";
  const over = (e: DragEvent) => {
    if (takes && e.dataTransfer?.types.includes("text/uri-list")) e.preventDefault();
  };
  const drop = (e: DragEvent) => {
    if (!takes) return;
    e.preventDefault();
    const pictures = droppedPictures(e.dataTransfer?.getData("text/uri-list") ?? "");
    if (pictures.length === 0) {
      onDone(`Only picture files (PNG, JPEG, GIF, BMP or WebP) can be dropped on “${title}”.`);
      return;
    }
    invoke("capture_window_insert", { item: itemOf(capture), pictures }).then(
      () => onDone(""),
      (err) => onDone(`The pictures could not be added to “${title}”: ${errorText(err)}`),
    );
  };
  return (
    <li
      class="capture"
      aria-label={title}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={() => (origin.current = null)}
      onDragOver={over}
      onDrop={drop}
    >
      {picture ? <img src={fileAddress(picture)} alt="" draggable={false} /> : <span class="capture-kind">{capture.mediaType}</span>}
      <span class="capture-title">
        {title}
        {copied ? " · copied" : ""}
      </span>
      {writing?.label ? (
        <span class="capture-writing" role="status">
          {writing.label}
        </span>
      ) : writing?.failed ? (
        <span class="capture-writing failed" role="alert">
          {writing.failed}
        </span>
      ) : null}
      <span class="hud-row" role="group" aria-label={`Actions for ${title}`}>
        <button type="button" aria-label={`Open ${title}`} onClick={() => openForEditing(capture.id)}>
          Open
        </button>
        <button type="button" aria-label={`Copy ${title}`} onClick={() => act("Copying", "captures_copy", { captureIds: [capture.id] }, `Copied “${title}”.`)}>
          Copy
        </button>
        <button type="button" aria-label={`Save ${title}`} onClick={() => act("Saving", "captures_save_capture", { captureId: capture.id }, `Saved “${title}”.`)}>
          Save
        </button>
        {watcher !== null && (
          <button
            type="button"
            aria-label={`Send ${title} to ${watcher}`}
            onClick={() => act("Sending", "captures_send", { captureIds: [capture.id] }, `Sent “${title}” to ${watcher}.`)}
          >
            Send to {watcher}
          </button>
        )}
        <button type="button" aria-label={`Delete ${title}`} onClick={() => act("Deleting", "captures_delete", { captureIds: [capture.id] }, `Deleted “${title}”.`)}>
          Delete
        </button>
      </span>
    </li>
  );
}

function CapturesHud() {
  const [captures, setCaptures] = useState<LibraryRecord[]>([]);
  const [watcher, setWatcher] = useState<string | null>(null);
  const [copied, setCopied] = useState<Set<string>>(new Set());
  const [note, setNote] = useState("");
  const dock = useDock("captures", { edge: "right", offset: 0 });
  const [offers, setOffers] = useState<OfferEntry[]>([]);
  const [writing, setWriting] = useState<Record<string, Writing>>({});

  useEffect(() => {
    if (!isConnected()) return;
    let heard = false;
    const take = (s: unknown) => {
      const state = s as CapturesState | null;
      if (Array.isArray(state?.captures)) setCaptures(state.captures);
      setWatcher(typeof state?.watcher === "string" ? state.watcher : null);
      setOffers(incomingOffers(state));
    };
    const stops = [
      listen("captures:state", (s) => {
        heard = true;
        take(s);
      }),
      listen("captures:capture", (payload) => {
        const p = payload as { captureId?: unknown; edit?: unknown; copied?: unknown; incomplete?: unknown };
        if (typeof p.captureId !== "string") return;
        if (p.incomplete === true) {
          setNote("The scrolling capture stopped before the end of the document: the capture holds only the part it reached.");
        }
        if (p.copied === true) setCopied((old) => new Set(old).add(p.captureId as string));
        if (p.edit === true) {
          openHandedOver(p.captureId);
          takeHeld();
        }
      }),
      listen("captures:writing", (payload) => {
        const p = payload as { captureId?: unknown; label?: unknown; failed?: unknown } | null;
        if (typeof p?.captureId !== "string") return;
        const id = p.captureId;
        const entry = {
          label: typeof p.label === "string" ? p.label : null,
          failed: typeof p.failed === "string" ? p.failed : null,
        };
        setWriting((old) => ({ ...old, [id]: entry }));
      }),
      listen("captures:open", (payload) => {
        const p = payload as { captureId?: unknown };
        if (typeof p.captureId === "string") openForEditing(p.captureId);
      }),
    ];
    invoke("captures_get_state").then((s) => heard || take(s), () => {});
    takeHeld();
    return () => stops.forEach((s) => s());
  }, []);

  if (captures.length === 0 && offers.length === 0) return null;
  return (
    <DockedPanel dock={dock} class="captures" label="Captures" hideable>
        {offers.length > 0 && (
          <ul aria-label="Offered to this computer">
            {offers.map((o) => (
              <IncomingOffer key={o.key} entry={o} onDone={setNote} />
            ))}
          </ul>
        )}
        {captures.length > 0 && (
          <ul aria-label="Recent captures">
            {captures.map((c) => (
              <CaptureItem key={c.id} capture={c} copied={copied.has(c.id)} watcher={watcher} writing={writing[c.id]} onDone={setNote} />
            ))}
          </ul>
        )}
        {note && (
          <p class="hud-note" role="status">
            {note}
          </p>
        )}
    </DockedPanel>
  );
}

followTheme();
startSurface(() => {
  const root = document.getElementById("root");
  if (!root) throw new Error("the captures HUD page has no root");
  render(<CapturesHud />, root);
});
