// The Settings page's "Permissions" group: what each kind of principal may do (its role and
// one setting per resource, with the outcome and how many principals deviate), the list of
// those deviations with a reset for each, and the dialog that edits one principal: its role,
// its own settings beside the kind's, and its timed grants. Every change answers the view
// it changed, shown at once; an error is shown beside the view, which stays as it was.
// Names come from devices and apps and are shown as text only.
import { useCallback, useEffect, useState } from "preact/hooks";

import { timeText, unavailableText } from "../../lib/format";
import { errorText, invoke, listen } from "../../lib/native";
import { EscapeCloses } from "../../lib/escape";
import { optionsKey } from "../../lib/use-native";
import { SeesNothingNote } from "../../lib/sharing";

export type PrincipalKind = "device" | "computer" | "agent" | "cloud-agent";

interface GlobalRow {
  resource: string;
  label: string;
  setting: string;
  hostSwitch: boolean;
  unavailable: string | null;
  effective: string;
  reason: string;
  exceptions: number;
}

interface GlobalView {
  kind: string;
  role: string;
  resources: GlobalRow[];
}

interface PrincipalRow {
  resource: string;
  label: string;
  setting: string;
  hostSwitch: boolean;
  global: string;
  unavailable: string | null;
  effective: string;
  reason: string;
  grantExpiresAtMs?: number;
}

interface PrincipalView {
  kind: string;
  id: string;
  name: string | null;
  role: string;
  defaultRole: string;
  resources: PrincipalRow[];
  hasExceptions: boolean;
}

interface PermissionException {
  kind: string;
  id: string;
  name: string;
  resource: string;
  setting: string;
}

interface PermissionGrant {
  kind: string;
  id: string;
  resource: string;
  label: string;
  expiresAtMs: number;
}

export const KIND_LABEL: Record<PrincipalKind, string> = {
  device: "Devices",
  computer: "Computers",
  agent: "Apps",
  "cloud-agent": "Cloud agents",
};

const KINDS: PrincipalKind[] = ["device", "computer", "agent", "cloud-agent"];

export const ROLE_LABEL: Record<string, string> = {
  viewer: "Viewer",
  presenter: "Presenter",
  operator: "Operator",
  "full-control": "Full control",
  custom: "Custom",
};
const SETTABLE_ROLES = ["viewer", "presenter", "operator", "full-control"];

// A role combo's options: the roles a user can set, after the role held when it is none of
// them (a grant or a permission changed on its own: "Custom"), or "" ("…") while it is read.
// The role held is always among them: a <select> whose value none of its options has shows
// nothing.
export function roleOptions(role: string | undefined): string[] {
  if (role === undefined) return [""];
  return SETTABLE_ROLES.includes(role) ? SETTABLE_ROLES : [role, ...SETTABLE_ROLES];
}

const SETTING_LABEL: Record<string, string> = {
  inherit: "Same as all",
  allow: "Allow",
  ask: "Ask",
  deny: "Don't allow",
};

const EFFECT_LABEL: Record<string, string> = {
  allowed: "Allowed",
  ask: "Asks first",
  denied: "Not allowed",
  unavailable: "Unavailable",
};

// The events after which what a principal may do can read differently.
export const PERMISSION_EVENTS = [
  "permissions:changed",
  "input:changed",
  "drawing:changed",
  "camera:changed",
  "mic:changed",
  "audio:changed",
  "devices:changed",
  "oauth:changed",
];

// Reads `command` with `args` now and after each of `events`; `set` replaces the value
// with a command's answer. An error keeps the value shown.
function useView<T>(command: string, args: Record<string, unknown>, events: readonly string[]) {
  const [value, setValue] = useState<T | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const key = JSON.stringify(args);
  const load = useCallback(() => {
    invoke<T>(command, args).then(
      (v) => {
        setValue(v);
        setError(undefined);
      },
      (e) => setError(errorText(e)),
    );
  }, [command, key]);
  useEffect(() => {
    load();
    const stops = events.map((e) => listen(e, load));
    return () => stops.forEach((stop) => stop());
  }, [load]);
  const change = (c: string, a: Record<string, unknown>) => {
    invoke<T>(c, a).then(
      (v) => {
        setValue(v);
        setError(undefined);
      },
      (e) => setError(errorText(e)),
    );
  };
  return { value, error, change, reload: load };
}

