// The Settings page's "Roam desk" group: the paired computers hung on the sides of this one
// (and of each other), so that the pointer and keys cross onto them at the edges; this
// computer's screens lent to them; pairing another computer by the address and the code it
// shows. The desk is read after every change announced or made here, and then every 1.5 s
// for a few seconds (the desk task lays the desk out again a moment after a change is
// announced); it is read every 1.5 s all the while another computer is on it, since their
// links, the pointer's crossings and the lent screens change with no event.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";

import { displayName, sourceName } from "../../lib/format";
import { errorText, invoke, listen } from "../../lib/native";
import { everyWhileShown, unlessSame } from "../../lib/quiet";
import { deskNextStep } from "./pairing-steps";
import { CloudMachines, InputHoldTrial } from "./roam-extras";

type Side = "left" | "right" | "top" | "bottom";
const SIDES: readonly Side[] = ["left", "right", "top", "bottom"];
const HOME = "@home";

interface DeskDisplay {
  id: string;
  x: number | null;
  y: number | null;
  width: number | null;
  height: number | null;
}
interface DeskRect {
  x: number | null;
  y: number | null;
  width: number | null;
  height: number | null;
}
interface Mount {
  to: string;
  side: Side;
  at: number | null;
}
interface Machine {
  hostId: string;
  hostName: string;
  address: string;
  connected: boolean;
  eligible: boolean;
  known: boolean;
  size: { width: number | null; height: number | null };
  mount: Mount | null;
  screens: DeskDisplay[];
  frame: DeskRect | null;
  free: unknown;
  seam: number | null;
  note: string | null;
  // What stood in the way when it could not be reached.
  unreachable?: string;
  needsOk: boolean;
  modifierStyle: "role" | "position";
  remaps: boolean;
}
interface Away {
  hostId: string;
  hostName: string;
  sourceId: string;
  settled: boolean;
  pinned: boolean;
}
interface LoanRow {
  screen: string;
  to: string;
  open: boolean;
  refused: string | null;
  touches: boolean;
  display: DeskDisplay | null;
}
interface DeskView {
  supported: boolean;
  crossing: boolean;
  home: { screens: DeskDisplay[]; frame: DeskRect; free: unknown };
  machines: Machine[];
  away: Away | null;
  loans: LoanRow[];
}

const POLL_MS = 1500;
// How long the desk is read again after a change.
const SETTLE_MS = 4 * POLL_MS;
// The events after which the desk may look different: the roam settings (paired computers,
// the saved desk, pointer crossing), the crossing slot, and the displays.
const DESK_EVENTS = ["crossing:changed", "roam:changed", "sources:available-changed"];

// The name of the screen over there that the pointer is on.
function awayScreen(view: DeskView, away: Away): string {
  const screens = view.machines.find((m) => m.hostId === away.hostId)?.screens ?? [];
  return sourceName(away.sourceId, screens.map((s) => ({ ...s, kind: "display" })));
}

function num(v: number | null | undefined): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

function nameOf(view: DeskView, id: string): string {
  if (id === HOME) return "this computer";
  return view.machines.find((m) => m.hostId === id)?.hostName || id;
}

function statusText(m: Machine): string {
  if (m.connected && m.eligible) return "Connected";
  if (m.connected) return "Connected, waiting to be let in";
  if (m.unreachable) return `Can't reach ${m.hostName || m.hostId}: ${m.unreachable}`;
  return m.note ? `Not connected: ${m.note}` : "Not connected";
}

