// The Settings page's "Capture library" section: the live captures, each with its name and
// time, renamed, archived, shown in the file manager, saved to Downloads, copied, uploaded
// to Orvane Cloud or (once confirmed) deleted for good; and the archived captures, each
// restored or (once confirmed) deleted for good, and the whole archive emptied (once
// confirmed). A search narrows both lists by name. The lists are read
// again whenever the window gains focus or is shown again, and when the naming of captures
// changes.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import { captureName, timeText } from "../../lib/format";
import { errorText, invoke, listen } from "../../lib/native";
import { whenShownAgain } from "../../lib/quiet";

export interface CaptureEntry {
  id: string;
  fileName: string;
  path: string;
  title: string;
  suggestedTitle?: string;
  createdAt: string;
  archivedAt?: string;
  status: "ready" | "processing" | "failed";
}

function statusText(c: CaptureEntry): string {
  if (c.status === "processing") return ", still being written";
  if (c.status === "failed") return ", could not be written";
  return "";
}

function matches(c: CaptureEntry, search: string): boolean {
  const q = search.trim().toLowerCase();
  return q === "" || captureName(c).toLowerCase().includes(q);
}

function Rename(props: {
  capture: CaptureEntry;
  name: string;
  onDone: (renamed: boolean) => void;
  onError: (text: string) => void;
}) {
  const [title, setTitle] = useState(props.capture.title ?? "");
  const [busy, setBusy] = useState(false);
  // The field takes the keys at once: what the user types next is the new name.
  const field = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);
  return (
    <form
      class="row"
      aria-label={`Rename ${props.name}`}
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        setBusy(true);
        invoke("captures_set_title", { captureId: props.capture.id, title }).then(
          () => props.onDone(true),
          (err) => {
            setBusy(false);
            props.onError(errorText(err));
          },
        );
      }}
    >
      <input
        ref={field}
        type="text"
        aria-label={`New name for ${props.name}`}
        placeholder={props.capture.suggestedTitle ?? ""}
        value={title}
        onInput={(e) => setTitle((e.target as HTMLInputElement).value)}
      />
      <button type="submit" aria-label={`Save the name of ${props.name}`} disabled={busy}>
        Save
      </button>
      <button
        type="button"
        aria-label={`Keep the name of ${props.name}`}
        disabled={busy}
        onClick={() => props.onDone(false)}
      >
        Cancel
      </button>
    </form>
  );
}

// The question asked before a capture is deleted for good.
function ConfirmDeleteForGood(props: {
  name: string;
  busy: boolean;
  onDelete: () => void;
  onKeep: () => void;
}) {
  return (
    <div class="row" role="alertdialog" aria-label={`Delete ${props.name} for good?`}>
      <span>{props.name} is deleted for good; it cannot be restored.</span>
      <button
        type="button"
        aria-label={`Yes, delete ${props.name} for good`}
        disabled={props.busy}
        onClick={props.onDelete}
      >
        Delete for good
      </button>
      <button
        type="button"
        aria-label={`Keep ${props.name}`}
        disabled={props.busy}
        onClick={props.onKeep}
      >
        Cancel
      </button>
    </div>
  );
}

