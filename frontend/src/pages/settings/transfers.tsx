// The Settings page's "Transfers" group: what connected devices offer this computer and
// what it offers them, one card per offer, with what can be done in each state: accept or
// decline an offer, cancel a transfer, show or release a received file, retry a failed one;
// a file of this computer sent to a connected device or paired computer; and the history of
// the transfers, each with how far it got, kept when the connection goes.
import { useCallback, useEffect, useState } from "preact/hooks";

import { errorText, invoke, listen } from "../../lib/native";
import { optionsKey, useNative } from "../../lib/use-native";

interface OfferedBlob {
  hash: string;
  size: number;
  path: string;
  type: string;
}

interface Offer {
  id: string;
  consumer: string;
  name: string;
  size: number;
  blobs: OfferedBlob[];
}

type OfferState =
  | { kind: "parked" | "fetching" | "sending" | "sent" }
  | { kind: "done"; paths: string[] }
  | { kind: "failed"; reason: string; resumable: boolean };

interface TransferRecord {
  key: string;
  peer: string;
  peerName: string;
  direction: "in" | "out";
  offer: Offer;
  state: OfferState;
  atMs: number;
  previewPath?: string;
}

interface Progress {
  offerId: string;
  peer: string;
  direction: "in" | "out";
  bytes: number;
  size: number;
  state: string;
}

interface TransferTarget {
  clientId: string;
  name: string;
  machine: boolean;
}

// One file of this computer, by its path, offered to a connected device or paired computer.
function SendFile(props: { onSent: () => void; onError: (text: string | undefined) => void }) {
  // A paired computer's link coming up or going shows on the desk ("crossing:changed").
  const targets = useNative<TransferTarget[]>("list_transfer_targets", [
    "devices:changed",
    "transfer-offers:changed",
    "crossing:changed",
    "transfers:changed",
  ]);
  const [to, setTo] = useState("");
  const [path, setPath] = useState("");
  const [busy, setBusy] = useState(false);
  const list = targets.value ?? [];
  const chosen = list.find((t) => t.clientId === to) ?? list[0];
  const send = () => {
    if (!chosen || path.trim() === "") return;
    setBusy(true);
    const sent = chosen.machine
      ? invoke("send_file_to_machine", { hostId: chosen.clientId, path: path.trim() })
      : invoke("send_file_to_device", { clientId: chosen.clientId, path: path.trim() });
    sent.then(
      () => {
        setBusy(false);
        setPath("");
        props.onError(undefined);
        props.onSent();
      },
      (e) => {
        setBusy(false);
        props.onError(errorText(e));
      },
    );
  };
  return (
    <form
      class="row"
      aria-label="Send a file"
      onSubmit={(e) => {
        e.preventDefault();
        send();
      }}
    >
      <select
        key={optionsKey(list.map((t) => `${t.clientId} ${t.name}`))}
        aria-label="Send to"
        value={chosen?.clientId ?? ""}
        disabled={list.length === 0}
        onFocus={() => targets.reload()}
        onChange={(e) => setTo((e.target as HTMLSelectElement).value)}
      >
        {list.length === 0 && <option value="">No device connected</option>}
        {list.map((t) => (
          <option key={t.clientId} value={t.clientId}>
            {t.name || t.clientId}
          </option>
        ))}
      </select>{" "}
      <input
        type="text"
        aria-label="File to send"
        placeholder="/path/to/file"
        value={path}
        onInput={(e) => setPath((e.target as HTMLInputElement).value)}
      />{" "}
      <button
        type="submit"
        aria-label="Send file"
        disabled={busy || !chosen || path.trim() === ""}
      >
        Send
      </button>
    </form>
  );
}

function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 * 1024 * 1024) return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
  return `${(bytes / 1024 / 1024 / 1024).toFixed(1)} GB`;
}

function stateText(r: TransferRecord): string {
  const s = r.state;
  switch (s.kind) {
    case "parked":
      // An offer of this computer waits for the answer of the other side's operator.
      return r.direction === "in" ? "Offered to this computer" : `Waiting for ${r.peerName} to accept or decline it`;
    case "fetching":
      return "Receiving";
    case "sending":
      return "Sending";
    case "sent":
      return "Sent";
    case "done":
      return "Received";
    case "failed":
      return `Failed: ${s.reason}`;
  }
}

// One running or finished transfer, as `list_transfers` answers it.
interface HistoryRecord {
  offerId: string;
  consumer: string;
  peer: string;
  direction: "in" | "out";
  name: string;
  bytes: number;
  size: number;
  state: "fetching" | "done" | "cancelled" | "failed";
  peerName?: string;
}

const HISTORY_STATES: Record<HistoryRecord["state"], string> = {
  fetching: "under way",
  done: "done",
  cancelled: "cancelled",
  failed: "failed",
};

