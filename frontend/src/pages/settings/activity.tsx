// The Settings page's "Activity" group ("#/activity"): who is connected now (or away, its
// connection gone while its session waits for it) and what each may use, the screen shown to a
// viewer, the apps, browser sessions, cloud conversations and
// watchers, each with a way to end it. It is read again on the program's change events, and
// every few seconds while the list is on the screen: a timed permission that lapses, a
// conversation that goes quiet or one that begins come with no event. Names come from
// clients and are shown as text only.
import { useEffect, useRef, useState } from "preact/hooks";

import { sourceName, timeText } from "../../lib/format";
import { errorText, invoke, listen } from "../../lib/native";
import { unlessSame, useShown } from "../../lib/quiet";

interface AllowedResource {
  resource: string;
  label: string;
}

interface ActivityDevice {
  clientId: string;
  kind: string;
  name: string;
  // Since when its session waits for it to come back, while one does.
  away?: string;
}

interface AgentClientInfo {
  clientId: string;
  principalKind: string;
  agentName: string;
  sourceTitle?: string;
}

interface AgentSession {
  sessionId: string;
  oauthClientId: string;
  agentName: string;
  startedAt: string;
}

interface CloudConversation {
  agentId: string;
  conversation: string;
  agentName: string;
  startedAt: string;
}

interface WatcherInfo {
  id: number;
  name: string;
  connectedAt: string;
}

interface ActivityView {
  devices: ActivityDevice[];
  agentClients: AgentClientInfo[];
  agentSessions: AgentSession[];
  cloudConversations: CloudConversation[];
  allowed: Record<string, AllowedResource[]>;
  viewing: string | null;
  summary?: string;
}

interface CaptureSourceList {
  available: { id: string; title: string }[];
}

const READ_AGAIN_MS = 5000;

const EVENTS = [
  "devices:changed",
  "oauth:changed",
  "watchers:changed",
  "view:changed",
  "permissions:changed",
  "terminal:changed",
  "recording:changed",
  "crossing:changed",
];

// What a connected peer may use, as the rest of the sentence its name begins.
function mayUse(view: ActivityView, key: string): string {
  const list = view.allowed[key] ?? [];
  return list.length === 0
    ? "may use nothing beyond its connection."
    : `may use ${list.map((r) => r.label).join(", ")}.`;
}

