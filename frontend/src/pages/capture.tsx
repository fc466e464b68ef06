// A capture window ("capture:<n>"): the capture it shows, by name and picture, the pictures
// handed over to it, and closing itself.
import "../styles/common.css";
import "../styles/capture.css";
import { render } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { errorText, invoke, isConnected, listen, NOT_CONNECTED } from "../lib/native";
import { RecordingPlayer } from "../lib/recording-player";
import { StillEditor, type EditOpening } from "../lib/still-editor";
import { followTheme } from "../lib/theme";

interface CaptureItem {
  kind: string;
  src: string;
  title: string;
  placeholder: string;
  captureId: string;
}

interface ItemEnvelope {
  item: CaptureItem | null;
}

function CapturePage() {
  const [item, setItem] = useState<CaptureItem | null>(null);
  const [pictures, setPictures] = useState<string[]>([]);
  const [error, setError] = useState<string | undefined>(undefined);
  // The still editor's opening for the capture shown; null shows the plain picture.
  const [opening, setOpening] = useState<{ captureId: string; opening: EditOpening; round: number } | null>(null);
  const current = useRef<string | null>(null);
  // The name last stored for each capture, so that Enter and leaving store it once.
  const storedName = useRef<Record<string, string>>({});
  const rounds = useRef(0);

  const fail = (e: unknown) => setError(errorText(e));
  // The pictures kept for the capture shown, handed over once, each read into a picture
  // for the canvas; in the order they were dropped.
  const takePictures = () => {
    const captureId = current.current;
    if (captureId === null) return;
    invoke<string[]>("capture_window_take_pictures", { captureId }).then(async (paths) => {
      for (const path of Array.isArray(paths) ? paths : []) {
        const name = path.split("/").pop() || path;
        try {
          const url = await invoke<string | null>("image_file_to_data_url", { path });
          if (current.current !== captureId) return;
          if (typeof url === "string" && url.startsWith("data:image/")) setPictures((old) => [...old, url]);
          else setError(`“${name}” is not a picture that can be added (PNG, JPEG, GIF, BMP or WebP).`);
        } catch (e) {
          setError(`“${name}” could not be added: ${errorText(e)}`);
        }
      }
    }, fail);
  };
  const openEditor = (next: CaptureItem | null) => {
    if (!next || next.kind === "video" || !next.captureId) return;
    const captureId = next.captureId;
    invoke<EditOpening | null>("capture_edit_open", { captureId }).then((o) => {
      if (current.current !== captureId) return;
      rounds.current += 1;
      setOpening(o ? { captureId, opening: o, round: rounds.current } : null);
    }, fail);
  };
  const show = (next: CaptureItem | null) => {
    if (next?.captureId !== current.current) {
      setPictures([]);
      setOpening(null);
      current.current = next?.captureId ?? null;
      if (next?.captureId) storedName.current[next.captureId] = next.title;
      openEditor(next);
    }
    setItem(next);
    takePictures();
  };
  const closing = useRef<(() => Promise<void>) | null>(null);
  // A changed edit is saved (or parked when the save fails) before the window goes.
  // Closed, the window is hidden for the next capture it opens: the page lets go of this one
  // (its player, its editor, its pictures) meanwhile.
  const close = () =>
    (closing.current ? closing.current() : Promise.resolve())
      .then(() => invoke("capture_window_close"))
      .then(() => show(null))
      .catch(fail);

  useEffect(() => {
    if (!isConnected()) return;
    const stops = [
      listen("capture:open", (payload) => show((payload as ItemEnvelope).item)),
      listen("capture:pictures", takePictures),
      // The title bar asks; a changed edit is kept first, then the window closes.
      listen("hud:close-requested", close),
    ];
    invoke<ItemEnvelope>("capture_window_state").then((e) => {
      if (current.current === null) show(e.item);
    }, fail);
    return () => stops.forEach((stop) => stop());
  }, []);

  if (!isConnected()) return <p class="capture-empty">{NOT_CONNECTED}</p>;
  if (!item) return <p class="capture-empty">{error ?? "No capture open"}</p>;

  const rename = (name: string) => {
    setItem({ ...item, title: name });
    invoke("capture_window_rename", { name }).catch(fail);
  };
  // Enter or leaving the field stores the name with the capture.
  const storeName = (name: string) => {
    const captureId = item.captureId;
    if (!captureId || storedName.current[captureId] === name) return;
    storedName.current[captureId] = name;
    invoke("captures_set_title", { captureId, title: name }).then(
      () => setError(undefined),
      (e) => {
        delete storedName.current[captureId];
        setError(`The name could not be stored: ${errorText(e)}`);
      },
    );
  };
  // A write of the capture marks its card in the captures HUD while it runs.
  const writing = (label: string | null, failed: string | null) => {
    if (!item.captureId) return;
    invoke("capture_window_writing", { captureId: item.captureId, label, failed }).catch(() => {
      // The card only shows it; the editor says how the write went itself.
    });
  };
  return (
    <main class="capture">
      <header>
        <input
          class="capture-name"
          value={item.title}
          placeholder={item.placeholder}
          aria-label="Name"
          onInput={(e) => rename((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") storeName((e.target as HTMLInputElement).value);
          }}
          onBlur={(e) => storeName((e.target as HTMLInputElement).value)}
        />
        <button type="button" onClick={close}>
          Close
        </button>
      </header>
      {opening && opening.captureId === item.captureId ? (
        <StillEditor
          key={opening.round}
          captureId={opening.captureId}
          opening={opening.opening}
          fallbackSrc={item.src}
          onReopen={() => {
            // The reopened edit holds the pictures placed before it was saved.
            setPictures([]);
            openEditor(item);
          }}
          closing={closing}
          pictures={pictures}
          onWriting={writing}
        />
      ) : item.kind === "video" && item.captureId ? (
        <RecordingPlayer key={item.captureId} captureId={item.captureId} fallbackSrc={item.src} />
      ) : (
        <figure>
          {item.kind === "video" ? (
            <video src={item.src} controls />
          ) : (
            <img src={item.src} alt={item.title || item.placeholder} />
          )}
        </figure>
      )}
      {error && <p class="capture-error">{error}</p>}
    </main>
  );
}

followTheme();
const root = document.getElementById("root");
if (root) render(<CapturePage />, root);