// The desk as boxes: this computer's screens and each placed computer's screens.
function DeskPicture({ view }: { view: DeskView }) {
  const rects: { key: string; r: DeskRect | DeskDisplay; home: boolean; label: string }[] = [];
  view.home.screens.forEach((s, i) =>
    rects.push({ key: `h:${s.id}`, r: s, home: true, label: displayName(i, s.width, s.height) }),
  );
  for (const m of view.machines) {
    for (const s of m.screens) {
      rects.push({ key: `${m.hostId}:${s.id}`, r: s, home: false, label: m.hostName || m.hostId });
    }
    if (m.frame && m.screens.length === 0) {
      rects.push({ key: `${m.hostId}:frame`, r: m.frame, home: false, label: m.hostName || m.hostId });
    }
  }
  if (rects.length === 0) return null;
  const x0 = Math.min(...rects.map((e) => num(e.r.x)));
  const y0 = Math.min(...rects.map((e) => num(e.r.y)));
  const x1 = Math.max(...rects.map((e) => num(e.r.x) + num(e.r.width)));
  const y1 = Math.max(...rects.map((e) => num(e.r.y) + num(e.r.height)));
  const w = Math.max(x1 - x0, 1);
  const h = Math.max(y1 - y0, 1);
  return (
    <svg
      class="desk-picture"
      role="img"
      aria-label="The desk"
      viewBox={`${x0} ${y0} ${w} ${h}`}
      preserveAspectRatio="xMidYMid meet"
      width="320"
      height="160"
    >
      {rects.map((e) => (
        <rect
          key={e.key}
          x={num(e.r.x)}
          y={num(e.r.y)}
          width={num(e.r.width)}
          height={num(e.r.height)}
          fill={e.home ? "#4a6fa5" : "#6a8f5a"}
          stroke="#222"
          stroke-width={Math.max(w, h) / 200}
        >
          <title>{e.label}</title>
        </rect>
      ))}
    </svg>
  );
}

function MachineRow(props: {
  view: DeskView;
  m: Machine;
  run: (command: string, args: Record<string, unknown>) => void;
}) {
  const { view, m, run } = props;
  const name = m.hostName || m.hostId;
  const targets = [HOME, ...view.machines.filter((o) => o.frame && o.hostId !== m.hostId).map((o) => o.hostId)];
  const [to, setTo] = useState<string>(m.mount?.to ?? HOME);
  const [side, setSide] = useState<Side>(m.mount?.side ?? "right");
  const [at, setAt] = useState<number>(num(m.mount?.at ?? 0));
  useEffect(() => {
    if (m.mount) {
      setTo(m.mount.to);
      setSide(m.mount.side);
      setAt(num(m.mount.at));
    }
  }, [m.mount?.to, m.mount?.side, m.mount?.at]);
  const target = targets.includes(to) ? to : HOME;
  return (
    <li class="desk-machine" aria-label={name}>
      <div class="row">
        <strong>{name}</strong> <span class="dim">{m.address}</span>{" "}
        <span role="status">{statusText(m)}</span>
      </div>
      {m.mount ? (
        <p class="dim">
          Hangs on the {m.mount.side} of {nameOf(view, m.mount.to)}
          {m.seam ? `, sharing ${Math.round(num(m.seam))} px of edge` : ""}.
        </p>
      ) : (
        <p class="dim">Not on the desk.</p>
      )}
      <p class="next-step" role="status">
        {deskNextStep({
          name,
          connected: m.connected,
          eligible: m.eligible,
          needsOk: m.needsOk,
          unreachableAt: m.unreachable ? m.address : undefined,
          mounted: m.mount !== null,
          crossing: view.crossing,
          edge: m.mount ? `the ${m.mount.side} edge of ${nameOf(view, m.mount.to)}` : undefined,
        })}
      </p>
      {m.remaps ? <p class="dim">Its copy key is Command: Ctrl here is sent as Command there.</p> : null}
      <div class="row">
        {m.needsOk && !m.connected ? (
          <button type="button" aria-label={`Connect to ${name}`} onClick={() => run("connect_roam_peer", { hostId: m.hostId })}>
            Connect
          </button>
        ) : null}
        {m.connected && !m.eligible ? (
          <button
            type="button"
            aria-label={`Ask ${name} to let this computer in`}
            onClick={() => run("request_roam_permission", { hostId: m.hostId })}
          >
            Ask to be let in
          </button>
        ) : null}
      </div>
      <form
        class="row"
        aria-label={`Place ${name} on the desk`}
        onSubmit={(e) => {
          e.preventDefault();
          run("mount_roam_peer", { hostId: m.hostId, to: target, side, at });
        }}
      >
        <select
          aria-label={`Side for ${name}`}
          value={side}
          onChange={(e) => setSide((e.target as HTMLSelectElement).value as Side)}
        >
          {SIDES.map((s) => (
            <option key={s} value={s}>
              {s}
            </option>
          ))}
        </select>{" "}
        <span>of</span>{" "}
        <select
          aria-label={`Machine ${name} hangs on`}
          value={target}
          onChange={(e) => setTo((e.target as HTMLSelectElement).value)}
        >
          {targets.map((t) => (
            <option key={t} value={t}>
              {nameOf(view, t)}
            </option>
          ))}
        </select>{" "}
        <input
          type="range"
          min="0"
          max="1"
          step="0.01"
          aria-label={`Where along the side ${name} hangs`}
          value={at}
          onInput={(e) => setAt(Number((e.target as HTMLInputElement).value))}
        />{" "}
        <button type="submit" aria-label={`Place ${name}`}>
          Place
        </button>
      </form>
      <div class="row">
        <select
          aria-label={`Modifier keys of ${name}`}
          value={m.modifierStyle}
          onChange={(e) =>
            run("set_roam_modifier_style", { hostId: m.hostId, style: (e.target as HTMLSelectElement).value })
          }
        >
          <option value="role">Modifier keys by their role</option>
          <option value="position">Modifier keys by their position</option>
        </select>{" "}
        {m.mount ? (
          <button type="button" aria-label={`Take ${name} off the desk`} onClick={() => run("unmount_roam_peer", { hostId: m.hostId })}>
            Take off the desk
          </button>
        ) : null}{" "}
        <button type="button" aria-label={`Forget ${name}`} onClick={() => run("forget_roam_peer", { hostId: m.hostId })}>
          Forget
        </button>
      </div>
    </li>
  );
}

