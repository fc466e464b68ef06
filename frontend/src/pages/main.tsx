// The Settings window ("main"): how this computer is reached, pairing, the settings and the
// agent skill. The page loads at start-up, also while the window is hidden, and hands the
// program the keys of the leader mode.
import "../styles/common.css";
import "../styles/settings.css";
import { render } from "preact";
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { renderSVG } from "uqr";

import { EscapeCloses } from "../lib/escape";
import { startLeaderActions, startLeaderKeys } from "../lib/keymap";
import { errorText, invoke, isConnected, listen, NOT_CONNECTED } from "../lib/native";
import { useShown } from "../lib/quiet";
import { useNative } from "../lib/use-native";
import { Sharing } from "../lib/sharing";
import { AgentTools } from "./settings/agent-tools";
import { Agents } from "./settings/agents";
import { CameraMicrophone } from "./settings/camera-microphone";
import { Cloud } from "./settings/cloud";
import { CommandLineTool } from "./settings/command-line-tool";
import { Recording } from "./settings/recording";
import { RoamDesk } from "./settings/roam-desk";
import { PAIR_HINT, PairedComputerStep } from "./settings/pairing-steps";
import { HostSwitches } from "./settings/host-switches";
import { ScreenDrawing } from "./settings/screen-drawing";
import { Transfers } from "./settings/transfers";
import { Activity } from "./settings/activity";
import { Devices } from "./settings/devices";
import { AuthorizedApps } from "./settings/authorized-apps";
import { Permissions } from "./settings/permissions";
import { Terminals } from "./settings/terminals";
import { Shortcuts } from "./settings/shortcuts";
import { Developer } from "./settings/developer";
import { Storage } from "./settings/storage";
import { CaptureLibrary } from "./settings/capture-library";
import { CaptureSettings } from "./settings/capture-settings";
import { Plugins } from "./settings/plugins";
import { Framing } from "./settings/framing";
import { FramingPictures } from "./settings/framing-pictures";
import { UpdateBanner, Upkeep } from "./settings/upkeep";
import { followTheme } from "../lib/theme";
import { Section, SectionIndex } from "./settings/sections";

interface PortStatus {
  status: "ok" | "bumped" | "unavailable";
  sessionPort?: number;
  defaultBase?: number;
  triedBlocks?: number;
}

interface ServerInfo {
  port: number;
  hostId: string;
  hostName: string;
  hostPublicKey: string;
  // What other computers add to this name where another computer bears it too.
  shortId?: string;
  urls: string[];
  version: string;
  portStatus: PortStatus;
  os: string;
  webClient: boolean;
}

interface NetworkInterface {
  id: string;
  name: string;
  ip: string;
  kind: string;
  url: string;
  enabled: boolean;
}

interface SkillTarget {
  id: string;
  label: string;
  installed: boolean;
  detected: boolean;
  shippedVersion: string;
  installedVersion: string;
  updateAvailable: boolean;
  dir: string;
}

interface PairingOffer {
  code: string;
  expiresAtMs: number;
  qrUrl: string;
  url: string;
  interfaceId: string;
  cloudUrl?: string | null;
}


function portText(p: PortStatus): string {
  switch (p.status) {
    case "ok":
      return "the preferred port";
    case "bumped":
      return `port ${p.defaultBase} was in use; bound ${p.sessionPort} instead`;
    case "unavailable":
      return `no free port (${p.triedBlocks} block(s) tried); the session server is off`;
  }
}

function Failure({ text }: { text?: string }) {
  return text ? <p class="failure">{text}</p> : null;
}

