// The Settings page's "Agent tools" group: the tools agents may call, by group, each switched
// on or off; a group's box switches all of its tools. Read again when the experiments change,
// since some groups only exist while theirs is on.
import { useEffect, useState } from "preact/hooks";

import { errorText, invoke, listen } from "../../lib/native";

interface McpTool {
  name: string;
  title: string;
  summary: string;
  enabled: boolean;
}
interface McpToolGroup {
  key: string;
  label: string;
  description: string;
  enabled: boolean;
  tools: McpTool[];
}
interface McpToolsView {
  groups: McpToolGroup[];
}

export function AgentTools() {
  const [view, setView] = useState<McpToolsView | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    const load = () =>
      invoke<McpToolsView>("get_mcp_tools").then(
        (v) => {
          setView(v);
          setError(undefined);
        },
        (e) => setError(errorText(e)),
      );
    load();
    return listen("experiments:changed", load);
  }, []);
  const change = (command: string, args: Record<string, unknown>) => {
    setBusy(true);
    invoke<McpToolsView>(command, args)
      .then(
        (v) => {
          setView(v);
          setError(undefined);
        },
        (e) => setError(errorText(e)),
      )
      .finally(() => setBusy(false));
  };
  return (
    <section class="card" aria-labelledby="agent-tools-title" data-group="agent-tools">
      <h2 id="agent-tools-title">Agent tools</h2>
      <p class="dim">The tools agents may call. A tool switched off is not offered to them.</p>
      {error && (
        <p class="failure" role="alert">
          {error}
        </p>
      )}
      {(view?.groups ?? []).map((g) => (
        <fieldset key={g.key} data-tool-group={g.key}>
          <legend>
            <label>
              <input
                type="checkbox"
                checked={g.enabled}
                disabled={busy}
                aria-label={`${g.label} tools`}
                onChange={(e) =>
                  change("set_mcp_group_enabled", {
                    group: g.key,
                    enabled: (e.target as HTMLInputElement).checked,
                  })
                }
              />{" "}
              {g.label}
            </label>
          </legend>
          <p class="dim">{g.description}</p>
          {g.tools.map((t) => (
            <div key={t.name} data-tool={t.name}>
              <label>
                <input
                  type="checkbox"
                  checked={t.enabled}
                  disabled={busy}
                  aria-label={t.title}
                  onChange={(e) =>
                    change("set_mcp_tool_enabled", {
                      name: t.name,
                      enabled: (e.target as HTMLInputElement).checked,
                    })
                  }
                />{" "}
                {t.title}
              </label>{" "}
              <span class="dim">{t.summary}</span>
            </div>
          ))}
        </fieldset>
      ))}
    </section>
  );
}