// The explanation beside an outcome; an unavailable resource's reads as the page text of
// its reason.
function reasonText(r: { effective: string; unavailable: string | null; reason: string }): string {
  return r.effective === "unavailable" ? unavailableText(r.unavailable ?? r.reason) : r.reason;
}

function untilText(ms: number): string {
  return timeText(ms);
}

// Every timed grant, read once a minute and after each permission change.
function useGrants() {
  const [grants, setGrants] = useState<PermissionGrant[]>([]);
  const [error, setError] = useState<string | undefined>(undefined);
  const load = useCallback(() => {
    invoke<PermissionGrant[]>("list_permission_grants").then(
      (g) => {
        setGrants(g ?? []);
        setError(undefined);
      },
      (e) => setError(errorText(e)),
    );
  }, []);
  useEffect(() => {
    load();
    const stop = listen("permissions:changed", load);
    const timer = setInterval(load, 60_000);
    return () => {
      stop();
      clearInterval(timer);
    };
  }, [load]);
  return { grants, error, reload: load };
}

// The dialog "Permissions of <name>": one principal's own settings and timed grants, with
// the role they amount to.
export function PermissionsDialog(props: {
  kind: PrincipalKind;
  id: string;
  name: string;
  onClose: () => void;
}) {
  const { kind, id, name } = props;
  const view = useView<PrincipalView>("get_principal_permissions", { kind, id }, PERMISSION_EVENTS);
  const grants = useGrants();
  const mine = grants.grants
    .filter((g) => g.kind === kind && g.id === id)
    .sort((a, b) => a.expiresAtMs - b.expiresAtMs);
  const v = view.value;
  const title = `Permissions of ${name}`;
  return (
    <div class="prompt-backdrop">
      <div class="prompt permissions-of" role="dialog" aria-modal="true" aria-label={title}>
        <EscapeCloses onClose={props.onClose} />
        <h2>{title}</h2>
        {v && (
          <>
            <p>
              Role: {ROLE_LABEL[v.role] ?? v.role}
            </p>
            <SeesNothingNote name={name} button="Open Sharing" onOpen={props.onClose} />
            <p class="dim">
              {KIND_LABEL[kind]} are {ROLE_LABEL[v.defaultRole] ?? v.defaultRole} unless changed
              here.
            </p>
            <table class="permission-rows">
              <tbody>
                {v.resources.map((r) => (
                  <tr key={r.resource} data-resource={r.resource}>
                    <th scope="row">{r.label}</th>
                    <td>
                      <select
                        aria-label={`${r.label} for ${name}`}
                        value={r.setting}
                        onChange={(e) =>
                          view.change("set_principal_permission", {
                            kind,
                            id,
                            resource: r.resource,
                            setting: (e.target as HTMLSelectElement).value,
                          })
                        }
                      >
                        {["inherit", "allow", "ask", "deny"].map((s) => (
                          <option key={s} value={s}>
                            {s === "inherit"
                              ? `${SETTING_LABEL.inherit} (${SETTING_LABEL[r.global] ?? r.global})`
                              : SETTING_LABEL[s]}
                          </option>
                        ))}
                      </select>
                    </td>
                    <td class="effect">{EFFECT_LABEL[r.effective] ?? r.effective}</td>
                    <td class="dim reason">{reasonText(r)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </>
        )}
        {mine.length > 0 && (
          <ul class="grants" aria-label={`Grants of ${name}`}>
            {mine.map((g) => (
              <li key={g.resource}>
                {g.label} until {untilText(g.expiresAtMs)}{" "}
                <button
                  type="button"
                  aria-label={`End grant of ${g.label} for ${name}`}
                  onClick={() => {
                    view.change("end_permission_grant", { kind, id, resource: g.resource });
                    grants.reload();
                  }}
                >
                  End
                </button>
              </li>
            ))}
          </ul>
        )}
        {(view.error ?? grants.error) !== undefined && (
          <p class="failure" role="alert">
            {view.error ?? grants.error}
          </p>
        )}
        <div class="prompt-actions">
          <button type="button" onClick={props.onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

// The group "Permissions".
export function Permissions() {
  const [kind, setKind] = useState<PrincipalKind>("device");
  const view = useView<GlobalView>("get_global_permissions", { kind }, PERMISSION_EVENTS);
  const exceptions = useView<PermissionException[]>("list_permission_exceptions", {}, [
    "permissions:changed",
    "devices:changed",
    "oauth:changed",
  ]);
  const capture = useView<{ supported: boolean; granted: boolean }>("get_capture_permission", {}, []);
  const [resetError, setResetError] = useState<string | undefined>(undefined);
  const [open, setOpen] = useState<PermissionException | undefined>(undefined);
  const kindName = KIND_LABEL[kind];
  const v = view.value;
  const labels = new Map((v?.resources ?? []).map((r) => [r.resource, r.label]));
  const ofKind = (exceptions.value ?? []).filter((e) => e.kind === kind);
  const reset = (e: PermissionException) => {
    invoke("set_principal_permission", {
      kind: e.kind,
      id: e.id,
      resource: e.resource,
      setting: "inherit",
    }).then(
      () => {
        setResetError(undefined);
        exceptions.reload();
        view.reload();
      },
      (err) => setResetError(errorText(err)),
    );
  };
  return (
    <section class="card" aria-label="Permissions">
      <h2>Permissions</h2>
      {capture.value && !(capture.value.supported && capture.value.granted) && (
        <p class="dim">Screen capture is not available on this computer.</p>
      )}
      <label>
        Permissions for{" "}
        <select
          aria-label="Permissions for"
          value={kind}
          onChange={(e) => setKind((e.target as HTMLSelectElement).value as PrincipalKind)}
        >
          {KINDS.map((k) => (
            <option key={k} value={k}>
              {KIND_LABEL[k]}
            </option>
          ))}
        </select>
      </label>
      {v && (
        <>
          <label>
            {" "}
            Role{" "}
            <select
              key={optionsKey(roleOptions(v.role))}
              aria-label={`Role for ${kindName}`}
              value={v.role}
              onChange={(e) =>
                view.change("set_global_role", { kind, role: (e.target as HTMLSelectElement).value })
              }
            >
              {roleOptions(v.role).map((r) => (
                <option key={r} value={r}>
                  {ROLE_LABEL[r] ?? r}
                </option>
              ))}
            </select>
          </label>
          <table class="permission-rows">
            <tbody>
              {v.resources.map((r) => (
                <tr key={r.resource} data-resource={r.resource}>
                  <th scope="row">{r.label}</th>
                  <td>
                    <select
                      aria-label={`${r.label} for ${kindName}`}
                      value={r.setting}
                      onChange={(e) =>
                        view.change("set_global_permission", {
                          kind,
                          resource: r.resource,
                          setting: (e.target as HTMLSelectElement).value,
                        })
                      }
                    >
                      {["allow", "ask", "deny"].map((s) => (
                        <option key={s} value={s}>
                          {SETTING_LABEL[s]}
                        </option>
                      ))}
                    </select>
                  </td>
                  <td class="effect">{EFFECT_LABEL[r.effective] ?? r.effective}</td>
                  <td class="dim reason">{reasonText(r)}</td>
                  <td class="dim">
                    {r.exceptions > 0 &&
                      `${r.exceptions} ${r.exceptions === 1 ? "exception" : "exceptions"}`}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
      {view.error !== undefined && (
        <p class="failure" role="alert">
          {view.error}
        </p>
      )}
      {ofKind.length > 0 && (
        <>
          <h3>Exceptions</h3>
          <ul class="exceptions" aria-label={`Exceptions for ${kindName}`}>
            {ofKind.map((e) => {
              const label = labels.get(e.resource) ?? e.resource;
              return (
                <li key={`${e.id}\n${e.resource}`}>
                  <button
                    type="button"
                    class="link"
                    aria-label={`Permissions of ${e.name}`}
                    onClick={() => setOpen(e)}
                  >
                    {e.name}
                  </button>
                  : {label} {SETTING_LABEL[e.setting] ?? e.setting}{" "}
                  <button
                    type="button"
                    aria-label={`Reset ${label} for ${e.name}`}
                    onClick={() => reset(e)}
                  >
                    Reset
                  </button>
                </li>
              );
            })}
          </ul>
        </>
      )}
      {(exceptions.error ?? resetError) !== undefined && (
        <p class="failure" role="alert">
          {exceptions.error ?? resetError}
        </p>
      )}
      {open && (
        <PermissionsDialog
          kind={open.kind as PrincipalKind}
          id={open.id}
          name={open.name}
          onClose={() => setOpen(undefined)}
        />
      )}
    </section>
  );
}