function Server() {
  const info = useNative<ServerInfo>("get_server_info", ["interfaces:changed"]);
  const v = info.value;
  return (
    <section class="card">
      <h2>This computer</h2>
      <Failure text={info.error} />
      {v && (
        <dl class="facts">
          <dt>Name</dt>
          <dd>{v.hostName}</dd>
          {v.shortId && (
            <>
              <dt>Short id</dt>
              <dd>
                <span class="mono">{v.shortId}</span>{" "}
                <span class="dim">
                  (other computers show this computer as {v.hostName} ({v.shortId}) where another
                  bears its name)
                </span>
              </dd>
            </>
          )}
          <dt>Host id</dt>
          <dd class="mono">{v.hostId}</dd>
          <dt>Session port</dt>
          <dd>
            {v.port} <span class="dim">({portText(v.portStatus)})</span>
          </dd>
          <dt>Addresses</dt>
          <dd>
            {v.urls.map((u) => (
              <div class="mono" key={u}>
                {u}
              </div>
            ))}
          </dd>
          <dt>Version</dt>
          <dd>
            {v.version} on {v.os}
          </dd>
        </dl>
      )}
    </section>
  );
}

// The code's time left as the card shows it: whole minutes (rounded up) while a minute or
// more is left, then seconds; and how long that text stays as it is.
function timeLeft(expiresAtMs: number, now: number): { text: string; stays: number } {
  const ms = expiresAtMs - now;
  if (ms <= 0) return { text: "Expired", stays: Infinity };
  const seconds = Math.ceil(ms / 1000);
  if (seconds > 60) {
    const minutes = Math.ceil(seconds / 60);
    // Until the number of minutes left drops by one.
    return { text: `Valid for ${minutes} min`, stays: ms - (minutes - 1) * 60_000 };
  }
  return { text: `Valid for ${seconds} s`, stays: ms - (seconds - 1) * 1000 };
}

// The code's countdown: its text is set again only when it changes (each minute, then each
// second in the last minute), and only while it is on the screen (the page shown and the card
// in view), so that nothing else on the card renders or repaints meanwhile, nor the card
// while the page is scrolled elsewhere; it is brought up to date at once when it comes into
// view, and stops once the code has expired.
function Countdown({ expiresAtMs }: { expiresAtMs: number }) {
  const ref = useRef<HTMLParagraphElement>(null);
  const shown = useShown(ref);
  const [text, setText] = useState(() => timeLeft(expiresAtMs, Date.now()).text);
  useEffect(() => {
    let timer: number | undefined;
    const follow = () => {
      timer = undefined;
      const left = timeLeft(expiresAtMs, Date.now());
      setText(left.text);
      if (shown && Number.isFinite(left.stays)) timer = window.setTimeout(follow, left.stays + 5);
    };
    follow();
    return () => window.clearTimeout(timer);
  }, [expiresAtMs, shown]);
  return (
    <p class="dim" ref={ref}>
      {text}
    </p>
  );
}

function Pairing() {
  const [offer, setOffer] = useState<PairingOffer | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const mint = useCallback(() => {
    invoke<PairingOffer>("create_pairing_code", {}).then(
      (o) => {
        setOffer(o);
        setError(undefined);
      },
      (e) => setError(errorText(e)),
    );
  }, []);
  useEffect(mint, [mint]);
  // A code shown here that stopped working (dismissed, used by a pairing, or retired after
  // its share of wrong codes from the network) gives way to a new one at once.
  // Compared with the code shown when the word comes, however soon after it was shown.
  const shown = useRef<string | undefined>(undefined);
  shown.current = offer?.code;
  useEffect(
    () =>
      listen("pairing:dismissed", (payload) => {
        const code = (payload as { code?: unknown } | null)?.code;
        if (shown.current && code === shown.current) mint();
      }),
    [mint],
  );
  const info = useNative<ServerInfo>("get_server_info", ["interfaces:changed"]);
  // Drawn once per code: the countdown changes only its text.
  const qrUrl = offer?.qrUrl;
  const qr = useMemo(
    () =>
      qrUrl
        ? "data:image/svg+xml;charset=utf-8," +
          encodeURIComponent(renderSVG(qrUrl, { whiteColor: "#ffffff", blackColor: "#000000" }))
        : "",
    [qrUrl],
  );
  return (
    <section class="card">
      <h2>Pair a device</h2>
      <Failure text={error} />
      {offer && (
        <div class="pairing">
          <img class="qr" src={qr} alt={`QR code for ${offer.qrUrl}`} width={184} height={184} />
          <div>
            <p>Scan the code, or open the address and enter the pairing code.</p>
            <p>{PAIR_HINT}</p>
            <p class="code">{offer.code}</p>
            <p class="mono">{offer.url}</p>
            {info.value?.webClient === false && (
              <p class="dim" role="note">
                No web client is installed here, so a browser cannot open this address
              </p>
            )}
            <Countdown expiresAtMs={offer.expiresAtMs} />
            <button type="button" onClick={mint}>
              New code
            </button>
          </div>
        </div>
      )}
      <PairedComputerStep />
    </section>
  );
}

