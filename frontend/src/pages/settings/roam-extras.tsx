// Two parts of the Settings page's roam desk card: a short trial of the input hold that a
// crossing uses (the keyboard and mouse held for 5 s, counted down), and the computers of
// the signed-in Orvane Cloud account that can join the desk without a pairing code.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";

import { errorText, invoke, listen } from "../../lib/native";

export const HOLD_TRIAL_SECONDS = 5;
const HOLD_POLL_MS = 200;

interface InputGrabState {
  supported: boolean;
  armed: boolean;
  swallowed: number;
  remaining: number;
  ended: string | null;
}

export function InputHoldTrial() {
  const [state, setState] = useState<InputGrabState | undefined>(undefined);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const timer = useRef<number | undefined>(undefined);

  const stopPolling = () => {
    if (timer.current !== undefined) window.clearInterval(timer.current);
    timer.current = undefined;
  };
  const poll = useCallback(() => {
    invoke<InputGrabState>("get_roam_grab_state").then(
      (s) => {
        setState(s);
        if (!s.armed) {
          stopPolling();
          setRunning(false);
        }
      },
      (e) => {
        setError(errorText(e));
        stopPolling();
        setRunning(false);
      },
    );
  }, []);

  // A page that is hidden gives the input back at once.
  useEffect(() => {
    const onHidden = () => {
      if (document.visibilityState === "hidden" && timer.current !== undefined) {
        void invoke("stop_roam_grab").catch(() => undefined);
      }
    };
    document.addEventListener("visibilitychange", onHidden);
    return () => {
      document.removeEventListener("visibilitychange", onHidden);
      if (timer.current !== undefined) void invoke("stop_roam_grab").catch(() => undefined);
      stopPolling();
    };
  }, []);

  const start = () => {
    setError(undefined);
    setState(undefined);
    setRunning(true);
    invoke("start_roam_grab", { seconds: HOLD_TRIAL_SECONDS }).then(
      () => {
        stopPolling();
        timer.current = window.setInterval(poll, HOLD_POLL_MS);
        poll();
      },
      (e) => {
        setError(errorText(e));
        setRunning(false);
      },
    );
  };

  return (
    <div role="group" aria-label="Input hold">
      <h3>Input hold</h3>
      <p class="dim">
        While the pointer is on another computer, this one holds its keyboard and mouse. Try it
        for {HOLD_TRIAL_SECONDS} seconds.
      </p>
      <button type="button" aria-label="Try the input hold" disabled={running} onClick={start}>
        Try the input hold
      </button>
      {state?.armed ? (
        <p role="status">
          Your keyboard and mouse are held: {state.remaining.toFixed(1)} s left, {state.swallowed}{" "}
          held back.
        </p>
      ) : state?.ended ? (
        <p role="status">The hold ended: {state.ended}.</p>
      ) : null}
      {error ? (
        <p class="failure" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}

interface CloudMachine {
  hostId: string;
  hostName: string;
  platform: string | null;
  online: boolean;
  address: string | null;
  paired: boolean;
}

export function CloudMachines({ paired }: { paired: () => void }) {
  const [machines, setMachines] = useState<CloudMachine[] | undefined>(undefined);
  const [listError, setListError] = useState<string | undefined>(undefined);
  const [failure, setFailure] = useState<string | undefined>(undefined);
  const [asking, setAsking] = useState<string | undefined>(undefined);
  const load = useCallback(() => {
    invoke<CloudMachine[]>("list_roam_cloud_machines").then(
      (list) => {
        setMachines(list);
        setListError(undefined);
      },
      (e) => {
        setMachines(undefined);
        setListError(errorText(e));
      },
    );
  }, []);
  useEffect(() => {
    load();
    const stops = ["cloud-account:changed", "roam:changed"].map((e) => listen(e, load));
    return () => stops.forEach((stop) => stop());
  }, [load]);
  const add = (m: CloudMachine) => {
    setAsking(m.hostId);
    setFailure(undefined);
    invoke("ask_roam_peer", { hostId: m.hostId })
      .then(
        () => undefined,
        (e) => setFailure(errorText(e)),
      )
      .finally(() => {
        setAsking(undefined);
        load();
        paired();
      });
  };
  return (
    <div role="group" aria-label="Your computers on Orvane Cloud">
      <h3>Your computers on Orvane Cloud</h3>
      {listError ? <p class="dim">{listError}</p> : null}
      {machines && machines.length === 0 ? (
        <p class="dim">No other computer of your account is on Orvane Cloud.</p>
      ) : null}
      {machines && machines.length > 0 ? (
        <ul class="cloud-machines">
          {machines.map((m) => (
            <li key={m.hostId}>
              <span>{m.hostName || m.hostId}</span>{" "}
              <span class="dim">
                {m.online ? "online" : "offline"}
                {m.address ? `, ${m.address}` : ""}
              </span>{" "}
              {m.paired ? (
                <span class="badge">Paired</span>
              ) : (
                <button
                  type="button"
                  aria-label={`Add ${m.hostName || m.hostId}`}
                  disabled={asking !== undefined || m.address === null}
                  onClick={() => add(m)}
                >
                  {asking === m.hostId ? "Adding…" : "Add"}
                </button>
              )}
            </li>
          ))}
        </ul>
      ) : null}
      {failure ? (
        <p class="failure" role="alert">
          {failure}
        </p>
      ) : null}
    </div>
  );
}
