// The captures HUD ("hud"): the strip of recent captures, each of which opens in its editor,
// copies, saves, goes to the agent that watches, is deleted (archived, with a way back) or
// drags out into another application, and whose menu uploads it, shares it as an encrypted
// link or offers it to a connected device; and the offers that connected devices make this
// computer, each of which can be accepted or declined.
import "../styles/common.css";
import "../styles/hud.css";

import { render } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { captureName } from "../lib/format";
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
  // A recording's poster made as small as a card shows it.
  cardPicture?: string;
  // The artifact's last write: it changes when an edit renders the picture again.
  revision?: number;
}

// A connected device or paired computer a capture can be offered to.
interface TransferTarget {
  clientId: string;
  name: string;
  machine?: boolean;
}

interface CapturesState {
  captures: LibraryRecord[];
  // The name of the agent feed a capture is sent to; null when no agent listens.
  watcher?: string | null;
  // The offers held for this computer that the HUD shows.
  offers?: OfferEntry[];
  // Where a capture can be sent.
  transferTargets?: TransferTarget[];
}

// What the HUD last has to say and, after a delete, the capture that Undo brings back.
interface Note {
  text: string;
  // `label` names the Undo button ("Undo deleting <name>"); `deletes`: the capture is
  // deleted for good once the Undo time has passed without Undo.
  undo?: { captureId: string; title: string; label: string; deletes?: boolean };
}

// How long a deleted capture can be brought back with Undo; it is then deleted for good.
const UNDO_DELETE_MS = 10_000;

function transferTargets(state: CapturesState | null): TransferTarget[] {
  const targets = state?.transferTargets;
  return Array.isArray(targets)
    ? targets.filter((t) => typeof t?.clientId === "string" && typeof t?.name === "string")
    : [];
}

// The address of a local file for a page: "orvane-file://localhost" + the encoded path.
function fileAddress(path: string): string {
  return "orvane-file://localhost" + path.split("/").map(encodeURIComponent).join("/");
}

// How large a card shows its picture at most (its CSS box: the panel's width, 140 px high).
const CARD_PICTURE_WIDTH = 320;
const CARD_PICTURE_HEIGHT = 140;

