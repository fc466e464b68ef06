// The Settings page's "Devices and computers" group: every paired device and computer, newest
// pairing first, with its name (Enter renames it), its role, its permissions, whether it is
// connected or away (its connection went and its session waits for it), and, while it is
// connected, a way to disconnect it; then the computers this one paired with (their rows on
// the desk), whether this computer's link to them is up. Forgetting one asks first. A name
// that another bears shows its short id beside it. Names come from the devices and are shown
// as text only.
import { useEffect, useState } from "preact/hooks";

import { timeText } from "../../lib/format";
import { SeesNothingNote } from "../../lib/sharing";
import { errorText, invoke, listen } from "../../lib/native";
import { optionsKey, useNative } from "../../lib/use-native";
import {
  PERMISSION_EVENTS,
  PermissionsDialog,
  ROLE_LABEL,
  roleOptions,
  type PrincipalKind,
} from "./permissions";
import { EscapeCloses } from "../../lib/escape";

interface DeviceView {
  clientId: string;
  name: string;
  // The name with the short id where another bears the same.
  shownName?: string;
  kind: "device" | "computer";
  pairedAt: string;
  lastSeen: string | null;
  online: boolean;
  // Since when its session waits for it to come back (its connection went), while one does.
  away?: string;
  // A computer this one paired with (by its code or account), listed by its host id.
  pairedWith?: boolean;
}

interface PrincipalRole {
  role: string;
}

function shown(d: DeviceView): string {
  return d.shownName ?? d.name;
}

// The short id that the shown name adds to the name, "(1a2b3c)"; empty when it adds none.
export function shortIdOf(d: { name: string; shownName?: string }): string {
  const shownName = d.shownName ?? d.name;
  return shownName.startsWith(`${d.name} (`) ? shownName.slice(d.name.length + 1) : "";
}

function seenText(d: DeviceView): string {
  if (d.online && d.away) return `Away since ${timeText(d.away) || d.away}`;
  if (d.online) return "Connected";
  return d.lastSeen ? `Last seen ${timeText(d.lastSeen) || d.lastSeen}` : "Not seen since pairing";
}

function DeviceRow(props: {
  device: DeviceView;
  onError: (text: string | undefined) => void;
  onPermissions: () => void;
  onForget: () => void;
  changed: () => void;
}) {
  const d = props.device;
  const label = shown(d);
  const [name, setName] = useState(d.name);
  const [role, setRole] = useState<string | undefined>(undefined);
  useEffect(() => setName(d.name), [d.name]);
  const loadRole = () => {
    invoke<PrincipalRole>("get_principal_permissions", { kind: d.kind, id: d.clientId }).then(
      (v) => setRole(v.role),
      (e) => props.onError(errorText(e)),
    );
  };
  useEffect(() => {
    loadRole();
    const stops = PERMISSION_EVENTS.map((e) => listen(e, loadRole));
    return () => stops.forEach((stop) => stop());
  }, [d.clientId, d.kind]);
  const roleChoices = roleOptions(role);
  const done = (p: Promise<unknown>) =>
    p.then(
      () => {
        props.onError(undefined);
        props.changed();
      },
      (e) => props.onError(errorText(e)),
    );
  return (
    <li class="device" data-client-id={d.clientId}>
      <input
        type="text"
        aria-label={`Name of ${label}`}
        value={name}
        onInput={(e) => setName((e.target as HTMLInputElement).value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            const typed = (e.target as HTMLInputElement).value;
            done(invoke("rename_device", { clientId: d.clientId, name: typed }));
          }
        }}
      />{" "}
      {shortIdOf(d) !== "" && <span class="short-id">{shortIdOf(d)}</span>}{" "}
      <span class="dim">
        {d.kind === "computer" ? "Computer" : "Device"} · {seenText(d)}
      </span>{" "}
      <SeesNothingNote name={label} />{" "}
      <select
        key={optionsKey(roleChoices)}
        aria-label={`Role of ${label}`}
        value={role ?? ""}
        disabled={role === undefined}
        onChange={(e) =>
          invoke<PrincipalRole>("set_principal_role", {
            kind: d.kind,
            id: d.clientId,
            role: (e.target as HTMLSelectElement).value,
          }).then(
            (v) => {
              setRole(v.role);
              props.onError(undefined);
            },
            (err) => {
              props.onError(errorText(err));
              loadRole();
            },
          )
        }
      >
        {roleChoices.map((r) => (
          <option key={r} value={r}>
            {r === "" ? "…" : (ROLE_LABEL[r] ?? r)}
          </option>
        ))}
      </select>{" "}
      <button type="button" aria-label={`Permissions of ${label}`} onClick={props.onPermissions}>
        Permissions
      </button>{" "}
      {d.online && (
        <button
          type="button"
          aria-label={`Disconnect ${label}`}
          onClick={() => done(invoke("disconnect_device", { clientId: d.clientId }))}
        >
          Disconnect
        </button>
      )}{" "}
      <button type="button" aria-label={`Forget ${label}`} onClick={props.onForget}>
        Forget
      </button>
    </li>
  );
}

