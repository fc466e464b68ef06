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
  const rounds = useRef(0);

  const fail = (e: unknown) => setError(errorText(e));
  // The pictures kept for the capture shown, handed over once.
  const takePictures = () => {
    const captureId = current.current;
    if (captureId === null) return;
    invoke<string[]>("capture_window_take_pictures", { captureId }).then((paths) => {
      if (current.current === captureId && paths.length > 0) setPictures((old) => [...old, ...paths]);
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
      openEditor(next);
    }
    setItem(next);
    takePictures();
  };
  const closing = useRef<(() => Promise<void>) | null>(null);
  // A changed edit is saved (or parked when the save fails) before the window goes.
  const close = () =>
    (closing.current ? closing.current() : Promise.resolve())
      .then(() => invoke("capture_window_close"))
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
  return (
    <main class="capture">
      <header>
        <input
          class="capture-name"
          value={item.title}
          placeholder={item.placeholder}
          aria-label="Name"
          onInput={(e) => rename((e.target as HTMLInputElement).value)}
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
          onReopen={() => openEditor(item)}
          closing={closing}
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
      {pictures.length > 0 && (
        <ul class="capture-pictures">
          {pictures.map((path) => (
            <li key={path}>{path.split("/").pop()}</li>
          ))}
        </ul>
      )}
      {error && <p class="capture-error">{error}</p>}
    </main>
  );
}

followTheme();
const root = document.getElementById("root");
if (root) render(<CapturePage />, root);