function LiveCapture(props: {
  capture: CaptureEntry;
  onList: (list: CaptureEntry[]) => void;
  onChanged: () => void;
  onStatus: (text: string) => void;
  onError: (text: string | undefined) => void;
}) {
  const c = props.capture;
  const name = captureName(c);
  const [renaming, setRenaming] = useState(false);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const act = <T,>(command: string, args: Record<string, unknown>, after: (answer: T) => void) => {
    setBusy(true);
    props.onError(undefined);
    invoke<T>(command, args)
      .then(after, (e) => props.onError(errorText(e)))
      .finally(() => setBusy(false));
  };
  // A deletion answers the live list; when one failed the lists are read again, as some of
  // it may have happened.
  const deleteForGood = () => {
    setBusy(true);
    props.onError(undefined);
    invoke<CaptureEntry[]>("captures_delete", { captureIds: [c.id] })
      .then(props.onList, (e) => {
        props.onError(errorText(e));
        props.onChanged();
      })
      .finally(() => {
        setBusy(false);
        setAsking(false);
      });
  };
  return (
    <li aria-label={name}>
      <span class="capture-name">{name}</span>{" "}
      <span class="dim">
        {timeText(c.createdAt)}
        {statusText(c)}
      </span>
      {asking ? (
        <ConfirmDeleteForGood
          name={name}
          busy={busy}
          onDelete={deleteForGood}
          onKeep={() => setAsking(false)}
        />
      ) : renaming ? (
        <Rename
          capture={c}
          name={name}
          onError={(t) => props.onError(t)}
          onDone={(renamed) => {
            setRenaming(false);
            if (renamed) {
              props.onError(undefined);
              props.onChanged();
            }
          }}
        />
      ) : (
        <div class="row">
          <button
            type="button"
            aria-label={`Rename ${name}`}
            disabled={busy}
            onClick={() => setRenaming(true)}
          >
            Rename
          </button>
          <button
            type="button"
            aria-label={`Archive ${name}`}
            disabled={busy}
            onClick={() =>
              act<CaptureEntry[]>("captures_archive", { captureIds: [c.id] }, (list) => {
                props.onList(list);
                props.onChanged();
              })
            }
          >
            Archive
          </button>
          <button
            type="button"
            aria-label={`Show ${name} in folder`}
            disabled={busy}
            onClick={() => act("captures_reveal_capture", { captureId: c.id }, () => {})}
          >
            Show in folder
          </button>
          <button
            type="button"
            aria-label={`Download ${name}`}
            disabled={busy}
            onClick={() =>
              act<string>("captures_download_capture", { captureId: c.id }, (path) =>
                props.onStatus(`Saved ${name} to ${path}.`),
              )
            }
          >
            Download
          </button>
          <button
            type="button"
            aria-label={`Copy ${name}`}
            disabled={busy}
            onClick={() =>
              act("captures_copy_capture", { captureId: c.id }, () =>
                props.onStatus(`Copied ${name}.`),
              )
            }
          >
            Copy
          </button>
          <button
            type="button"
            aria-label={`Upload ${name}`}
            disabled={busy}
            onClick={() => {
              props.onStatus(`Uploading ${name}…`);
              act<string>("captures_upload_capture", { captureId: c.id }, (link) =>
                props.onStatus(`Uploaded ${name}, link copied: ${link}`),
              );
            }}
          >
            Upload
          </button>
          <button
            type="button"
            aria-label={`Delete ${name} for good`}
            disabled={busy}
            onClick={() => setAsking(true)}
          >
            Delete for good…
          </button>
        </div>
      )}
    </li>
  );
}

function ArchivedCapture(props: {
  capture: CaptureEntry;
  onLive: (list: CaptureEntry[]) => void;
  onArchived: (list: CaptureEntry[]) => void;
  onError: (text: string | undefined) => void;
}) {
  const c = props.capture;
  const name = captureName(c);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const act = <T,>(command: string, after: (answer: T) => void) => {
    setBusy(true);
    props.onError(undefined);
    invoke<T>(command, { captureId: c.id })
      .then(after, (e) => props.onError(errorText(e)))
      .finally(() => {
        setBusy(false);
        setAsking(false);
      });
  };
  const when = timeText(c.archivedAt);
  return (
    <li aria-label={name}>
      <span class="capture-name">{name}</span>{" "}
      <span class="dim">
        {timeText(c.createdAt)}
        {when !== "" ? `, archived ${when}` : ""}
      </span>
      {asking ? (
        <ConfirmDeleteForGood
          name={name}
          busy={busy}
          onDelete={() => act<CaptureEntry[]>("captures_trash_capture", props.onArchived)}
          onKeep={() => setAsking(false)}
        />
      ) : (
        <div class="row">
          <button
            type="button"
            aria-label={`Restore ${name}`}
            disabled={busy}
            onClick={() => act<CaptureEntry[]>("captures_unarchive_capture", props.onLive)}
          >
            Restore
          </button>
          <button
            type="button"
            aria-label={`Delete ${name} for good`}
            disabled={busy}
            onClick={() => setAsking(true)}
          >
            Delete for good…
          </button>
        </div>
      )}
    </li>
  );
}