function Loans(props: { view: DeskView; run: (command: string, args: Record<string, unknown>) => void }) {
  const { view, run } = props;
  const borrowers = view.machines.filter((m) => m.frame);
  const [choice, setChoice] = useState<Record<string, string>>({});
  if (view.home.screens.length === 0) return null;
  return (
    <div aria-label="Lent screens">
      <h3>Lend a screen</h3>
      <p class="dim">
        The computer you pick gets a display this size. This screen shows it while your pointer is over there.
      </p>
      <ul class="desk-loans">
        {view.home.screens.map((s, i) => {
          const screen = displayName(i, s.width, s.height);
          const loan = view.loans.find((l) => l.screen === s.id);
          const picked = choice[s.id] ?? borrowers[0]?.hostId ?? "";
          return (
            <li key={s.id} class="row">
              <span>
                {screen}
              </span>{" "}
              {loan ? (
                <>
                  <span role="status">
                    Lent to {nameOf(view, loan.to)}
                    {loan.open ? ", open" : ""}
                    {loan.refused ? `: refused (${loan.refused})` : ""}
                    {!loan.touches ? "; it does not touch that computer's screens" : ""}
                  </span>{" "}
                  <button type="button" aria-label={`Take ${screen} back`} onClick={() => run("unlend_roam_screen", { screen: s.id })}>
                    Take back
                  </button>
                </>
              ) : (
                <>
                  <select
                    aria-label={`Lend ${screen} to`}
                    value={picked}
                    disabled={borrowers.length === 0}
                    onChange={(e) => setChoice({ ...choice, [s.id]: (e.target as HTMLSelectElement).value })}
                  >
                    {borrowers.length === 0 && <option value="">No computer on the desk</option>}
                    {borrowers.map((b) => (
                      <option key={b.hostId} value={b.hostId}>
                        {b.hostName || b.hostId}
                      </option>
                    ))}
                  </select>{" "}
                  <button
                    type="button"
                    aria-label={`Lend ${screen}`}
                    disabled={picked === ""}
                    onClick={() => run("lend_roam_screen", { screen: s.id, to: picked })}
                  >
                    Lend
                  </button>
                </>
              )}
            </li>
          );
        })}
      </ul>
    </div>
  );
}

interface PairedAnswer {
  hostId: string;
  hostName: string;
  shownName?: string;
  address: string;
}

