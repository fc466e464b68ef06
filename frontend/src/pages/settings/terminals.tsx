// The Settings page's "Terminal sessions" group: the terminals and commands running for devices and
// apps, with the last lines of each, and ways to keep one running after its owner leaves,
// end it, end its tmux session or open that session here; then the shell new terminals use,
// whether they open inside tmux, and the application that joins a tmux session. Read on
// "terminal:changed" and once a second while something runs and the page is visible.
import { useEffect, useState } from "preact/hooks";

import { errorText, invoke, listen } from "../../lib/native";
import { optionsKey } from "../../lib/use-native";

interface TerminalRecord {
  clientId: string;
  tabId: string;
  principalKind: string;
  principalId: string;
  principalName: string;
  openedAt: number;
  command: string | null;
  attachment: "attached" | "orphaned" | "kept";
  busy: string | null;
  session: string | null;
  attach: string | null;
  tail: string[];
}

interface Choice {
  name: string;
  path: string;
}

interface TerminalState {
  supported: boolean;
  enabled: boolean;
  active: TerminalRecord[];
  tmux: boolean;
  tmuxShells: boolean;
  joinApps: Choice[];
  joinApp: string | null;
  shells: Choice[];
  shell: string | null;
}

const ATTACHMENT: Record<string, string> = {
  attached: "In use",
  orphaned: "Its owner left",
  kept: "Kept running",
};

export function Terminals() {
  const [state, setState] = useState<TerminalState | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const [loadError, setLoadError] = useState<string | undefined>(undefined);
  const load = () => {
    invoke<TerminalState>("get_terminal_state").then(
      (s) => {
        setLoadError(undefined);
        setState({
          ...s,
          active: s.active ?? [],
          shells: s.shells ?? [],
          joinApps: s.joinApps ?? [],
        });
      },
      (e) => setLoadError(errorText(e)),
    );
  };
  useEffect(() => {
    load();
    return listen("terminal:changed", load);
  }, []);
  const running = (state?.active.length ?? 0) > 0;
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") load();
    }, 1000);
    return () => clearInterval(timer);
  }, [running]);
  const act = (command: string, args: Record<string, unknown>) => {
    invoke(command, args).then(
      () => {
        setError(undefined);
        load();
      },
      (e) => setError(errorText(e)),
    );
  };
  if (!state && loadError !== undefined) {
    return (
      <section class="card" aria-label="Terminal sessions">
        <h2>Terminal sessions</h2>
        <p class="failure" role="alert">
          {loadError}
        </p>
      </section>
    );
  }
  if (!state || !state.supported) return null;
  // Each owner once, in the order their terminals are listed.
  const owners: TerminalRecord[] = [];
  for (const t of state.active) {
    if (!owners.some((o) => o.principalKind === t.principalKind && o.principalId === t.principalId)) {
      owners.push(t);
    }
  }
  const shellPaths = state.shells.map((s) => s.path);
  const joinPaths = state.joinApps.map((a) => a.path);
  return (
    <section class="card" aria-label="Terminal sessions">
      <h2>Terminal sessions</h2>
      {state.active.length === 0 && <p class="dim">No terminal is open.</p>}
      {state.active.length > 0 && (
        <ul class="terminals">
          {state.active.map((t) => {
            const what = `${t.tabId} of ${t.principalName}`;
            return (
              <li key={`${t.clientId}\n${t.tabId}`}>
                <strong>{t.principalName}</strong> <span class="mono">{t.command ?? t.busy ?? t.tabId}</span>{" "}
                <span class="dim">{ATTACHMENT[t.attachment] ?? t.attachment}</span>
                {t.attach !== null && <span class="dim mono"> · {t.attach}</span>}
                {t.tail.length > 0 && <pre class="terminal-tail">{t.tail.join("\n")}</pre>}
                <div class="row">
                  {t.command === null && t.attachment !== "kept" && (
                    <button
                      type="button"
                      aria-label={`Keep terminal ${what}`}
                      onClick={() => act("keep_terminal", { clientId: t.clientId, tabId: t.tabId })}
                    >
                      Keep running
                    </button>
                  )}{" "}
                  <button
                    type="button"
                    aria-label={`End terminal ${what}`}
                    onClick={() => act("kill_terminal", { clientId: t.clientId, tabId: t.tabId })}
                  >
                    End
                  </button>
                  {t.session !== null && (
                    <>
                      {" "}
                      <button
                        type="button"
                        aria-label={`End tmux session ${t.session}`}
                        onClick={() =>
                          act("kill_terminal_session", { clientId: t.clientId, tabId: t.tabId })
                        }
                      >
                        End tmux session
                      </button>{" "}
                      <button
                        type="button"
                        aria-label={`Open tmux session ${t.session}`}
                        onClick={() => act("open_terminal_session", { session: t.session })}
                      >
                        Open here
                      </button>
                    </>
                  )}
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {owners.length > 0 && (
        <div class="row">
          {owners.map((o) => (
            <button
              key={`${o.principalKind}\n${o.principalId}`}
              type="button"
              aria-label={`End all terminals of ${o.principalName}`}
              onClick={() =>
                act("kill_terminals_for_principal", { kind: o.principalKind, id: o.principalId })
              }
            >
              End all of {o.principalName}
            </button>
          ))}
        </div>
      )}
      <label class="row">
        Shell{" "}
        <select
          key={optionsKey(shellPaths)}
          aria-label="Shell"
          value={state.shell ?? ""}
          onChange={(e) => {
            const v = (e.target as HTMLSelectElement).value;
            act("set_terminal_shell", { path: v === "" ? null : v });
          }}
        >
          <option value="">The login shell</option>
          {state.shells.map((s) => (
            <option key={s.path} value={s.path}>
              {s.name}
            </option>
          ))}
        </select>
      </label>
      <label class="row">
        <input
          type="checkbox"
          aria-label="Open shells in tmux"
          checked={state.tmuxShells}
          disabled={!state.tmux}
          onChange={(e) =>
            act("set_terminal_tmux_enabled", { enabled: (e.target as HTMLInputElement).checked })
          }
        />{" "}
        Open shells in tmux
      </label>
      {(
        <label class="row">
          Join application{" "}
          <select
            key={optionsKey(joinPaths)}
            aria-label="Join application"
            disabled={state.joinApps.length === 0}
            value={state.joinApp ?? ""}
            onChange={(e) => {
              const v = (e.target as HTMLSelectElement).value;
              act("set_terminal_join_app", { path: v === "" ? null : v });
            }}
          >
            <option value="">{state.joinApps.length === 0 ? "None found" : "None"}</option>
            {state.joinApps.map((a) => (
              <option key={a.path} value={a.path}>
                {a.name}
              </option>
            ))}
          </select>
        </label>
      )}
      {(error ?? loadError) !== undefined && (
        <p class="failure" role="alert">
          {error ?? loadError}
        </p>
      )}
    </section>
  );
}
