// The Plugins card's "Plugins on paired computers": the plugins that connected paired
// computers offer, each compared with what is installed here, listed again whenever the
// program says the list changed. The paired computers are asked for their plugins only when
// the user presses the button, and a plugin of another computer is installed only when the
// user presses its button; one that would replace a different plugin of the same id here
// is installed only once the user has said so.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";

import { errorText, invoke, listen } from "../../lib/native";
import { EscapeCloses } from "../../lib/escape";

type InstallState =
  | { kind: "parked" | "fetching" | "sending" | "sent" }
  | { kind: "done"; paths?: string[] }
  | { kind: "failed"; reason: string; resumable?: boolean };

// One row of `plugins_from_peers`.
export interface PeerPlugin {
  peer: string;
  peerName: string;
  offerId: string;
  pluginId: string;
  name: string;
  size: number;
  api: number | null;
  state: "missing" | "same" | "differs";
  install?: { key: string; state: InstallState };
}

const STATE_TEXT: Record<PeerPlugin["state"], string> = {
  missing: "not installed here",
  same: "the same as the one installed here",
  differs: "different from the one installed here",
};

function sizeText(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 1024) return `${Math.max(0, Math.round(bytes || 0))} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

function installText(install: PeerPlugin["install"]): string | undefined {
  switch (install?.state.kind) {
    case "parked":
    case "fetching":
      return "Installing…";
    case "done":
      return "Installed";
    default:
      return undefined;
  }
}

// The computer's name as the row shows it.
function computerOf(row: PeerPlugin): string {
  return row.peerName || row.peer;
}

function Row(props: {
  row: PeerPlugin;
  busy: boolean;
  onInstall: (row: PeerPlugin) => void;
}) {
  const { row } = props;
  const computer = computerOf(row);
  const name = row.name || row.pluginId;
  const running = row.install?.state.kind === "fetching" || row.install?.state.kind === "parked";
  const failed = row.install?.state.kind === "failed" ? row.install.state.reason : undefined;
  const note = installText(row.install);
  return (
    <li class="row" aria-label={`${name} on ${computer}`} data-state={row.state}>
      <span>{name}</span>
      {name !== row.pluginId && <span class="dim">{row.pluginId}</span>}
      <p class="dim">{`On ${computer}, ${sizeText(row.size)}, ${STATE_TEXT[row.state]}.`}</p>
      {note && <span role="status">{note}</span>}
      {failed !== undefined && (
        <span class="failure" role="alert">
          Installing {name} failed: {failed}
        </span>
      )}
      <button
        type="button"
        aria-label={`Install ${name} from ${computer}`}
        disabled={props.busy || running || row.state === "same"}
        onClick={() => props.onInstall(row)}
      >
        Install
      </button>
    </li>
  );
}

// `installed` is this computer's plugins folder listing: when it is read again, a plugin may
// have landed here, and the rows compare anew.
export function PeerPlugins(props: { installed: readonly unknown[] | undefined }) {
  const [rows, setRows] = useState<PeerPlugin[] | undefined>(undefined);
  // Why the list could not be read, and why the last ask or install failed.
  const [listError, setListError] = useState<string | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const [asked, setAsked] = useState(false);
  const [busy, setBusy] = useState(false);
  // A plugin that would replace a different one here, waiting for the user's word.
  const [replacing, setReplacing] = useState<PeerPlugin | undefined>(undefined);

  const load = useCallback(() => {
    invoke<PeerPlugin[]>("plugins_from_peers").then(
      (list) => {
        setRows(Array.isArray(list) ? list : []);
        setListError(undefined);
      },
      (e) => setListError(errorText(e)),
    );
  }, []);
  useEffect(() => {
    load();
    const stops = ["peer-plugins:changed", "transfers:changed"].map((e) => listen(e, load));
    return () => stops.forEach((stop) => stop());
  }, [load]);
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    load();
  }, [props.installed]);

  const ask = () => {
    invoke("plugins_ask_peers").then(
      () => {
        setAsked(true);
        setError(undefined);
      },
      (e) => setError(errorText(e)),
    );
  };
  const install = (row: PeerPlugin) => {
    setReplacing(undefined);
    setBusy(true);
    invoke<string>("plugins_install_from_peer", { peer: row.peer, offerId: row.offerId })
      .then(
        () => setError(undefined),
        (e) => setError(errorText(e)),
      )
      .finally(() => {
        setBusy(false);
        load();
      });
  };
  const press = (row: PeerPlugin) => (row.state === "differs" ? setReplacing(row) : install(row));

  return (
    <div role="group" aria-label="Plugins on paired computers">
      <h3>Plugins on paired computers</h3>
      <div class="row">
        <button type="button" aria-label="Ask paired computers for their plugins" onClick={ask}>
          Ask paired computers for their plugins
        </button>
      </div>
      {rows !== undefined && rows.length === 0 && (
        <p class="dim">
          {asked
            ? "No connected paired computer has offered a plugin yet."
            : "Ask the paired computers that are connected to list their plugins here."}
        </p>
      )}
      {rows !== undefined && rows.length > 0 && (
        <ul class="list" aria-label="Plugins offered by paired computers">
          {rows.map((r) => (
            <Row key={r.peer + "\n" + r.offerId} row={r} busy={busy} onInstall={press} />
          ))}
        </ul>
      )}
      {(error ?? listError) !== undefined && (
        <p class="failure" role="alert">
          {error ?? listError}
        </p>
      )}
      {replacing && (
        <div class="prompt-backdrop">
          <div
            class="prompt confirm"
            role="alertdialog"
            aria-modal="true"
            aria-label={`Replace ${replacing.name || replacing.pluginId}?`}
          >
            <EscapeCloses onClose={() => setReplacing(undefined)} />
            <h2>Replace {replacing.name || replacing.pluginId}?</h2>
            <p>
              The plugin {replacing.pluginId} installed here is different from the one on {computerOf(replacing)}; installing
              it puts that one in its place.
            </p>
            <div class="prompt-actions">
              <button type="button" aria-label="Keep the plugin installed here" onClick={() => setReplacing(undefined)}>
                Cancel
              </button>
              <button
                type="button"
                aria-label={`Replace with ${replacing.name || replacing.pluginId} from ${computerOf(replacing)}`}
                onClick={() => install(replacing)}
              >
                Replace
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
