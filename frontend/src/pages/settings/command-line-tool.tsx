// The Settings page's "Command-line tool" group: the orvane command in a terminal, with
// its state, Install, Reinstall and Remove, and what the user should know about it. Hidden
// while the program cannot offer the command.
import { useEffect, useState } from "preact/hooks";

import { errorText, invoke } from "../../lib/native";

interface CommandInstall {
  supported: boolean;
  available: boolean;
  installed: boolean;
  stale: boolean;
  path: string;
  onPath: boolean;
  needsNewShell: boolean;
  inApplications: boolean;
  sidecar: string;
}

const ACTIONS = {
  install: { command: "install_command", label: "Install", running: "Installing…" },
  reinstall: { command: "install_command", label: "Reinstall", running: "Reinstalling…" },
  remove: { command: "uninstall_command", label: "Remove", running: "Removing…" },
} as const;
type Action = keyof typeof ACTIONS;

const Mono = ({ children }: { children: string }) => <code class="mono">{children}</code>;

// The badge and description of the row, the first condition that holds.
function rowState(s: CommandInstall): { badge: string; text: string } {
  if (s.stale) return { badge: "Needs a reinstall", text: "Broken. Needs a reinstall." };
  if (s.installed && s.onPath) return { badge: "Installed", text: `Installed at ${s.path}.` };
  if (s.installed) {
    return { badge: "Installed", text: `Installed at ${s.path}. Add that folder to your PATH.` };
  }
  return { badge: "Not installed", text: "Adds an orvane command to your shell." };
}

export function CommandLineTool() {
  const [state, setState] = useState<CommandInstall | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const [running, setRunning] = useState<Action | undefined>(undefined);
  useEffect(() => {
    invoke<CommandInstall>("get_command_install").then(setState, (e) => setError(errorText(e)));
  }, []);
  if (!state || !state.supported || !state.available) return null;
  const act = (action: Action) => {
    setRunning(action);
    invoke<CommandInstall>(ACTIONS[action].command)
      .then(
        (s) => {
          setState(s);
          setError(undefined);
        },
        (e) => setError(errorText(e)),
      )
      .finally(() => setRunning(undefined));
  };
  const button = (action: Action) => (
    <button
      type="button"
      data-action={action}
      aria-label={`${ACTIONS[action].label} the orvane command`}
      disabled={running !== undefined}
      onClick={() => act(action)}
    >
      {running === action ? ACTIONS[action].running : ACTIONS[action].label}
    </button>
  );
  const row = rowState(state);
  return (
    <section class="card" aria-labelledby="command-line-tool-title" data-group="command-line-tool">
      <h2 id="command-line-tool-title">Command-line tool</h2>
      <div class="skill-target" data-command-row>
        <div class="skill-about">
          <div>
            <strong>
              <Mono>orvane</Mono> command
            </strong>{" "}
            <span class="badge">{row.badge}</span>
          </div>
          <div>{row.text}</div>
        </div>
        <div class="skill-actions">
          {state.installed ? (
            <>
              {state.stale && button("reinstall")}
              {button("remove")}
            </>
          ) : (
            button("install")
          )}
        </div>
      </div>
      {state.stale && (
        <p class="dim" data-hint="stale">
          The command points to a copy of Orvane that has moved or been replaced. Reinstall to
          restore it.
        </p>
      )}
      {state.installed && !state.stale && state.needsNewShell && (
        <p class="dim" data-hint="new-shell">
          Open a new terminal to use <Mono>orvane</Mono>.
        </p>
      )}
      {!state.inApplications && (
        <p class="dim" data-hint="location">
          Orvane is running from a temporary location, so this command will break when the app
          moves. Click “Move to Applications” at the top of the window first.
        </p>
      )}
      {!state.installed && (
        <ul class="dim" data-hint="reasons">
          <li>
            Coding agents run <Mono>orvane watch</Mono> to receive the captures you send from
            the HUD.
          </li>
          <li>
            MCP setup for Claude Code and other agents launches <Mono>orvane mcp-bridge</Mono> to
            connect to this app.
          </li>
          <li>Drives Orvane from any terminal.</li>
        </ul>
      )}
      {error && (
        <p class="failure" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