// A card's picture, drawn once at the size the card shows it: the full picture decoded for
// the card stayed in the page for as long as the card was listed (a 1080p recording's poster
// 8 MB, each capture's picture whole). The picture is loaded, drawn smaller, and let go of; a
// picture that cannot be drawn so is shown as it is. A picture made small for the card (a
// recording's card picture) is shown as it is from the first paint.
function CardPicture({ address, small }: { address: string; small: boolean }) {
  const [shown, setShown] = useState<string | null>(small ? address : null);
  useEffect(() => {
    if (small) {
      setShown(address);
      return;
    }
    let live = true;
    let made: string | null = null;
    const full = new Image();
    full.crossOrigin = "anonymous";
    const asItIs = () => {
      if (live) setShown(address);
    };
    full.onload = () => {
      full.onload = full.onerror = null;
      if (!live) return;
      const ratio = window.devicePixelRatio || 1;
      const scale = Math.min(
        1,
        (CARD_PICTURE_WIDTH * ratio) / Math.max(1, full.naturalWidth),
        (CARD_PICTURE_HEIGHT * ratio) / Math.max(1, full.naturalHeight),
      );
      const canvas = document.createElement("canvas");
      canvas.width = Math.max(1, Math.round(full.naturalWidth * scale));
      canvas.height = Math.max(1, Math.round(full.naturalHeight * scale));
      const g = canvas.getContext("2d");
      try {
        if (!g) throw new Error("no 2D context");
        g.drawImage(full, 0, 0, canvas.width, canvas.height);
      } catch {
        asItIs();
        return;
      } finally {
        full.removeAttribute("src");
      }
      canvas.toBlob((blob) => {
        canvas.width = canvas.height = 0;
        if (!blob) return asItIs();
        if (!live) return;
        made = URL.createObjectURL(blob);
        setShown(made);
      }, "image/png");
    };
    full.onerror = asItIs;
    full.src = address;
    return () => {
      live = false;
      full.onload = full.onerror = null;
      full.removeAttribute("src");
      if (made) URL.revokeObjectURL(made);
    };
  }, [address, small]);
  return <img src={shown ?? undefined} data-picture={address} alt="" draggable={false} />;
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
  targets,
  alt,
  writing,
  notice,
  onNote,
  onList,
}: {
  capture: LibraryRecord;
  copied: boolean;
  watcher: string | null;
  targets: TransferTarget[];
  // Whether the Alt key is held.
  alt: boolean;
  writing: Writing | undefined;
  // What the capture's own taking left to say (a scrolling capture cut short), on its card.
  notice: string | undefined;
  onNote: (note: Note | null) => void;
  onList: (list: unknown) => void;
}) {
  const title = captureName(capture);
  const ids = { captureIds: [capture.id] };
  const [menuOpen, setMenuOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  // Runs `command`; the note tells what happened, a failure ending with the program's text.
  // With `archive` the capture is archived once the command succeeded, and can come back.
  const act = <T,>(
    failing: string,
    command: string,
    args: Record<string, unknown>,
    done: (answer: T, archived: boolean) => Note,
    archive = false,
  ) =>
    invoke<T>(command, args).then(
      async (answer) => {
        if (!archive) return onNote(done(answer, false));
        try {
          onList(await invoke("captures_archive", ids));
        } catch (e) {
          return onNote({ text: `${done(answer, false).text} Archiving “${title}” failed: ${errorText(e)}` });
        }
        onNote({ ...done(answer, true), undo: { captureId: capture.id, title, label: `Undo archiving ${title}` } });
      },
      (e) => onNote({ text: `${failing} “${title}” failed: ${errorText(e)}` }),
    );
  // The menu's actions may take a while (an upload): one at a time, with a note meanwhile.
  const fromMenu = <T,>(
    working: string,
    failing: string,
    command: string,
    args: Record<string, unknown>,
    done: (answer: T, archived: boolean) => Note,
    archive = false,
  ) => {
    setMenuOpen(false);
    setBusy(true);
    onNote({ text: working });
    act<T>(failing, command, args, done, archive).finally(() => setBusy(false));
  };
  // Held Alt: a copy or an upload archives the capture too, and says so beforehand.
  const andArchive = alt ? " and archive" : "";
  const archiving = (e: MouseEvent) => alt || e.altKey;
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
    }).catch((e) => onNote({ text: `“${title}” could not be dragged: ${errorText(e)}` }));
  };
  const picture =
    capture.cardPicture ?? capture.poster ?? (capture.mediaType === "image" ? capture.path : null);
  // The revision in the address makes the web view load the picture again after an edit.
  const pictureAddress = picture && fileAddress(picture) + (capture.revision ? `?v=${capture.revision}` : "");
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
      onNote({ text: `Only picture files (PNG, JPEG, GIF, BMP or WebP) can be dropped on “${title}”.` });
      return;
    }
    invoke("capture_window_insert", { item: itemOf(capture), pictures }).then(
      () => onNote(null),
      (err) => onNote({ text: `The pictures could not be added to “${title}”: ${errorText(err)}` }),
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
      {pictureAddress ? <CardPicture address={pictureAddress} small={picture === capture.cardPicture} /> : <span class="capture-kind">{capture.mediaType}</span>}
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
      {notice && (
        <span class="capture-writing" role="status">
          {notice}
        </span>
      )}
      <span class="hud-row" role="group" aria-label={`Actions for ${title}`}>
        <button type="button" aria-label={`Open ${title}`} onClick={() => openForEditing(capture.id)}>
          Open
        </button>
        <button
          type="button"
          aria-label={`Copy ${title}${andArchive}`}
          onClick={(e) =>
            act("Copying", "captures_copy", ids, (_, archived) => ({ text: archived ? `Copied and archived “${title}”.` : `Copied “${title}”.` }), archiving(e))
          }
        >
          Copy{andArchive}
        </button>
        <button
          type="button"
          aria-label={`Save ${title}`}
          onClick={() => act("Saving", "captures_save_capture", { captureId: capture.id }, () => ({ text: `Saved “${title}”.` }))}
        >
          Save
        </button>
        {watcher !== null && (
          <button
            type="button"
            aria-label={`Send ${title} to ${watcher}`}
            onClick={() => act("Sending", "captures_send", ids, () => ({ text: `Sent “${title}” to ${watcher}.` }))}
          >
            Send to {watcher}
          </button>
        )}
        <button
          type="button"
          aria-label={`Delete ${title}`}
          onClick={() =>
            act<unknown>("Deleting", "captures_archive", ids, (list) => {
              onList(list);
              return {
                text: `Deleted “${title}”.`,
                undo: { captureId: capture.id, title, label: `Undo deleting ${title}`, deletes: true },
              };
            })
          }
        >
          Delete
        </button>
        <button type="button" aria-label={`More actions for ${title}`} aria-expanded={menuOpen} disabled={busy} onClick={() => setMenuOpen(!menuOpen)}>
          More
        </button>
      </span>
      {menuOpen && (
        <span class="hud-row" role="group" aria-label={`Menu for ${title}`}>
          <button
            type="button"
            aria-label={`Upload ${title}${andArchive}`}
            onClick={(e) =>
              fromMenu<string>(
                `Uploading “${title}”…`,
                "Uploading",
                "captures_upload",
                ids,
                (link, archived) => ({ text: `Uploaded${archived ? " and archived" : ""} “${title}”, link copied: ${link}` }),
                archiving(e),
              )
            }
          >
            Upload{andArchive}
          </button>
          <button
            type="button"
            aria-label={`Share encrypted link to ${title}${andArchive}`}
            onClick={(e) =>
              fromMenu<string>(
                `Encrypting and uploading “${title}”…`,
                "Sharing",
                "captures_upload_link",
                ids,
                (link, archived) => ({ text: `Encrypted link to “${title}” copied${archived ? ", capture archived" : ""}: ${link}` }),
                archiving(e),
              )
            }
          >
            Share encrypted link{andArchive}
          </button>
          {targets.map((t) => (
            <button
              key={t.clientId}
              type="button"
              aria-label={`Send ${title} to ${t.name}`}
              onClick={() =>
                fromMenu(`Offering “${title}” to ${t.name}…`, "Sending", "send_capture_to_device", { clientId: t.clientId, captureId: capture.id }, () => ({
                  text: `Offered “${title}” to ${t.name}.`,
                }))
              }
            >
              Send to {t.name}
            </button>
          ))}
        </span>
      )}
    </li>
  );
}