// A computer this one paired with: it lets this computer in over there, so its role and
// permissions are set on it; here it is named and can be forgotten.
function PairedWithRow(props: { device: DeviceView; onForget: () => void }) {
  const d = props.device;
  const label = shown(d);
  return (
    <li class="device" data-client-id={d.clientId} aria-label={label}>
      <strong>{label}</strong>{" "}
      <span class="dim">
        Computer this one paired with · {d.online ? "Connected" : "Not connected"}
      </span>{" "}
      {/* The desk's row of it has a Forget of its own, by its name alone. */}
      <button type="button" aria-label={`Forget the pairing with ${label}`} onClick={props.onForget}>
        Forget
      </button>
    </li>
  );
}

export function Devices() {
  // A paired computer's link coming up or going shows on the desk ("crossing:changed").
  const devices = useNative<DeviceView[]>("list_devices", [
    "devices:changed",
    "roam:changed",
    "crossing:changed",
  ]);
  const [error, setError] = useState<string | undefined>(undefined);
  const [open, setOpen] = useState<DeviceView | undefined>(undefined);
  const [forgetting, setForgetting] = useState<DeviceView | undefined>(undefined);
  const list = devices.value ?? [];
  const forget = (d: DeviceView) => {
    setForgetting(undefined);
    const forgot = d.pairedWith
      ? invoke("forget_roam_peer", { hostId: d.clientId })
      : invoke("forget_device", { clientId: d.clientId });
    forgot.then(
      () => {
        setError(undefined);
        devices.reload();
      },
      (e) => setError(errorText(e)),
    );
  };
  const shownError = error ?? devices.error;
  return (
    <section class="card" aria-label="Devices and computers">
      <h2>Devices and computers</h2>
      {devices.value !== undefined && list.length === 0 && (
        <p class="dim">No device or computer is paired.</p>
      )}
      {list.length > 0 && (
        <ul class="devices">
          {list.map((d) =>
            d.pairedWith ? (
              <PairedWithRow key={d.clientId} device={d} onForget={() => setForgetting(d)} />
            ) : (
              <DeviceRow
                key={d.clientId}
                device={d}
                onError={setError}
                onPermissions={() => setOpen(d)}
                onForget={() => setForgetting(d)}
                changed={devices.reload}
              />
            ),
          )}
        </ul>
      )}
      {shownError !== undefined && (
        <p class="failure" role="alert">
          {shownError}
        </p>
      )}
      {open && (
        <PermissionsDialog
          kind={open.kind as PrincipalKind}
          id={open.clientId}
          name={shown(open)}
          onClose={() => setOpen(undefined)}
        />
      )}
      {forgetting && (
        <div class="prompt-backdrop">
          <div
            class="prompt confirm"
            role="alertdialog"
            aria-modal="true"
            aria-label={`Forget ${shown(forgetting)}?`}
          >
            <EscapeCloses onClose={() => setForgetting(undefined)} />
            <h2>Forget {shown(forgetting)}?</h2>
            <p>
              {forgetting.pairedWith
                ? "It leaves this computer's desk, and this computer has to pair with it again to connect."
                : "It is disconnected, its terminals are ended, and it has to be paired again to connect."}
            </p>
            <div class="prompt-actions">
              <button type="button" onClick={() => setForgetting(undefined)}>
                Cancel
              </button>
              <button type="button" onClick={() => forget(forgetting)}>
                Forget
              </button>
            </div>
          </div>
        </div>
      )}
    </section>
  );
}