function EmptyArchive(props: {
  onArchived: (list: CaptureEntry[]) => void;
  onError: (text: string | undefined) => void;
}) {
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const empty = () => {
    setBusy(true);
    props.onError(undefined);
    invoke<CaptureEntry[]>("captures_delete_all_archived")
      .then(props.onArchived, (e) => props.onError(errorText(e)))
      .finally(() => {
        setBusy(false);
        setAsking(false);
      });
  };
  return asking ? (
    <div class="row" role="alertdialog" aria-label="Delete every archived capture for good?">
      <span>Every archived capture is deleted for good; none can be restored.</span>
      <button type="button" aria-label="Yes, empty the archive" disabled={busy} onClick={empty}>
        Empty archive
      </button>
      <button
        type="button"
        aria-label="Keep the archive"
        disabled={busy}
        onClick={() => setAsking(false)}
      >
        Cancel
      </button>
    </div>
  ) : (
    <button type="button" aria-label="Empty archive" onClick={() => setAsking(true)}>
      Empty archive…
    </button>
  );
}

export function CaptureLibrary() {
  const [live, setLive] = useState<CaptureEntry[] | undefined>(undefined);
  const [archived, setArchived] = useState<CaptureEntry[] | undefined>(undefined);
  const [search, setSearch] = useState("");
  const [error, setError] = useState<string | undefined>(undefined);
  const [status, setStatus] = useState<string | undefined>(undefined);
  const listLive = useCallback(() => {
    invoke<CaptureEntry[]>("captures_list").then(setLive, (e) => setError(errorText(e)));
  }, []);
  const listArchived = useCallback(() => {
    invoke<CaptureEntry[]>("captures_list_archived").then(setArchived, (e) =>
      setError(errorText(e)),
    );
  }, []);
  const relist = useCallback(() => {
    listLive();
    listArchived();
  }, [listLive, listArchived]);
  useEffect(() => {
    relist();
    const stopShown = whenShownAgain(relist);
    const stop = listen("capture-naming:changed", relist);
    return () => {
      stopShown();
      stop();
    };
  }, [relist]);
  const onError = (text: string | undefined) => {
    setError(text);
    if (text !== undefined) setStatus(undefined);
  };
  const onStatus = (text: string) => {
    setError(undefined);
    setStatus(text);
  };
  const shownLive = (live ?? []).filter((c) => matches(c, search));
  const shownArchived = (archived ?? []).filter((c) => matches(c, search));
  return (
    <section class="card" aria-label="Capture library">
      <h2>Capture library</h2>
      <input
        type="search"
        aria-label="Search captures"
        placeholder="Search captures"
        value={search}
        onInput={(e) => setSearch((e.target as HTMLInputElement).value)}
      />
      <h3>Captures</h3>
      {live && shownLive.length === 0 ? (
        <p class="dim">{live.length === 0 ? "No capture yet." : "No capture has that name."}</p>
      ) : null}
      <ul class="list capture-list" aria-label="Captures">
        {shownLive.map((c) => (
          <LiveCapture
            key={c.id}
            capture={c}
            onList={setLive}
            onChanged={relist}
            onStatus={onStatus}
            onError={onError}
          />
        ))}
      </ul>
      <h3>Archived captures</h3>
      {archived && shownArchived.length === 0 ? (
        <p class="dim">
          {archived.length === 0 ? "No archived capture." : "No archived capture has that name."}
        </p>
      ) : null}
      <ul class="list capture-list" aria-label="Archived captures">
        {shownArchived.map((c) => (
          <ArchivedCapture
            key={c.id}
            capture={c}
            onLive={(list) => {
              setLive(list);
              listArchived();
            }}
            onArchived={setArchived}
            onError={onError}
          />
        ))}
      </ul>
      {archived && archived.length > 0 ? (
        <EmptyArchive onArchived={setArchived} onError={onError} />
      ) : null}
      {status && !error ? <p role="status">{status}</p> : null}
      {error ? (
        <p class="failure" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}
