// The Settings page's "Authorized apps" group: the agent apps the operator signed in, with
// when they were authorized and last used, their permissions, and a revoke that asks first.
// The list is read again on "oauth:changed", and when it comes into view and then once a
// minute while it stays there (when each was last used moves on without a word). Names come
// from the apps and are shown as text only.
import { useEffect, useRef, useState } from "preact/hooks";

import { timeText } from "../../lib/format";
import { errorText, invoke } from "../../lib/native";
import { useShown } from "../../lib/quiet";
import { useNative } from "../../lib/use-native";
import { PermissionsDialog } from "./permissions";
import { EscapeCloses } from "../../lib/escape";

interface OAuthClientSummary {
  clientId: string;
  name: string;
  // The name with the short id of the app where another app bears the same.
  shownName?: string;
  authorizedAt: string;
  lastUsed: string | null;
  toolCalls: number;
  activeClientSessions: number;
}

export function AuthorizedApps() {
  const apps = useNative<OAuthClientSummary[]>("list_oauth_clients", ["oauth:changed"]);
  const [error, setError] = useState<string | undefined>(undefined);
  const [open, setOpen] = useState<OAuthClientSummary | undefined>(undefined);
  const [revoking, setRevoking] = useState<OAuthClientSummary | undefined>(undefined);
  const section = useRef<HTMLElement>(null);
  const onScreen = useShown(section);
  // A hidden Settings window, or the list scrolled away, reads nothing on a clock; coming
  // into view it is read at once (the first time too: the page may have loaded long ago).
  useEffect(() => {
    if (!onScreen) return;
    apps.reload();
    const timer = setInterval(apps.reload, 60_000);
    return () => clearInterval(timer);
  }, [onScreen, apps.reload]);
  const list = apps.value ?? [];
  const revoke = (a: OAuthClientSummary) => {
    setRevoking(undefined);
    invoke("revoke_oauth_client", { clientId: a.clientId }).then(
      () => {
        setError(undefined);
        apps.reload();
      },
      (e) => setError(errorText(e)),
    );
  };
  const shownError = error ?? apps.error;
  return (
    <section class="card" aria-label="Authorized apps" ref={section}>
      <h2>Authorized apps</h2>
      {apps.value !== undefined && list.length === 0 && (
        <p class="dim">No app is signed in to this computer.</p>
      )}
      {list.length > 0 && (
        <ul class="apps">
          {list.map((a) => (
            <li key={a.clientId} data-client-id={a.clientId}>
              <strong>{a.shownName ?? a.name}</strong>{" "}
              <span class="dim">
                Authorized {timeText(a.authorizedAt) || a.authorizedAt}
                {a.lastUsed ? ` · last used ${timeText(a.lastUsed) || a.lastUsed}` : ""} · {a.toolCalls}{" "}
                {a.toolCalls === 1 ? "tool call" : "tool calls"}
              </span>{" "}
              <button type="button" aria-label={`Permissions of ${a.name}`} onClick={() => setOpen(a)}>
                Permissions
              </button>{" "}
              <button type="button" aria-label={`Revoke ${a.name}`} onClick={() => setRevoking(a)}>
                Revoke
              </button>
            </li>
          ))}
        </ul>
      )}
      {shownError !== undefined && (
        <p class="failure" role="alert">
          {shownError}
        </p>
      )}
      {open && (
        <PermissionsDialog
          kind="agent"
          id={open.clientId}
          name={open.name}
          onClose={() => setOpen(undefined)}
        />
      )}
      {revoking && (
        <div class="prompt-backdrop">
          <div
            class="prompt confirm"
            role="alertdialog"
            aria-modal="true"
            aria-label={`Revoke ${revoking.name}?`}
          >
            <EscapeCloses onClose={() => setRevoking(undefined)} />
            <h2>Revoke {revoking.name}?</h2>
            <p>It is signed out and its sessions end; it has to be authorized again.</p>
            <div class="prompt-actions">
              <button type="button" onClick={() => setRevoking(undefined)}>
                Cancel
              </button>
              <button type="button" onClick={() => revoke(revoking)}>
                Revoke
              </button>
            </div>
          </div>
        </div>
      )}
    </section>
  );
}
