// The Settings page's "Devices and computers" group: every paired device and computer, newest
// pairing first, with its name (Enter renames it), its role, its permissions, whether it is
// connected or away (its connection went and its session waits for it), and, while it is
// connected, a way to disconnect it; forgetting one asks first. Names come from the
// devices and are shown as text only.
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
}

interface PrincipalRole {
  role: string;
}

function shown(d: DeviceView): string {
  return d.shownName ?? d.name;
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

export function Devices() {
  const devices = useNative<DeviceView[]>("list_devices", ["devices:changed"]);
  const [error, setError] = useState<string | undefined>(undefined);
  const [open, setOpen] = useState<DeviceView | undefined>(undefined);
  const [forgetting, setForgetting] = useState<DeviceView | undefined>(undefined);
  const list = devices.value ?? [];
  const forget = (d: DeviceView) => {
    setForgetting(undefined);
    invoke("forget_device", { clientId: d.clientId }).then(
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
          {list.map((d) => (
            <DeviceRow
              key={d.clientId}
              device={d}
              onError={setError}
              onPermissions={() => setOpen(d)}
              onForget={() => setForgetting(d)}
              changed={devices.reload}
            />
          ))}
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
            <p>It is disconnected, its terminals are ended, and it has to be paired again to connect.</p>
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
