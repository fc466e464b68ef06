// The Settings page's "Agents" group: one row per agent application that can start Orvane's
// tools, with Add and Remove of its "orvane" entry, the snippet to paste by hand, and the
// endpoint that other applications reach.
import { useEffect, useRef, useState } from "preact/hooks";

import { errorText, invoke } from "../../lib/native";
import { EscapeCloses } from "../../lib/escape";

export interface McpTarget {
  id: string;
  label: string;
  installed: boolean;
  installable: boolean;
  detected: boolean;
  url: string;
  configPath: string;
  manualConfig: string;
}

const ACTIONS = {
  add: { command: "install_mcp", label: "Add", running: "Adding…" },
  remove: { command: "uninstall_mcp", label: "Remove", running: "Removing…" },
} as const;
type Action = keyof typeof ACTIONS;

function describe(t: McpTarget): string {
  if (t.installed) return "Added. Restart the agent to pick up the tools.";
  if (t.detected) return "Detected on this computer.";
  return "Not detected on this computer.";
}

// The "Set up <label> manually" dialog with its snippet and "Copy config".
function ManualSetup({ target, onClose }: { target: McpTarget; onClose: () => void }) {
  const [copied, setCopied] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const title = `Set up ${target.label} manually`;
  const copy = () => {
    invoke("write_clipboard", { text: target.manualConfig }).then(
      () => {
        setError(undefined);
        setCopied(true);
        window.clearTimeout(timer.current);
        timer.current = window.setTimeout(() => setCopied(false), 1500);
      },
      (e) => setError(errorText(e)),
    );
  };
  return (
    <div class="prompt-backdrop">
      <div class="prompt" role="dialog" aria-modal="true" aria-label={title} data-manual={target.id}>
        <EscapeCloses onClose={onClose} />
        <h3>{title}</h3>
        <p>
          {target.configPath
            ? `Add this to ${target.configPath}, then restart the agent.`
            : "Add this to the agent's MCP config, then restart the agent."}
        </p>
        <pre class="mono" aria-label={`Config for ${target.label}`}>
          {target.manualConfig}
        </pre>
        {error && (
          <p class="failure" role="alert">
            {error}
          </p>
        )}
        <div class="prompt-actions">
          <button type="button" aria-label="Copy config" onClick={copy}>
            {copied ? "Copied" : "Copy config"}
          </button>
          <button type="button" aria-label="Close" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

export function Agents() {
  const [targets, setTargets] = useState<McpTarget[] | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const [running, setRunning] = useState<{ id: string; action: Action } | undefined>(undefined);
  const [manual, setManual] = useState<string | undefined>(undefined);
  useEffect(() => {
    invoke<McpTarget[]>("get_mcp_targets").then(setTargets, (e) => setError(errorText(e)));
  }, []);
  const act = (id: string, action: Action) => {
    setRunning({ id, action });
    invoke<McpTarget[]>(ACTIONS[action].command, { target: id })
      .then(
        (list) => {
          setTargets(list);
          setError(undefined);
        },
        (e) => setError(errorText(e)),
      )
      .finally(() => setRunning(undefined));
  };
  const button = (t: McpTarget, action: Action) => (
    <button
      type="button"
      data-action={action}
      aria-label={`${ACTIONS[action].label} ${t.label}`}
      disabled={running !== undefined}
      onClick={() => act(t.id, action)}
    >
      {running?.id === t.id && running.action === action
        ? ACTIONS[action].running
        : ACTIONS[action].label}
    </button>
  );
  const list = targets ?? [];
  const url = list.find((t) => t.url)?.url;
  const shown = list.find((t) => t.id === manual);
  return (
    <section class="card" aria-labelledby="agents-title" data-group="agents">
      <h2 id="agents-title">Agents</h2>
      <p class="dim">Lets agent applications use Orvane's tools on this computer.</p>
      {error && (
        <p class="failure" role="alert">
          {error}
        </p>
      )}
      {list.map((t) => (
        <div class="skill-target" key={t.id} data-mcp-target={t.id}>
          <div class="skill-about">
            <div>
              <strong>{t.label}</strong>{" "}
              <span class="badge">{t.installed ? "Added" : "Not added"}</span>
            </div>
            <div>{describe(t)}</div>
            {t.manualConfig && (
              <a
                href="#"
                aria-label={`Manual setup for ${t.label}`}
                onClick={(e) => {
                  e.preventDefault();
                  setManual(t.id);
                }}
              >
                Manual setup
              </a>
            )}
          </div>
          <div class="skill-actions">
            {t.installed
              ? button(t, "remove")
              : t.installable && t.detected
                ? button(t, "add")
                : null}
          </div>
        </div>
      ))}
      {url && (
        <div data-endpoint>
          <h3>Other applications</h3>
          <p class="dim">Point any other MCP client at this endpoint:</p>
          <code class="mono" aria-label="MCP endpoint">
            {url}
          </code>
        </div>
      )}
      {shown && <ManualSetup target={shown} onClose={() => setManual(undefined)} />}
    </section>
  );
}
