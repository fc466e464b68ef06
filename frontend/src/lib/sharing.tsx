// The Settings page's sharing card: which of this computer's displays and windows remote
// viewers and agents may see, the two share-all switches, the saved areas of each source
// and the virtual monitors that connected clients were given.
import { useEffect, useState } from "preact/hooks";

import { errorText, invoke } from "./native";
import { useNative } from "./use-native";

interface MediaSource {
  id: string;
  kind: "display" | "window";
  title: string;
  width: number;
  height: number;
  app?: string;
}

interface CaptureSourceList {
  permission: { supported: boolean; granted: boolean };
  available: MediaSource[];
  shared: string[];
}

interface SavedArea {
  id: string;
  name: string;
  color: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

interface SavedAreaGroup {
  sourceId: string;
  title: string;
  present: boolean;
  areas: SavedArea[];
}

interface VirtualMonitorState {
  supported: boolean;
  needsSetup: boolean;
  enabled: boolean;
  active: { clientId: string; clientName: string; sourceId: string }[];
}


function Failure({ text }: { text?: string }) {
  return text ? <p class="failure">{text}</p> : null;
}

function sourceLabel(s: MediaSource): string {
  const kind = s.kind === "display" ? "display" : "window";
  return `${s.title} (${kind}, ${s.width}×${s.height})`;
}

function ShareAll({ label, get, set, event }: { label: string; get: string; set: string; event: string }) {
  const on = useNative<boolean>(get, [event]);
  const [error, setError] = useState<string | undefined>(undefined);
  return (
    <label class="row">
      <span>{label}</span>
      <input
        type="checkbox"
        aria-label={label}
        checked={on.value === true}
        onChange={(e) =>
          invoke(set, { on: e.currentTarget.checked }).then(
            () => {
              setError(undefined);
              on.reload();
            },
            (err) => {
              setError(errorText(err));
              on.reload();
            },
          )
        }
      />
      <Failure text={error ?? on.error} />
    </label>
  );
}

function Sources() {
  const list = useNative<CaptureSourceList>("list_capture_sources", [
    "sources:changed",
    "sources:available-changed",
    "share-all-windows:changed",
    "share-all-screens:changed",
    "virtual-monitor:changed",
  ]);
  // The shared set itself, as the program keeps it.
  const sharedSet = useNative<string[]>("get_shared_sources", ["sources:changed"]);
  const [error, setError] = useState<string | undefined>(undefined);
  const v = list.value;
  const shared = sharedSet.value ?? v?.shared ?? [];
  // The windows' application icons, asked once per window: an id missing from an answer has
  // no icon and is not asked again.
  const [icons, setIcons] = useState<Record<string, string | null>>({});
  useEffect(() => {
    const wanted = (v?.available ?? []).map((s) => s.id).filter((id) => id.startsWith("window:") && !(id in icons));
    if (wanted.length === 0) return;
    invoke<Record<string, string>>("get_window_icons", { sourceIds: wanted }).then(
      (found) =>
        setIcons((old) => {
          const next = { ...old };
          for (const id of wanted) next[id] = found?.[id] ?? null;
          return next;
        }),
      () => {},
    );
  }, [v]);
  const share = (id: string, on: boolean) => {
    if (!v) return;
    const next = shared.filter((s) => s !== id);
    if (on) next.push(id);
    invoke("set_shared_sources", { sourceIds: next }).then(
      () => {
        setError(undefined);
        list.reload();
        sharedSet.reload();
      },
      (e) => setError(errorText(e)),
    );
  };
  if (v && !v.permission.supported) {
    return <p class="dim">Screen capture is not available on this computer.</p>;
  }
  return (
    <div>
      <h3>Available sources</h3>
      <button type="button" aria-label="Refresh sources" onClick={() => list.reload()}>
        Refresh
      </button>
      {v && v.available.length === 0 ? <p class="dim">No displays or windows to share.</p> : null}
      <ul class="list">
        {(v?.available ?? []).map((s) => (
          <li key={s.id}>
            <label class="row">
              <input
                type="checkbox"
                aria-label={`Share ${s.title}`}
                checked={shared.includes(s.id)}
                onChange={(e) => share(s.id, e.currentTarget.checked)}
              />
              {icons[s.id] ? <img class="source-icon" src={icons[s.id] ?? ""} alt="" width={16} height={16} /> : null}
              <span>{sourceLabel(s)}</span>
            </label>
          </li>
        ))}
      </ul>
      <Failure text={error ?? list.error} />
    </div>
  );
}

function AreaRow({ group, area, done }: { group: SavedAreaGroup; area: SavedArea; done: () => void }) {
  const [name, setName] = useState(area.name);
  const [error, setError] = useState<string | undefined>(undefined);
  useEffect(() => setName(area.name), [area.name]);
  const act = (command: string, args: Record<string, unknown>) =>
    invoke(command, { sourceId: group.sourceId, id: area.id, ...args }).then(
      () => {
        setError(undefined);
        done();
      },
      (e) => setError(errorText(e)),
    );
  const percent = (n: number) => `${Math.round(n * 1000) / 10}%`;
  const label = area.name.trim() === "" ? "Saved area" : area.name;
  return (
    <li>
      <span class="swatch" style={{ background: area.color }} aria-hidden="true" />
      <input
        type="text"
        aria-label={`Name of ${label} on ${group.title}`}
        value={name}
        onInput={(e) => setName(e.currentTarget.value)}
      />
      <span class="dim">
        {percent(area.width)} × {percent(area.height)} at {percent(area.x)}, {percent(area.y)}
      </span>
      <button type="button" aria-label={`Rename ${label} on ${group.title}`} onClick={() => act("rename_saved_area", { name })}>
        Rename
      </button>
      <button type="button" aria-label={`Delete ${label} on ${group.title}`} onClick={() => act("delete_saved_area", {})}>
        Delete
      </button>
      <Failure text={error} />
    </li>
  );
}

function SavedAreas() {
  const groups = useNative<SavedAreaGroup[]>("list_saved_areas", ["saved-areas:changed"]);
  const list = groups.value ?? [];
  return (
    <div>
      <h3>Saved areas</h3>
      {list.length === 0 ? <p class="dim">No saved areas.</p> : null}
      {list.map((g) => (
        <div key={g.sourceId}>
          <h4>
            {g.title}
            {g.present ? "" : " (not connected)"}
          </h4>
          <ul class="list">
            {g.areas.map((a, i) => (
              <AreaRow key={`${a.id}-${i}`} group={g} area={a} done={groups.reload} />
            ))}
          </ul>
        </div>
      ))}
      <Failure text={groups.error} />
    </div>
  );
}

function ClientMonitors() {
  const state = useNative<VirtualMonitorState>("get_virtual_monitor_state", ["virtual-monitor:changed"]);
  const [error, setError] = useState<string | undefined>(undefined);
  const active = state.value?.active ?? [];
  const [busy, setBusy] = useState(false);
  // The display helper's set-up and removal; the state comes back with its event either way.
  const step = (command: string) => {
    setBusy(true);
    invoke(command)
      .then(
        () => setError(undefined),
        (e) => setError(errorText(e)),
      )
      .finally(() => {
        setBusy(false);
        state.reload();
      });
  };
  return (
    <div>
      <h3>Clients' virtual monitors</h3>
      {state.value?.needsSetup ? (
        <p class="row">
          <span class="dim">Virtual monitors need a one-time set-up on this computer.</span>
          <button type="button" aria-label="Set up virtual monitors" disabled={busy} onClick={() => step("set_up_virtual_monitors")}>
            Set up
          </button>
        </p>
      ) : null}
      <button type="button" aria-label="Remove virtual monitor support" disabled={busy} onClick={() => step("remove_virtual_monitor_support")}>
        Remove virtual monitor support
      </button>
      {active.length === 0 ? <p class="dim">No client has a virtual monitor.</p> : null}
      <ul class="list">
        {active.map((m) => (
          <li key={m.clientId}>
            <span>{m.clientName}</span>
            <button
              type="button"
              aria-label={`Disconnect the virtual monitor of ${m.clientName}`}
              onClick={() =>
                invoke("disconnect_virtual_monitor", { clientId: m.clientId }).then(
                  () => {
                    setError(undefined);
                    state.reload();
                  },
                  (e) => setError(errorText(e)),
                )
              }
            >
              Disconnect
            </button>
          </li>
        ))}
      </ul>
      <Failure text={error ?? state.error} />
    </div>
  );
}

export function Sharing() {
  return (
    <section class="card" aria-label="Sharing">
      <h2>Sharing</h2>
      <ShareAll
        label="Share all windows"
        get="get_share_all_windows"
        set="set_share_all_windows"
        event="share-all-windows:changed"
      />
      <ShareAll
        label="Share all screens"
        get="get_share_all_screens"
        set="set_share_all_screens"
        event="share-all-screens:changed"
      />
      <Sources />
      <SavedAreas />
      <ClientMonitors />
    </section>
  );
}

// Brings the sharing card into view with its "Share all screens" switch focused.
export function openSharing() {
  const card = document.querySelector<HTMLElement>('section[aria-label="Sharing"]');
  card?.scrollIntoView({ block: "start" });
  card?.querySelector<HTMLInputElement>('input[aria-label="Share all screens"]')?.focus();
}

// What a device or computer may see, said where it is listed while nothing at all is
// shared: it sees no screen until something is, and the sharing card is one press away.
// `button` names its button where the name alone would not tell it from the row's.
export function SeesNothingNote(props: { name: string; button?: string; onOpen?: () => void }) {
  const windows = useNative<boolean>("get_share_all_windows", ["share-all-windows:changed"]);
  const screens = useNative<boolean>("get_share_all_screens", ["share-all-screens:changed"]);
  const shared = useNative<string[]>("get_shared_sources", ["sources:changed"]);
  if (windows.value !== false || screens.value !== false || shared.value === undefined) return null;
  if (shared.value.length > 0) return null;
  return (
    <span class="sees-nothing" role="note" aria-label={`What ${props.name} sees`}>
      Sees no screen: nothing is shared{" "}
      <button
        type="button"
        aria-label={props.button ?? `Open Sharing for ${props.name}`}
        onClick={() => {
          props.onOpen?.();
          // After a dialog that asked for it has closed.
          setTimeout(openSharing, 0);
        }}
      >
        Open Sharing
      </button>
    </span>
  );
}
