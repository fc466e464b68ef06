// A capture window ("capture:<n>"): the capture it shows, by name and picture, the pictures
// handed over to it, and closing itself.
import "../styles/common.css";
import "../styles/capture.css";
import { render } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { errorText, invoke, isConnected, listen, NOT_CONNECTED } from "../lib/native";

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
  const current = useRef<string | null>(null);

  const fail = (e: unknown) => setError(errorText(e));
  // The pictures kept for the capture shown, handed over once.
  const takePictures = () => {
    const captureId = current.current;
    if (captureId === null) return;
    invoke<string[]>("capture_window_take_pictures", { captureId }).then((paths) => {
      if (current.current === captureId && paths.length > 0) setPictures((old) => [...old, ...paths]);
    }, fail);
  };
  const show = (next: CaptureItem | null) => {
    if (next?.captureId !== current.current) setPictures([]);
    current.current = next?.captureId ?? null;
    setItem(next);
    takePictures();
  };
  const close = () => invoke("capture_window_close").catch(fail);

  useEffect(() => {
    if (!isConnected()) return;
    const stops = [
      listen("capture:open", (payload) => show((payload as ItemEnvelope).item)),
      listen("capture:pictures", takePictures),
      // The title bar asks; nothing here is left unsaved, so the window closes.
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
      <figure>
        {item.kind === "video" ? (
          <video src={item.src} controls />
        ) : (
          <img src={item.src} alt={item.title || item.placeholder} />
        )}
      </figure>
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

const root = document.getElementById("root");
if (root) render(<CapturePage />, root);
