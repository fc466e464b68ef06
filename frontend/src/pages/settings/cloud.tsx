// The Settings page's "Orvane Cloud" group: the account (sign in with a code shown here and
// approved in the browser, sign out), remote access through the cloud's relay with its
// state, and feedback.
import { useCallback, useEffect, useState } from "preact/hooks";

import { errorText, invoke, listen } from "../../lib/native";
import { useNative } from "../../lib/use-native";

interface CloudAccount {
  signedIn: boolean;
  email: string | null;
  origin: string | null;
  apiOrigin: string | null;
}

interface CloudAccountEvent {
  account: CloudAccount;
  outcome: "signed_in" | "denied" | "expired" | "error" | "signed_out";
}

interface LoginStart {
  userCode: string;
  verificationUri: string;
}

interface BrokerStatus {
  state: "disabled" | "connecting" | "online" | "error";
  detail?: string;
}

const OUTCOME_TEXT: Record<CloudAccountEvent["outcome"], string> = {
  signed_in: "Signed in.",
  denied: "The sign-in was refused in the browser.",
  expired: "The sign-in code ran out before it was approved. Try again.",
  error: "The sign-in did not go through. Try again.",
  signed_out: "Signed out.",
};

const BROKER_TEXT: Record<BrokerStatus["state"], string> = {
  disabled: "Off",
  connecting: "Connecting…",
  online: "Online",
  error: "Can't reach the relay",
};

function Account() {
  const [account, setAccount] = useState<CloudAccount | undefined>(undefined);
  const [pending, setPending] = useState<LoginStart | undefined>(undefined);
  const [note, setNote] = useState<string | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const read = useCallback(() => {
    invoke<CloudAccount>("cloud_account_status").then(setAccount, (e) => setError(errorText(e)));
  }, []);
  useEffect(() => {
    read();
    return listen("cloud-account:changed", (payload) => {
      const event = payload as CloudAccountEvent;
      setAccount(event.account);
      setPending(undefined);
      setNote(OUTCOME_TEXT[event.outcome]);
    });
  }, [read]);
  // While a sign-in waits for the browser the status is read again every 3 seconds.
  useEffect(() => {
    if (!pending) return;
    const timer = setInterval(read, 3000);
    return () => clearInterval(timer);
  }, [pending, read]);
  const signIn = () => {
    setBusy(true);
    setNote(undefined);
    invoke<LoginStart>("cloud_login_start")
      .then(
        (start) => {
          setPending(start);
          setError(undefined);
        },
        (e) => setError(errorText(e)),
      )
      .finally(() => setBusy(false));
  };
  const signOut = () => {
    setBusy(true);
    invoke<CloudAccount>("cloud_logout")
      .then(
        (a) => {
          setAccount(a);
          setPending(undefined);
          setError(undefined);
        },
        (e) => setError(errorText(e)),
      )
      .finally(() => setBusy(false));
  };
  if (!account) return error ? <p class="failure">{error}</p> : null;
  return (
    <div class="cloud-account" role="group" aria-label="Orvane Cloud account">
      {account.signedIn ? (
        <p aria-label="Cloud account" data-account-email={account.email ?? ""}>
          Signed in{account.email ? ` as ${account.email}` : ""}
          {account.origin && <span class="dim"> ({account.origin})</span>}
        </p>
      ) : (
        <p aria-label="Cloud account">
          Not signed in
          {account.apiOrigin === null && <span class="dim"> (no cloud is configured)</span>}
        </p>
      )}
      {pending && !account.signedIn && (
        <div class="cloud-code" role="status" aria-label="Sign-in code">
          <p>Approve this code in your browser:</p>
          <p class="code">{pending.userCode}</p>
          <p class="mono">{pending.verificationUri}</p>
        </div>
      )}
      {note && (
        <p class="dim" role="status" aria-label="Sign-in result">
          {note}
        </p>
      )}
      {error && <p class="failure">{error}</p>}
      <div class="row">
        {account.signedIn ? (
          <button type="button" disabled={busy} onClick={signOut} aria-label="Sign out of Orvane Cloud">
            Sign out
          </button>
        ) : (
          <button
            type="button"
            disabled={busy || account.apiOrigin === null}
            onClick={signIn}
            aria-label="Sign in to Orvane Cloud"
          >
            {pending ? "Get a new code" : "Sign in"}
          </button>
        )}
      </div>
    </div>
  );
}

function RemoteAccess() {
  const enabled = useNative<boolean>("get_cloud_broker_enabled", ["cloud-broker:changed"]);
  const status = useNative<BrokerStatus>("cloud_broker_status", ["cloud-broker:changed"]);
  const [error, setError] = useState<string | undefined>(undefined);
  const flip = (on: boolean) =>
    invoke("set_cloud_broker_enabled", { enabled: on }).then(
      () => {
        setError(undefined);
        enabled.reload();
      },
      (e) => setError(errorText(e)),
    );
  const s = status.value;
  return (
    <div class="cloud-relay">
      <label class="row">
        <input
          type="checkbox"
          checked={enabled.value === true}
          onChange={(e) => flip(e.currentTarget.checked)}
          aria-label="Remote access through Orvane Cloud"
        />
        <span>Remote access through Orvane Cloud</span>
      </label>
      {s && (
        <p aria-label="Relay status" data-state={s.state}>
          Relay: {BROKER_TEXT[s.state]}
          {s.detail && <span class="dim"> ({s.detail})</span>}
        </p>
      )}
      {(error ?? enabled.error ?? status.error) && (
        <p class="failure">{error ?? enabled.error ?? status.error}</p>
      )}
    </div>
  );
}

function Feedback({ signedIn }: { signedIn: boolean }) {
  const [kind, setKind] = useState("bug");
  const [message, setMessage] = useState("");
  const [note, setNote] = useState<string | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const send = () => {
    setBusy(true);
    invoke("submit_cloud_feedback", { kind, message })
      .then(
        () => {
          setMessage("");
          setNote("Thanks, it was sent.");
        },
        (e) => setNote(errorText(e)),
      )
      .finally(() => setBusy(false));
  };
  const openIssue = () =>
    invoke("open_feedback_issue", { kind }).then(
      () => setNote(undefined),
      (e) => setNote(errorText(e)),
    );
  return (
    <div class="cloud-feedback" role="group" aria-label="Feedback">
      <label class="row">
        <span>Feedback</span>
        <select value={kind} onChange={(e) => setKind(e.currentTarget.value)} aria-label="Kind of feedback">
          <option value="bug">Bug</option>
          <option value="idea">Idea</option>
          <option value="other">Other</option>
        </select>
      </label>
      {signedIn && (
        <textarea
          aria-label="Feedback text"
          maxLength={4000}
          value={message}
          onInput={(e) => setMessage(e.currentTarget.value)}
        />
      )}
      <div class="row">
        {signedIn && (
          <button type="button" disabled={busy} onClick={send} aria-label="Send feedback">
            Send
          </button>
        )}
        <button type="button" onClick={openIssue} aria-label="Open an issue in the browser">
          Open an issue
        </button>
      </div>
      {note && (
        <p class="dim" role="status">
          {note}
        </p>
      )}
    </div>
  );
}

export function Cloud() {
  const account = useNative<CloudAccount>("cloud_account_status", ["cloud-account:changed"]);
  return (
    <section class="card" aria-label="Orvane Cloud">
      <h2>Orvane Cloud</h2>
      <Account />
      <RemoteAccess />
      <Feedback signedIn={account.value?.signedIn === true} />
    </section>
  );
}