function Choice({
  label,
  get,
  set,
  argument,
  options,
  event,
}: {
  label: string;
  get: string;
  set: string;
  argument: string;
  options: readonly string[];
  event: string;
}) {
  const current = useNative<string>(get, [event]);
  const [error, setError] = useState<string | undefined>(undefined);
  const choose = (value: string) =>
    invoke(set, { [argument]: value }).then(
      () => {
        setError(undefined);
        current.reload();
      },
      (e) => setError(errorText(e)),
    );
  return (
    <label class="row">
      <span>{label}</span>
      <select
        aria-label={label}
        value={current.value ?? ""}
        onChange={(e) => choose(e.currentTarget.value)}
      >
        {options.map((o) => (
          <option key={o} value={o}>
            {o}
          </option>
        ))}
      </select>
      <Failure text={error ?? current.error} />
    </label>
  );
}

// The switch is held while its state is unknown: until the first answer and during a change.
// A failed change shows its text and reads the state again.
function LaunchAtLogin() {
  const [on, setOn] = useState(false);
  const [busy, setBusy] = useState(true);
  const [error, setError] = useState<string | undefined>(undefined);
  // After a failed change the change's text stays, whatever the reading answers.
  const read = useCallback(
    (report: boolean) =>
      invoke<boolean>("get_autostart").then(
        (v) => setOn(v === true),
        (e) => report && setError(errorText(e)),
      ),
    [],
  );
  useEffect(() => {
    read(true).finally(() => setBusy(false));
  }, [read]);
  const flip = (enabled: boolean) => {
    setBusy(true);
    setOn(enabled);
    invoke("set_autostart", { enabled })
      .then(
        () => setError(undefined),
        (e) => {
          setError(errorText(e));
          setOn(!enabled);
          return read(false);
        },
      )
      .finally(() => setBusy(false));
  };
  return (
    <label class="row">
      <span>Launch at login</span>
      <input
        id="launch-at-login"
        type="checkbox"
        checked={on}
        disabled={busy}
        onChange={(e) => flip(e.currentTarget.checked)}
      />
      <span class="dim">starts hidden in the tray</span>
      <Failure text={error} />
    </label>
  );
}