// Pairing with another computer by the address and the pairing code its own Settings page
// shows; once paired it is listed on the desk, ready to be placed.
function PairComputer({ paired }: { paired: () => void }) {
  const [address, setAddress] = useState("");
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState<string | undefined>(undefined);
  const [failure, setFailure] = useState<string | undefined>(undefined);
  const ready = address.trim() !== "" && code !== "" && !busy;
  return (
    <form
      aria-label="Pair a computer"
      onSubmit={(e) => {
        e.preventDefault();
        if (!ready) return;
        setBusy(true);
        setDone(undefined);
        setFailure(undefined);
        // The answer names the computer as the lists do (with its short id where its name collides).
        invoke<PairedAnswer>("pair_roam_peer", { address, code })
          .then(
            (peer) => {
              setDone(peer.shownName || peer.hostName || peer.hostId);
              setCode("");
            },
            (err) => setFailure(errorText(err)),
          )
          .finally(() => {
            setBusy(false);
            paired();
          });
      }}
    >
      <h3>Pair a computer</h3>
      <p class="dim">
        Type the other computer's address and the pairing code that its Settings page shows under "Pair a device".
      </p>
      <div class="row">
        <input
          type="text"
          aria-label="Address of the other computer"
          placeholder="192.168.1.20:36400"
          value={address}
          onInput={(e) => setAddress((e.target as HTMLInputElement).value)}
        />{" "}
        <input
          type="text"
          aria-label="Pairing code of the other computer"
          placeholder="Pairing code"
          value={code}
          onInput={(e) => setCode((e.target as HTMLInputElement).value)}
        />{" "}
        <button type="submit" aria-label="Pair with the other computer" disabled={!ready}>
          {busy ? "Pairing…" : "Pair"}
        </button>
      </div>
      {done ? <p role="status">Paired with {done}.</p> : null}
      {failure ? (
        <p class="failure" role="alert">
          {failure}
        </p>
      ) : null}
    </form>
  );
}

export function RoamDesk() {
  const [view, setView] = useState<DeskView | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const [failure, setFailure] = useState<string | undefined>(undefined);
  const [settling, setSettling] = useState(true);
  const settled = useRef<number | undefined>(undefined);
  const read = useCallback(() => {
    invoke<DeskView>("get_roam_desk").then(
      (v) => {
        setView(unlessSame<DeskView | undefined>(v));
        setError(undefined);
      },
      (e) => setError(errorText(e)),
    );
  }, []);
  // A read now, and more for a while.
  const load = useCallback(() => {
    read();
    setSettling(true);
    window.clearTimeout(settled.current);
    settled.current = window.setTimeout(() => setSettling(false), SETTLE_MS);
  }, [read]);
  useEffect(() => {
    load();
    const stops = DESK_EVENTS.map((e) => listen(e, load));
    return () => {
      stops.forEach((stop) => stop());
      window.clearTimeout(settled.current);
    };
  }, [load]);
  const others =
    view !== undefined &&
    ((view.machines ?? []).length > 0 || (view.loans ?? []).length > 0 || view.away != null);
  useEffect(
    () => (others || settling ? everyWhileShown(read, POLL_MS) : undefined),
    [others, settling, read],
  );
  const run = (command: string, args: Record<string, unknown>) => {
    invoke(command, args)
      .then(
        () => setFailure(undefined),
        (e) => setFailure(errorText(e)),
      )
      .finally(load);
  };
  if (view && !view.supported) return null;
  return (
    <section class="card" aria-label="Roam desk">
      <h2>Roam desk</h2>
      <p class="dim">Hang paired computers on the sides of this one; the pointer and keys cross at those edges.</p>
      {view ? (
        <>
          <label class="row">
            <input
              type="checkbox"
              aria-label="Pointer crossing"
              checked={view.crossing}
              onChange={(e) => run("set_roam_crossing", { enabled: e.currentTarget.checked })}
            />
            <span>Pointer crossing</span>
            <span class="dim">Move the pointer onto the computers of the desk at its edges.</span>
          </label>
          {view.away ? (
            <p role="status">
              The pointer is on {view.away.hostName} ({awayScreen(view, view.away)})
              {view.away.settled ? "" : ", waiting for it to answer"}
              {view.away.pinned ? ", held there by an application" : ""}.
            </p>
          ) : null}
          <DeskPicture view={view} />
          {view.machines.length === 0 ? (
            <p class="dim">No computer is paired with this one yet.</p>
          ) : (
            <ul class="desk-machines">
              {view.machines.map((m) => (
                <MachineRow key={m.hostId} view={view} m={m} run={run} />
              ))}
            </ul>
          )}
          <PairComputer paired={load} />
          <CloudMachines paired={load} />
          <Loans view={view} run={run} />
          <InputHoldTrial />
        </>
      ) : null}
      {failure ? (
        <p class="failure" role="alert">
          {failure}
        </p>
      ) : error ? (
        <p class="failure">{error}</p>
      ) : null}
    </section>
  );
}