function CapturesHud() {
  const [captures, setCaptures] = useState<LibraryRecord[]>([]);
  const [watcher, setWatcher] = useState<string | null>(null);
  const [targets, setTargets] = useState<TransferTarget[]>([]);
  const [copied, setCopied] = useState<Set<string>>(new Set());
  const [note, setNote] = useState<Note | null>(null);
  const [alt, setAlt] = useState(false);
  const dock = useDock("captures", { edge: "right", offset: 0 });
  const [offers, setOffers] = useState<OfferEntry[]>([]);
  const [writing, setWriting] = useState<Record<string, Writing>>({});
  // Each capture's own notice, shown on its card only.
  const [notices, setNotices] = useState<Record<string, string>>({});
  // A command that answers the live list: the HUD shows it at once.
  const takeList = (list: unknown) => {
    if (Array.isArray(list)) setCaptures(list as LibraryRecord[]);
  };
  const say = (text: string) => setNote({ text });
  // Why the last recording ended by itself, as last said.
  const lastStop = useRef<string | null>(null);
  // The capture deleted last, until its Undo time has passed: it is put aside (archived) at
  // once and deleted for good then, or at once when another one is deleted meanwhile.
  const deleting = useRef<{ captureId: string; title: string; timer: number } | null>(null);
  const deleteForGood = () => {
    const d = deleting.current;
    if (!d) return;
    deleting.current = null;
    window.clearTimeout(d.timer);
    invoke("captures_delete", { captureIds: [d.captureId] }).then(
      () => setNote((n) => (n?.undo?.captureId === d.captureId ? null : n)),
      (e) => say(`Deleting “${d.title}” failed: ${errorText(e)}`),
    );
  };
  const tell = (n: Note | null) => {
    if (n?.undo?.deletes) {
      deleteForGood();
      deleting.current = {
        captureId: n.undo.captureId,
        title: n.undo.title,
        timer: window.setTimeout(deleteForGood, UNDO_DELETE_MS),
      };
    }
    setNote(n);
  };
  useEffect(() => () => deleteForGood(), []);
  const undo = (captureId: string, title: string) => {
    if (deleting.current?.captureId === captureId) {
      window.clearTimeout(deleting.current.timer);
      deleting.current = null;
    }
    return invoke("captures_unarchive_capture", { captureId }).then(
      (list) => {
        takeList(list);
        say(`Restored “${title}”.`);
      },
      (e) => say(`Restoring “${title}” failed: ${errorText(e)}`),
    );
  };

  useEffect(() => {
    if (!isConnected()) return;
    let heard = false;
    const take = (s: unknown) => {
      const state = s as CapturesState | null;
      if (Array.isArray(state?.captures)) setCaptures(state.captures);
      setWatcher(typeof state?.watcher === "string" ? state.watcher : null);
      setOffers(incomingOffers(state));
      setTargets(transferTargets(state));
    };
    const stops = [
      listen("captures:state", (s) => {
        heard = true;
        take(s);
      }),
      listen("captures:capture", (payload) => {
        const p = payload as {
          captureId?: unknown;
          edit?: unknown;
          copied?: unknown;
          incomplete?: unknown;
          stopped?: unknown;
        };
        if (typeof p.captureId !== "string") return;
        if (p.incomplete === true) {
          const why = typeof p.stopped === "string" && p.stopped !== "" ? ` (${p.stopped})` : "";
          const id = p.captureId;
          setNotices((old) => ({
            ...old,
            [id]: `The scrolling capture stopped before the end of the document${why}: the capture holds only the part it reached.`,
          }));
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
      // A recording that ended by itself (a write that failed, a full disk) says why here,
      // once, beside the capture that holds what it had recorded, until the next one starts.
      listen("recording:changed", () => {
        invoke<{ message?: unknown } | null>("get_recording_stop").then(
          (why) => {
            const message = typeof why?.message === "string" ? why.message : null;
            const before = lastStop.current;
            if (message !== null && message !== before) say(message);
            // The next take has begun: the last one's reason goes with it.
            if (message === null && before !== null) setNote((n) => (n?.text === before ? null : n));
            lastStop.current = message;
          },
          () => {},
        );
      }),
      listen("captures:open", (payload) => {
        const p = payload as { captureId?: unknown };
        if (typeof p.captureId === "string") openForEditing(p.captureId);
      }),
      // The pointer's report carries the Alt key also while the HUD has no keyboard focus.
      listen("hud:cursor", (payload) => setAlt((payload as { alt?: unknown } | null)?.alt === true)),
    ];
    const key = (e: KeyboardEvent) => setAlt(e.altKey);
    window.addEventListener("keydown", key);
    window.addEventListener("keyup", key);
    stops.push(() => {
      window.removeEventListener("keydown", key);
      window.removeEventListener("keyup", key);
    });
    invoke("captures_get_state").then((s) => heard || take(s), () => {});
    takeHeld();
    return () => stops.forEach((s) => s());
  }, []);

  // A delete that can still be undone keeps the panel up while the window shows.
  if (captures.length === 0 && offers.length === 0 && !note?.undo) return null;
  return (
    <DockedPanel dock={dock} class="captures" label="Captures" hideable>
        {/* Above the list, which may run past the screen's bottom: the note and its Undo
            stay in view. */}
        {note && (
          <p class="hud-note" role="status">
            {note.text}
            {note.undo && (
              <>
                {" "}
                <button
                  type="button"
                  aria-label={note.undo.label}
                  onClick={() => note.undo && undo(note.undo.captureId, note.undo.title)}
                >
                  Undo
                </button>
              </>
            )}
          </p>
        )}
        {offers.length > 0 && (
          <ul aria-label="Offered to this computer">
            {offers.map((o) => (
              <IncomingOffer key={o.key} entry={o} onDone={say} />
            ))}
          </ul>
        )}
        {captures.length > 0 && (
          <ul aria-label="Recent captures">
            {captures.map((c) => (
              <CaptureItem
                key={c.id}
                capture={c}
                copied={copied.has(c.id)}
                watcher={watcher}
                targets={targets}
                alt={alt}
                writing={writing[c.id]}
                notice={notices[c.id]}
                onNote={tell}
                onList={takeList}
              />
            ))}
          </ul>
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