export function Activity() {
  const [view, setView] = useState<ActivityView | undefined>(undefined);
  const [titles, setTitles] = useState<Record<string, string>>({});
  const [watchers, setWatchers] = useState<WatcherInfo[]>([]);
  const [error, setError] = useState<string | undefined>(undefined);
  const [actionError, setActionError] = useState<string | undefined>(undefined);
  const section = useRef<HTMLElement>(null);
  const onScreen = useShown(section);
  const load = () => {
    invoke<ActivityView>("get_activity").then(
      (got) => {
        const v: ActivityView = {
          ...got,
          devices: got.devices ?? [],
          agentClients: got.agentClients ?? [],
          agentSessions: got.agentSessions ?? [],
          cloudConversations: got.cloudConversations ?? [],
          allowed: got.allowed ?? {},
        };
        setView(unlessSame<ActivityView | undefined>(v));
        setError(undefined);
        if (v.viewing && titles[v.viewing] === undefined) {
          invoke<CaptureSourceList>("list_capture_sources").then(
            (sources) => {
              const next: Record<string, string> = {};
              for (const s of sources?.available ?? []) next[s.id] = s.title || sourceName(s.id, sources.available);
              setTitles(next);
            },
            () => undefined,
          );
        }
      },
      (e) => setError(errorText(e)),
    );
  };
  const loadWatchers = () => {
    invoke<WatcherInfo[]>("list_watchers").then(
      (w) => setWatchers(w ?? []),
      (e) => setError(errorText(e)),
    );
  };
  useEffect(() => {
    load();
    loadWatchers();
    const stops = EVENTS.map((e) => listen(e, load));
    stops.push(listen("watchers:changed", loadWatchers));
    return () => stops.forEach((stop) => stop());
  }, []);
  // Read at once when the list comes into view, then every few seconds while it stays there.
  useEffect(() => {
    if (!onScreen) return;
    load();
    const timer = window.setInterval(load, READ_AGAIN_MS);
    return () => window.clearInterval(timer);
  }, [onScreen]);
  const act = (command: string, args: Record<string, unknown>) => {
    invoke(command, args).then(
      () => {
        setActionError(undefined);
        load();
        loadWatchers();
      },
      (e) => setActionError(errorText(e)),
    );
  };
  const v = view;
  const nothing =
    v !== undefined &&
    !v.viewing &&
    v.devices.length === 0 &&
    v.agentClients.length === 0 &&
    v.agentSessions.length === 0 &&
    v.cloudConversations.length === 0 &&
    watchers.length === 0;
  return (
    <section class="card" id="activity" aria-label="Activity" ref={section}>
      <h2>Activity</h2>
      {v?.viewing && <p class="viewing">Screen shared: {titles[v.viewing] ?? sourceName(v.viewing, [])}</p>}
      {nothing && <p class="dim">Nobody is connected.</p>}
      {v && v.devices.length > 0 && (
        <ul class="activity-devices" aria-label="Connected devices">
          {v.devices.map((d) => (
            <li key={d.clientId}>
              <strong>{d.name}</strong>
              {d.away && <span class="away"> · Away since {timeText(d.away) || d.away}</span>}{" "}
              <span class="dim">{mayUse(v, d.clientId)}</span>
            </li>
          ))}
        </ul>
      )}
      {v && v.agentSessions.length > 0 && (
        <ul class="activity-apps" aria-label="Apps">
          {v.agentSessions.map((s) => (
            <li key={s.sessionId}>
              <strong>{s.agentName}</strong> <span class="dim">{mayUse(v, s.sessionId)}</span>{" "}
              <button
                type="button"
                aria-label={`End session of ${s.agentName}`}
                onClick={() => act("end_agent_session", { sessionId: s.sessionId })}
              >
                End
              </button>
            </li>
          ))}
        </ul>
      )}
      {v && v.agentClients.length > 0 && (
        <ul class="activity-browser-sessions" aria-label="Browser sessions">
          {v.agentClients.map((c) => (
            <li key={c.clientId}>
              <strong>{c.agentName}</strong>
              {c.sourceTitle !== undefined && <span> · {c.sourceTitle}</span>}{" "}
              <span class="dim">{mayUse(v, c.clientId)}</span>{" "}
              <button
                type="button"
                aria-label={`End browser session of ${c.agentName}`}
                onClick={() => act("revoke_agent_session", { clientId: c.clientId })}
              >
                End
              </button>
            </li>
          ))}
        </ul>
      )}
      {v && v.cloudConversations.length > 0 && (
        <ul class="activity-conversations" aria-label="Cloud conversations">
          {v.cloudConversations.map((c) => (
            <li key={`${c.agentId}\n${c.conversation}`}>
              <strong>{c.agentName}</strong>{" "}
              <button
                type="button"
                aria-label={`End conversation with ${c.agentName}`}
                onClick={() =>
                  act("end_cloud_conversation", { agentId: c.agentId, conversation: c.conversation })
                }
              >
                End
              </button>
            </li>
          ))}
        </ul>
      )}
      {watchers.length > 0 && (
        <ul class="activity-watchers" aria-label="Watchers">
          {watchers.map((w) => (
            <li key={w.id}>
              <strong>{w.name}</strong> <span class="dim">since {timeText(w.connectedAt) || w.connectedAt}</span>{" "}
              <button
                type="button"
                aria-label={`Disconnect watcher ${w.name}`}
                onClick={() => act("terminate_watcher", { id: w.id })}
              >
                Disconnect
              </button>
            </li>
          ))}
        </ul>
      )}
      {(actionError ?? error) !== undefined && (
        <p class="failure" role="alert">
          {actionError ?? error}
        </p>
      )}
    </section>
  );
}
