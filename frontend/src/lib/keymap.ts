// The keys of the leader mode. The program registers them as global shortcuts only while the
// leader chord has armed the mode; this list is what the pages hand it.
import { errorText, invoke, isConnected, listen } from "./native";

export const SCREEN_RECORDING_EXPERIMENT = "screen-recording";

export interface LeaderKey {
  key: string;
  action: string;
  // Offered only while the screen-recording experiment is on.
  recording?: boolean;
}

// In the order they are sent.
export const LEADER_KEYS: readonly LeaderKey[] = [
  { key: "D", action: "leader.draw" },
  { key: "Escape", action: "leader.dismiss" },
  { key: "Q", action: "leader.quick" },
  { key: "C", action: "leader.screenshot" },
  { key: "R", action: "leader.record", recording: true },
  { key: "S", action: "leader.scroll" },
  { key: "X", action: "leader.code" },
  { key: "L", action: "leader.lastArea" },
  { key: "N", action: "leader.newCanvas" },
];

// The leader chord pressed again while the mode is armed.
export const LEADER_REPEAT_ACTION = "leader.act";

export function leaderKeys(recordingOn: boolean): string[] {
  return LEADER_KEYS.filter((k) => recordingOn || !k.recording).map((k) => k.key);
}

function recordingOn(experiments: unknown): boolean {
  return Array.isArray(experiments) && experiments.includes(SCREEN_RECORDING_EXPERIMENT);
}

// Sends the leader keys now and again whenever the screen-recording experiment is switched.
// Answers a function that stops following the experiments.
export function startLeaderKeys(): () => void {
  if (!isConnected()) return () => {};
  let sent: boolean | undefined;
  let heardEvent = false;
  const send = (on: boolean) => {
    if (sent === on) return;
    sent = on;
    invoke("set_leader_keys", { keys: leaderKeys(on) }).catch(() => {
      // Sent again with the next change.
      sent = undefined;
    });
  };
  const stop = listen("experiments:changed", (payload) => {
    heardEvent = true;
    send(recordingOn((payload as { enabled?: unknown } | null)?.enabled));
  });
  invoke<string[]>("get_experiments").then(
    // An event that came first carries the newer set.
    (experiments) => {
      if (!heardEvent) send(recordingOn(experiments));
    },
    // Without the experiments the keys still go, without the recording one.
    () => {
      if (!heardEvent) send(false);
    },
  );
  return stop;
}

// The page keeps its own expiry of the leader mode.
const LEADER_EXPIRY_MS = 1500;

// What each leader action runs: L captures the last area again, the chord pressed again
// captures as the keychord does, R (offered only with the screen-recording experiment)
// starts or stops a recording; the others switch the open crop episode's mode (or begin
// one in that mode), leave it for the pen or a blank canvas, or dismiss it.
const LEADER_COMMANDS: Record<string, [string, Record<string, unknown>]> = {
  [LEADER_REPEAT_ACTION]: ["capture_keychord", {}],
  "leader.lastArea": ["capture_last_area", {}],
  "leader.record": ["capture_record_chord", {}],
  "leader.quick": ["captures_begin_capture", { mode: "quick" }],
  "leader.screenshot": ["captures_begin_capture", { mode: "screenshot" }],
  "leader.scroll": ["captures_begin_capture", { mode: "scroll" }],
  "leader.code": ["captures_begin_capture", { mode: "code" }],
  "leader.draw": ["captures_leave_for", { next: "draw" }],
  "leader.newCanvas": ["captures_leave_for", { next: "canvas" }],
  "leader.dismiss": ["captures_cancel_capture", {}],
};

// Carries out the leader actions on the Settings page; `report` is given the failure of an
// action's command, or "" when one succeeds. Answers a function that stops following the
// leader mode.
export function startLeaderActions(report: (failure: string) => void = () => {}): () => void {
  if (!isConnected()) return () => {};
  let armedAt = -Infinity;
  const stops = [
    listen("shortcut:leader-armed", () => {
      armedAt = Date.now();
    }),
    listen("shortcut:leader", (payload) => {
      const p = payload as { key?: unknown; repeat?: unknown; phase?: unknown } | null;
      if (!p || p.phase !== "down" || Date.now() - armedAt > LEADER_EXPIRY_MS) return;
      const action = p.repeat === true ? LEADER_REPEAT_ACTION : LEADER_KEYS.find((k) => k.key === p.key)?.action;
      const run = action ? LEADER_COMMANDS[action] : undefined;
      if (run) invoke(run[0], run[1]).then(() => report(""), (e) => report(errorText(e)));
    }),
  ];
  return () => stops.forEach((stop) => stop());
}