function Interfaces() {
  const list = useNative<NetworkInterface[]>("list_network_interfaces", ["interfaces:changed"]);
  const selected = useNative<NetworkInterface | null>("get_selected_interface", [
    "interfaces:changed",
  ]);
  const [error, setError] = useState<string | undefined>(undefined);
  const act = (command: string, args: Record<string, unknown>) =>
    invoke(command, args).then(
      () => {
        setError(undefined);
        list.reload();
        selected.reload();
      },
      (e) => setError(errorText(e)),
    );
  return (
    <div class="interfaces">
      <h3>Network interfaces</h3>
      <Failure text={error ?? list.error} />
      <table>
        <tbody>
          {(list.value ?? []).map((n) => (
            <tr key={n.id}>
              <td>
                <input
                  type="radio"
                  name="selected-interface"
                  checked={selected.value?.id === n.id}
                  onChange={() => act("set_selected_interface", { id: n.id })}
                />
              </td>
              <td>{n.name}</td>
              <td class="mono">{n.ip}</td>
              <td class="dim">{n.kind}</td>
              <td>
                <label>
                  <input
                    type="checkbox"
                    checked={n.enabled}
                    onChange={(e) =>
                      act("set_interface_enabled", { id: n.id, enabled: e.currentTarget.checked })
                    }
                  />{" "}
                  enabled
                </label>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function Settings() {
  return (
    <section class="card">
      <h2>Settings</h2>
      <Choice
        label="Theme"
        get="get_theme"
        set="set_theme"
        argument="theme"
        options={["dark", "light"]}
        event="theme:changed"
      />
      <LaunchAtLogin />
      <Interfaces />
    </section>
  );
}

function skillState(t: SkillTarget): { badge: string; text: string } {
  if (!t.installed) {
    return {
      badge: "Not installed",
      text: t.detected ? "Detected on this computer." : "Not detected on this computer.",
    };
  }
  if (t.updateAvailable) {
    return {
      badge: "Update available",
      text: `Version ${t.installedVersion} is installed; ${t.shippedVersion} is available.`,
    };
  }
  return {
    badge: "Installed",
    text: t.installedVersion
      ? `Version ${t.installedVersion} is installed.`
      : "Installed; its version cannot be read.",
  };
}

const SKILL_ACTIONS = {
  install: { command: "install_skill", label: "Install", running: "Installing…" },
  update: { command: "install_skill", label: "Update", running: "Updating…" },
  remove: { command: "uninstall_skill", label: "Remove", running: "Removing…" },
} as const;
type SkillAction = keyof typeof SKILL_ACTIONS;

// Each answer replaces the whole list; after a failure the list stays and the text shows.
function AgentSkill() {
  const [targets, setTargets] = useState<SkillTarget[] | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const [running, setRunning] = useState<{ id: string; action: SkillAction } | undefined>(
    undefined,
  );
  useEffect(() => {
    invoke<SkillTarget[]>("get_skill_targets").then(setTargets, (e) => setError(errorText(e)));
  }, []);
  const act = (id: string, action: SkillAction) => {
    setRunning({ id, action });
    invoke<SkillTarget[]>(SKILL_ACTIONS[action].command, { target: id })
      .then(
        (list) => {
          setTargets(list);
          setError(undefined);
        },
        (e) => setError(errorText(e)),
      )
      .finally(() => setRunning(undefined));
  };
  const button = (t: SkillTarget, action: SkillAction) => (
    <button
      type="button"
      data-action={action}
      disabled={running !== undefined}
      onClick={() => act(t.id, action)}
    >
      {running?.id === t.id && running.action === action
        ? SKILL_ACTIONS[action].running
        : SKILL_ACTIONS[action].label}
    </button>
  );
  const shipped = targets?.[0]?.shippedVersion;
  return (
    <section class="card">
      <h2>Agent skill</h2>
      <p class="dim">
        Teaches a coding agent to read Orvane's captures, use its tools and follow its capture
        feed.{shipped ? ` Version ${shipped}.` : ""}
      </p>
      <Failure text={error} />
      {(targets ?? []).map((t) => {
        const state = skillState(t);
        return (
          <div class="skill-target" key={t.id} data-skill-target={t.id}>
            <div class="skill-about">
              <div>
                <strong>{t.label}</strong> <span class="badge">{state.badge}</span>
              </div>
              <div>{state.text}</div>
              {t.dir ? (
                <div class="mono dim">{t.dir}</div>
              ) : (
                <div class="dim">No home folder is known.</div>
              )}
            </div>
            <div class="skill-actions">
              {t.installed ? (
                <>
                  {t.updateAvailable && button(t, "update")}
                  {button(t, "remove")}
                </>
              ) : (
                button(t, "install")
              )}
            </div>
          </div>
        );
      })}
    </section>
  );
}

interface PendingPermission {
  requestId: string;
  clientId: string;
  resource: string;
  resourceLabel: string;
  principalKind: "device" | "computer" | "agent" | "cloud-agent";
  principalName: string;
  // The name with the short id where another device or computer bears the same.
  shownName?: string;
  requestedAt: string;
  expiresAtMs: number;
  timesAsked: number;
  detail: string | null;
  lastGrant?: GrantScope;
}

type GrantScope = "session" | "one-hour" | "eight-hours" | "one-day" | "always";

const KIND_NOUN: Record<PendingPermission["principalKind"], string> = {
  device: "device",
  computer: "computer",
  agent: "app",
  "cloud-agent": "cloud agent",
};

const ALLOW_LABEL: Record<GrantScope, string> = {
  session: "Allow for this session",
  "one-hour": "Allow for 1 hour",
  "eight-hours": "Allow for 8 hours",
  "one-day": "Allow for 24 hours",
  always: "Always allow",
};

const DEFAULT_SCOPE: Partial<Record<string, Partial<Record<string, GrantScope>>>> = {
  device: {
    connect: "always",
    input: "eight-hours",
    drawing: "always",
    "camera-microphone": "eight-hours",
    audio: "eight-hours",
    "virtual-monitor": "always",
  },
  computer: { connect: "always", roam: "always" },
};

// A queue of records waiting for the operator: the pending ones at first, then every one
// announced, until an event or the operator's own answer takes it away.
function usePending<T>(
  listCommand: string,
  requested: string,
  resolved: string,
  key: (item: T) => string,
  resolvedKey: (payload: unknown) => string,
  expiresAtMs?: (item: T) => number | undefined,
): [T[], (item: T) => void, () => void] {
  const [queue, setQueue] = useState<T[]>([]);
  // A request whose time has run out is no longer waiting: its prompt closes then.
  useEffect(() => {
    if (!expiresAtMs) return;
    const due = queue.map(expiresAtMs).filter((t): t is number => typeof t === "number");
    if (due.length === 0) return;
    const timer = setTimeout(
      () =>
        setQueue((q) =>
          q.filter((o) => {
            const t = expiresAtMs(o);
            return t === undefined || t > Date.now();
          }),
        ),
      Math.max(0, Math.min(...due) - Date.now()) + 50,
    );
    return () => clearTimeout(timer);
  }, [queue]);
  useEffect(() => {
    const add = (items: T[]) =>
      setQueue((q) => [...q, ...items.filter((p) => !q.some((o) => key(o) === key(p)))]);
    invoke<T[]>(listCommand).then(add, () => undefined);
    const stops = [
      listen(requested, (p) => add([p as T])),
      listen(resolved, (p) => {
        const id = resolvedKey(p);
        setQueue((q) => q.filter((o) => key(o) !== id));
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);
  const drop = (item: T) => setQueue((q) => q.filter((o) => key(o) !== key(item)));
  return [queue, drop, () => setQueue([])];
}

// Beside the request shown, the others that wait: how many, and who asks.
function OthersWaiting(props: { names: string[] }) {
  const n = props.names.length;
  if (n === 0) return null;
  const shown = props.names.slice(0, 5).join(", ") + (n > 5 ? ", \u2026" : "");
  return (
    <p class="dim prompt-others">
      {n === 1 ? "1 more request is waiting" : `${n.toLocaleString()} more requests are waiting`}:{" "}
      {shown}
    </p>
  );
}

// The button that allows with the chosen scope, and the choice of scope beside it.
function AllowChoice(props: {
  chosen: GrantScope;
  noun: string;
  onAllow: () => void;
  onChoose: (scope: GrantScope) => void;
}) {
  return (
    <>
      <button type="button" class="primary" onClick={props.onAllow}>
        {ALLOW_LABEL[props.chosen]}
      </button>
      <select
        aria-label="Allow for longer"
        value={props.chosen}
        onChange={(e) => props.onChoose((e.target as HTMLSelectElement).value as GrantScope)}
      >
        <optgroup label="Allow">
          <option value="session">For this session</option>
          <option value="one-hour">For 1 hour</option>
          <option value="eight-hours">For 8 hours</option>
          <option value="one-day">For 24 hours</option>
        </optgroup>
        <option value="always">Always for this {props.noun}</option>
      </select>
    </>
  );
}

interface PendingApproval {
  clientId: string;
  name: string;
  // The name with the short id where another device or computer bears the same.
  shownName?: string;
  // A paired computer is asked about as a computer.
  kind?: "device" | "computer";
  requestedAt: string;
  via: "code" | "account";
  timesAsked: number;
  lastGrant?: GrantScope;
}

interface AgentConnectionRequest {
  requestId: string;
  principalKind: "agent" | "cloud-agent";
  principalId: string;
  agentName: string;
  requestedAt: string;
  expiresAtMs: number;
  interface?: { id: string; label: string; url: string };
  sourceId?: string;
  sourceTitle?: string;
  mode?: string;
  virtualMonitor?: { width: number; height: number };
  lastGrant?: GrantScope;
}

const MODE_LABEL: Record<string, string> = {
  view: "View only",
  input: "Remote input",
  drawing: "Drawing",
  screenshot: "Screenshots",
  record: "Recording",
};

// What waits for the operator, one dialog at a time: connections first, then agents'
// requests for a browser session, then permission prompts, each in the order they came.
// Names and details come from clients and are shown as text only, never as markup.
function OperatorPrompts() {
  const [approvals, dropApproval, clearApprovals] = usePending<PendingApproval>(
    "list_pending_approvals",
    "approval:requested",
    "approval:resolved",
    (a) => a.clientId,
    (p) => (p as { clientId: string }).clientId,
  );
  const [connections, dropConnection, clearConnections] = usePending<AgentConnectionRequest>(
    "list_pending_agent_connections",
    "agent-connection:requested",
    "agent-connection:resolved",
    (c) => c.requestId,
    (p) => (p as { requestId: string }).requestId,
    (c) => c.expiresAtMs,
  );
  const [permissions, dropPermission, clearPermissions] = usePending<PendingPermission>(
    "list_pending_permissions",
    "permission:requested",
    "permission:resolved",
    (p) => p.requestId,
    (p) => (p as { requestId: string }).requestId,
    (p) => p.expiresAtMs,
  );
  const [scope, setScope] = useState<GrantScope | undefined>(undefined);
  const send = (command: string, args: Record<string, unknown>) => {
    setScope(undefined);
    void invoke(command, args).catch(() => undefined);
  };
  // Who asks, in the order the dialogs come; the first is the one shown.
  const askers = [
    ...approvals.map((a) => a.shownName ?? a.name),
    ...connections.map((c) => c.agentName),
    ...permissions.map((p) => p.shownName ?? p.principalName),
  ];
  const others = askers.slice(1);
  // One way to refuse everything that waits.
  const refuseAll =
    others.length > 0 ? (
      <button
        type="button"
        onClick={() => {
          clearApprovals();
          clearConnections();
          clearPermissions();
          send("deny_all_pending", {});
        }}
      >
        Don't allow any
      </button>
    ) : null;

  const approval = approvals[0];
  if (approval) {
    const chosen: GrantScope = scope ?? approval.lastGrant ?? "always";
    const noun = approval.kind === "computer" ? "computer" : "device";
    const answer = (command: string, args: Record<string, unknown>) => {
      dropApproval(approval);
      send(command, { clientId: approval.clientId, ...args });
    };
    return (
      <div class="prompt-backdrop">
        <div class="prompt approval" role="dialog" aria-modal="true" data-client-id={approval.clientId}>
          <EscapeCloses onClose={() => answer("respond_approval", { approve: false })} />
          <h2>Allow a connection?</h2>
          <p>
            <strong>{approval.shownName ?? approval.name}</strong> wants to connect to this computer.
          </p>
          <p class="dim">
            {approval.via === "account"
              ? "It was paired through your account."
              : "It was paired with a pairing code."}
          </p>
          {approval.timesAsked >= 3 && (
            <p class="dim">
              This {noun} has asked {approval.timesAsked.toLocaleString()} times without being
              let in.
            </p>
          )}
          <OthersWaiting names={others} />
          <div class="prompt-actions">
            {refuseAll}
            {approval.timesAsked >= 3 && (
              <button type="button" onClick={() => answer("deny_connection_always", {})}>
                Never allow
              </button>
            )}
            <button type="button" onClick={() => answer("respond_approval", { approve: false })}>
              Don't allow
            </button>
            <AllowChoice
              chosen={chosen}
              noun={noun}
              onAllow={() => answer("respond_approval", { approve: true, grant: chosen })}
              onChoose={setScope}
            />
          </div>
        </div>
      </div>
    );
  }

  const connection = connections[0];
  if (connection) {
    const chosen: GrantScope = scope ?? connection.lastGrant ?? "session";
    const answer = (approve: boolean) => {
      dropConnection(connection);
      send("respond_agent_connection", {
        requestId: connection.requestId,
        approve,
        ...(approve ? { grant: chosen } : {}),
      });
    };
    const noun = KIND_NOUN[connection.principalKind];
    return (
      <div class="prompt-backdrop">
        <div
          class="prompt agent-connection"
          role="dialog"
          aria-modal="true"
          data-request-id={connection.requestId}
        >
          <EscapeCloses onClose={() => answer(false)} />
          <h2>Open a live session for an agent?</h2>
          <p>
            <strong>{connection.agentName}</strong> asks to watch this computer in a browser
            session of its own.
          </p>
          <dl class="prompt-facts">
            {connection.sourceTitle !== undefined && (
              <>
                <dt>Source</dt>
                <dd>{connection.sourceTitle}</dd>
              </>
            )}
            {connection.virtualMonitor !== undefined && (
              <>
                <dt>Source</dt>
                <dd>
                  A new virtual monitor of {connection.virtualMonitor.width} ×{" "}
                  {connection.virtualMonitor.height}
                </dd>
              </>
            )}
            {connection.mode !== undefined && (
              <>
                <dt>Mode</dt>
                <dd>{MODE_LABEL[connection.mode] ?? connection.mode}</dd>
              </>
            )}
            {connection.interface !== undefined && (
              <>
                <dt>Network</dt>
                <dd>{connection.interface.label}</dd>
              </>
            )}
          </dl>
          <OthersWaiting names={others} />
          <div class="prompt-actions">
            {refuseAll}
            <button type="button" onClick={() => answer(false)}>
              Don't allow
            </button>
            <AllowChoice
              chosen={chosen}
              noun={noun}
              onAllow={() => answer(true)}
              onChoose={setScope}
            />
          </div>
        </div>
      </div>
    );
  }

  const current = permissions[0];
  if (!current) return null;
  const chosen: GrantScope =
    scope ?? current.lastGrant ?? DEFAULT_SCOPE[current.principalKind]?.[current.resource] ?? "session";
  const answer = (command: string, args: Record<string, unknown>) => {
    dropPermission(current);
    send(command, { requestId: current.requestId, ...args });
  };
  const noun = KIND_NOUN[current.principalKind];
  return (
    <div class="prompt-backdrop">
      <div class="prompt permission" role="dialog" aria-modal="true" data-request-id={current.requestId}>
        <EscapeCloses onClose={() => answer("respond_permission", { allowed: false })} />
        {current.resource === "connect" ? (
          // Connecting is not a thing to use: the prompt asks for the connection itself.
          <>
            <h2>Allow a connection?</h2>
            <p>
              <strong>{current.shownName ?? current.principalName}</strong> asks to connect to this
              computer.
            </p>
          </>
        ) : (
          <>
            <h2>Allow {current.resourceLabel.toLowerCase()}?</h2>
            <p>
              <strong>{current.shownName ?? current.principalName}</strong> is asking to use{" "}
              <strong>{current.resourceLabel}</strong>.
            </p>
          </>
        )}
        {current.detail !== null && (
          <>
            <p>It's asking to:</p>
            <pre class="prompt-detail">{current.detail}</pre>
          </>
        )}
        {current.timesAsked >= 3 && (
          <p class="dim">
            This {noun} has asked {current.timesAsked.toLocaleString()} times without being
            allowed. Never allow lasts until you change it in its Permissions.
          </p>
        )}
        <OthersWaiting names={others} />
        <div class="prompt-actions">
          {refuseAll}
          {current.timesAsked >= 3 && (
            <button type="button" onClick={() => answer("deny_permission_always", {})}>
              Never allow
            </button>
          )}
          <button type="button" onClick={() => answer("respond_permission", { allowed: false })}>
            Don't allow
          </button>
          <AllowChoice
            chosen={chosen}
            noun={noun}
            onAllow={() => answer("respond_permission", { allowed: true, grant: chosen })}
            onChoose={setScope}
          />
        </div>
      </div>
    </div>
  );
}

// The failure of the last leader action (a recording that could not stop, a capture that
// could not be taken), shown at the top of the page until an action succeeds.
let leaderFailure = "";
let showLeaderFailure: (failure: string) => void = () => {};
function LeaderFailure() {
  const [failure, setFailure] = useState(leaderFailure);
  useEffect(() => {
    showLeaderFailure = setFailure;
    return () => {
      showLeaderFailure = () => {};
    };
  }, []);
  return failure ? (
    <p class="failure" role="alert">
      The shortcut did not work: {failure}
    </p>
  ) : null;
}

function SettingsPage() {
  if (!isConnected()) {
    return (
      <main class="page">
        <h1>Orvane Settings</h1>
        <p class="status">{NOT_CONNECTED}</p>
      </main>
    );
  }
  const content = useRef<HTMLDivElement>(null);
  return (
    <main class="page settings">
      <h1>Orvane Settings</h1>
      <UpdateBanner />
      <LeaderFailure />
      <div class="settings-layout">
        <SectionIndex content={() => content.current} />
        <div class="settings-sections" ref={content}>
          <Section id="computer">
            <div class="columns">
              <Server />
              <Pairing />
            </div>
            <Settings />
            <Shortcuts />
            <CommandLineTool />
            <Upkeep />
          </Section>
          <Section id="capture">
            <CaptureSettings />
            <CaptureLibrary />
            <Sharing />
          </Section>
          <Section id="recording">
            <Recording />
          </Section>
          <Section id="drawing">
            <ScreenDrawing />
          </Section>
          <Section id="devices">
            <Activity />
            <HostSwitches />
            <Devices />
            <AuthorizedApps />
            <Permissions />
            <Terminals />
            <RoamDesk />
            <Transfers />
            <Cloud />
            <AgentSkill />
            <Agents />
            <AgentTools />
            <CameraMicrophone />
          </Section>
          <Section id="plugins">
            <Framing />
            <Plugins />
            <FramingPictures />
          </Section>
          <Section id="storage">
            <Storage />
          </Section>
          <Section id="developer">
            <Developer />
          </Section>
        </div>
      </div>
      <OperatorPrompts />
    </main>
  );
}

followTheme();
startLeaderKeys();
startLeaderActions((failure) => {
  leaderFailure = failure;
  showLeaderFailure(failure);
});
const root = document.getElementById("root");
if (root) render(<SettingsPage />, root);
