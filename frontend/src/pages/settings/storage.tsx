// The Settings page's "Storage" card: how long received files are kept and how much room
// they may take (the blob store's retention), and the received files themselves, each of
// which can be let go so that the next sweep removes it. The store also keeps what this
// computer offers others (its captures' preview pictures): those were not received and are
// not listed.
import { useCallback, useEffect, useState } from "preact/hooks";

import { timeText } from "../../lib/format";
import { errorText, invoke, listen } from "../../lib/native";
import { whenShownAgain } from "../../lib/quiet";

interface BlobRetention {
  graceDays: number;
  capBytes: number;
}

interface ReceivedFile {
  hash: string;
  size: number;
  completedAtMs: number;
  keys: string[];
}

export const MAX_GRACE_DAYS = 3650;
const GB = 1024 * 1024 * 1024;

function sizeText(bytes: number): string {
  if (bytes >= GB) return `${(bytes / GB).toFixed(1)} GB`;
  if (bytes >= 1024 * 1024) return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
  if (bytes >= 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${bytes} bytes`;
}

// The file's name as the transfer gave it (the last part of its first key), else its hash.
function fileLabel(f: ReceivedFile): string {
  const key = f.keys[0];
  if (key) {
    const name = key.split(/[/\\]/).pop();
    if (name) return name;
  }
  return f.hash.slice(0, 12);
}

// The files a device or computer sent that are kept as received files: those the program
// holds under their names (a file let go is held no longer, and goes at the next sweep).
export function receivedFiles(list: unknown): ReceivedFile[] {
  if (!Array.isArray(list)) return [];
  return list.filter(
    (f): f is ReceivedFile =>
      !!f && typeof f.hash === "string" && Array.isArray(f.keys) && f.keys.some((k: unknown) => typeof k === "string" && k !== ""),
  );
}

// What the two fields hold, read and checked; a field out of range is named in the error.
export function readRetention(days: string, gb: string): BlobRetention | string {
  const d = Number(days.trim());
  if (days.trim() === "" || !Number.isInteger(d) || d < 0 || d > MAX_GRACE_DAYS) {
    return `Keep received files for: a whole number of days from 0 to ${MAX_GRACE_DAYS}`;
  }
  const g = Number(gb.trim());
  if (gb.trim() === "" || !Number.isFinite(g) || g <= 0 || g * GB > Number.MAX_SAFE_INTEGER) {
    return "At most: a number of GB above 0";
  }
  return { graceDays: d, capBytes: Math.round(g * GB) };
}

function Retention() {
  const [days, setDays] = useState("");
  const [gb, setGb] = useState("");
  const [error, setError] = useState<string | undefined>(undefined);
  const [saved, setSaved] = useState(false);
  const show = (r: BlobRetention) => {
    setDays(String(r.graceDays));
    setGb(String(Math.round((r.capBytes / GB) * 100) / 100));
  };
  useEffect(() => {
    invoke<BlobRetention>("get_blob_retention").then(show, (e) => setError(errorText(e)));
    return listen("blob-retention:changed", (p) => {
      if (p && typeof p === "object") show(p as BlobRetention);
    });
  }, []);
  const save = () => {
    setSaved(false);
    const r = readRetention(days, gb);
    if (typeof r === "string") {
      setError(r);
      return;
    }
    invoke("set_blob_retention", { retention: r }).then(
      () => {
        setError(undefined);
        setSaved(true);
      },
      (e) => setError(errorText(e)),
    );
  };
  return (
    <form
      aria-label="Received files limits"
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        save();
      }}
    >
      <label class="row">
        <span>Keep received files for</span>
        <input
          type="number"
          min={0}
          max={MAX_GRACE_DAYS}
          step={1}
          aria-label="Keep received files for"
          value={days}
          onInput={(e) => setDays((e.target as HTMLInputElement).value)}
        />
        <span>days</span>
      </label>
      <label class="row">
        <span>At most</span>
        <input
          type="number"
          min={0}
          step="any"
          aria-label="At most"
          value={gb}
          onInput={(e) => setGb((e.target as HTMLInputElement).value)}
        />
        <span>GB</span>
      </label>
      <button type="submit" aria-label="Save the limits">
        Save
      </button>
      {saved && !error ? <p role="status">Saved.</p> : null}
      {error ? (
        <p class="failure" role="alert">
          {error}
        </p>
      ) : null}
    </form>
  );
}

function ReceivedFiles() {
  const [files, setFiles] = useState<ReceivedFile[] | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const [released, setReleased] = useState<string | undefined>(undefined);
  const load = useCallback(() => {
    invoke<unknown>("list_stored_files").then(
      (list) => {
        setFiles(receivedFiles(list));
        setError(undefined);
      },
      (e) => setError(errorText(e)),
    );
  }, []);
  useEffect(() => {
    load();
    // What the store holds moves on while the page rests: read again when it is shown again.
    const stopShown = whenShownAgain(load);
    const stop = listen("transfer-offers:changed", load);
    return () => {
      stopShown();
      stop();
    };
  }, [load]);
  const release = (f: ReceivedFile) =>
    invoke("release_stored_file", { hash: f.hash })
      .then(
        () => {
          setError(undefined);
          setReleased(`${fileLabel(f)} was let go; the next clean-up removes it.`);
        },
        (e) => setError(errorText(e)),
      )
      .finally(load);
  return (
    <div role="group" aria-label="Received files">
      <h3>Received files</h3>
      {files && files.length === 0 ? <p class="dim">No received file is kept.</p> : null}
      {files && files.length > 0 ? (
        <ul class="received-files">
          {files.map((f) => {
            const label = fileLabel(f);
            return (
              <li key={f.hash}>
                <span>{label}</span>{" "}
                <span class="dim">
                  {sizeText(f.size)}, {timeText(f.completedAtMs)}
                </span>{" "}
                <button type="button" aria-label={`Let go of ${label}`} onClick={() => release(f)}>
                  Let go
                </button>
              </li>
            );
          })}
        </ul>
      ) : null}
      {released ? <p role="status">{released}</p> : null}
      {error ? (
        <p class="failure" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}

export function Storage() {
  return (
    <section class="card" aria-label="Storage">
      <h2>Storage</h2>
      <p class="dim">Files received from paired devices and computers are kept here.</p>
      <Retention />
      <ReceivedFiles />
    </section>
  );
}