// The transfers, those of connections gone included, read again when the offers change and
// when a transfer ends.
function History(props: { onError: (text: string | undefined) => void }) {
  const [history, setHistory] = useState<HistoryRecord[] | undefined>(undefined);
  const load = useCallback(() => {
    invoke<HistoryRecord[]>("list_transfers").then(
      (list) => setHistory(Array.isArray(list) ? list : []),
      (e) => props.onError(errorText(e)),
    );
  }, []);
  useEffect(() => {
    load();
    const stops = [
      listen("transfer-offers:changed", load),
      listen("transfers:changed", load),
      listen("transfer-progress", (payload) => {
        const p = payload as Progress | null;
        if (p && p.state !== "fetching") load();
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [load]);
  if (history === undefined) return null;
  return (
    <>
      <h3>History</h3>
      {history.length === 0 && <p class="dim">No transfers yet.</p>}
      {history.length > 0 && (
        <ul class="list" aria-label="Transfer history">
          {history.map((h) => (
            <li
              key={`${h.direction}/${h.peer}/${h.offerId}`}
              class="row"
              data-state={h.state}
              aria-label={`${h.name} ${h.direction === "in" ? "from" : "to"} ${h.peerName ?? h.peer}`}
            >
              <span>{h.name}</span>
              <span class="dim">
                {h.direction === "in" ? "from" : "to"} {h.peerName ?? h.peer}
              </span>
              <span>
                {sizeText(h.bytes)} of {sizeText(h.size)}, {HISTORY_STATES[h.state] ?? h.state}
              </span>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

function progressKey(peer: string, offerId: string, direction: string): string {
  return `${direction}/${peer}/${offerId}`;
}

export function Transfers() {
  const [records, setRecords] = useState<TransferRecord[]>([]);
  const [progress, setProgress] = useState<Record<string, Progress>>({});
  const [error, setError] = useState<string | undefined>(undefined);
  const load = useCallback(() => {
    invoke<TransferRecord[]>("list_transfer_offers").then(
      (list) => {
        setRecords(list);
        setError(undefined);
      },
      (e) => setError(errorText(e)),
    );
  }, []);
  useEffect(() => {
    load();
    const stops = [
      listen("transfer-offers:changed", load),
      listen("transfers:changed", load),
      listen("transfer-progress", (payload) => {
        const p = payload as Progress;
        setProgress((old) => ({ ...old, [progressKey(p.peer, p.offerId, p.direction)]: p }));
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [load]);

  const run = (command: string, args: Record<string, unknown>) => {
    invoke(command, args).then(
      () => {
        setError(undefined);
        load();
      },
      (e) => setError(errorText(e)),
    );
  };

  const actions = (r: TransferRecord) => {
    const name = r.offer.name;
    const button = (label: string, what: string, command: string, args: Record<string, unknown>) => (
      <button
        type="button"
        data-action={what}
        aria-label={`${label} ${name} from ${r.peerName}`}
        onClick={() => run(command, args)}
      >
        {label}
      </button>
    );
    const key = { key: r.key };
    const cancel = { peer: r.peer, offerId: r.offer.id, direction: r.direction };
    const s = r.state;
    if (r.direction === "in") {
      switch (s.kind) {
        case "parked":
          return (
            <>
              {button("Accept", "accept", "accept_transfer_offer", key)}
              {button("Decline", "decline", "dismiss_transfer_offer", key)}
            </>
          );
        case "fetching":
          return button("Cancel", "cancel", "cancel_transfer", cancel);
        case "done":
          return (
            <>
              {s.paths.length > 0 &&
                button("Show", "reveal", "reveal_transfer_file", { path: s.paths[0] })}
              {button("Release", "release", "release_transfer_offer", key)}
            </>
          );
        case "failed":
          return (
            <>
              {button("Retry", "retry", "accept_transfer_offer", key)}
              {button("Dismiss", "dismiss", "dismiss_transfer_offer", key)}
            </>
          );
        default:
          return null;
      }
    }
    switch (s.kind) {
      case "parked":
        return button("Retract", "retract", "dismiss_transfer_offer", key);
      case "sending":
        return button("Cancel", "cancel", "cancel_transfer", cancel);
      default:
        return button("Dismiss", "dismiss", "dismiss_transfer_offer", key);
    }
  };

  const enabled = useNative<boolean>("is_transfer_enabled", ["transfer:changed"]);
  const toggle = (on: boolean) => {
    invoke("set_transfer_enabled", { enabled: on }).then(
      () => enabled.reload(),
      (e) => setError(errorText(e)),
    );
  };

  return (
    <section class="card" aria-labelledby="transfers-title" data-group="transfers">
      <h2 id="transfers-title">Transfers</h2>
      {enabled.value === false && (
        <p class="row" role="status" aria-label="File transfers state">
          <span class="dim">
            File transfers are off: nothing is sent or received until “File transfers” is on
            under Remote access.
          </span>{" "}
          <button type="button" onClick={() => toggle(true)}>
            Turn file transfers on
          </button>
        </p>
      )}
      <SendFile onSent={load} onError={setError} />
      {records.length === 0 && <p class="dim">Nothing offered yet.</p>}
      <ul class="transfer-list" aria-label="Transfer offers">
        {records.map((r) => {
          const p = progress[progressKey(r.peer, r.offer.id, r.direction)];
          const moving = r.state.kind === "fetching" || r.state.kind === "sending";
          return (
            <li
              key={r.key}
              class="skill-target"
              data-transfer={r.key}
              data-state={r.state.kind}
              aria-label={`${r.offer.name}, ${sizeText(r.offer.size)}, ${r.peerName}`}
            >
              <div class="skill-about">
                <div>
                  <strong>{r.offer.name}</strong> <span class="badge">{sizeText(r.offer.size)}</span>
                </div>
                <div>
                  {r.direction === "in" ? "From" : "To"} {r.peerName}: {stateText(r)}
                </div>
                {moving && p && (
                  <progress
                    max={p.size || 1}
                    value={p.bytes}
                    aria-label={`Progress of ${r.offer.name}`}
                  />
                )}
              </div>
              <div class="skill-actions">{actions(r)}</div>
            </li>
          );
        })}
      </ul>
      <History onError={setError} />
      {error && (
        <p class="failure" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
