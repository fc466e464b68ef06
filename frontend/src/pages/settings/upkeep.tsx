// The Settings page's upkeep card: updates (a quiet check when the page opens, a check on
// request, and the install of an offered version). An offered version also shows in a
// banner at the top of the page.
import { useEffect, useState } from "preact/hooks";

import { errorText, invoke } from "../../lib/native";

interface UpdateOffer {
  version: string;
  currentVersion: string;
  notes: string | null;
  date: string | null;
}

// What the page knows of updates, shared by the banner and the card.
interface UpdateState {
  offer: UpdateOffer | null;
  note?: string;
  error?: string;
  busy: boolean;
}

let known: UpdateState = { offer: null, busy: false };
const followers = new Set<() => void>();
let checkedOnOpening = false;

function tell(change: Partial<UpdateState>) {
  known = { ...known, ...change };
  followers.forEach((f) => f());
}

// Checks once, quietly, when the page opens: an offer is shown, and nothing else (no
// "up to date", no failure). The user's own check says how it went.
function checkOnOpening() {
  if (checkedOnOpening) return;
  checkedOnOpening = true;
  invoke<UpdateOffer | null>("check_for_update").then(
    (o) => {
      if (o) tell({ offer: o });
    },
    () => {},
  );
}

function check() {
  tell({ busy: true });
  invoke<UpdateOffer | null>("check_for_update").then(
    (o) => tell({ busy: false, offer: o ?? null, error: undefined, note: o ? undefined : "Orvane is up to date." }),
    (e) => tell({ busy: false, error: errorText(e) }),
  );
}

function install() {
  tell({ busy: true, note: undefined, error: undefined });
  invoke("install_update").then(
    // A successful install ends the program; an answer means it did not happen.
    () => tell({ busy: false, error: "The update was not installed." }),
    (e) => tell({ busy: false, error: errorText(e) }),
  );
}

// What is known of updates, followed; the first user starts the check on opening.
function useUpdates(): UpdateState {
  const [, redraw] = useState(0);
  useEffect(() => {
    const follow = () => redraw((n) => n + 1);
    followers.add(follow);
    checkOnOpening();
    return () => {
      followers.delete(follow);
    };
  }, []);
  return known;
}

function Failure({ text }: { text?: string }) {
  return text ? <p class="failure">{text}</p> : null;
}

// The banner at the top of the page while a newer version is offered.
export function UpdateBanner() {
  const { offer, busy, error } = useUpdates();
  if (!offer) return null;
  return (
    <section class="update-banner" role="region" aria-label="Update available">
      <p>Orvane {offer.version} is available.</p>
      <button
        type="button"
        aria-label={`Restart and update to ${offer.version}`}
        disabled={busy}
        onClick={install}
      >
        Restart and update
      </button>
      <Failure text={error} />
    </section>
  );
}

function Updates() {
  const { offer, note, error, busy } = useUpdates();
  return (
    <div role="group" aria-label="Updates">
      <h3>Updates</h3>
      {offer ? (
        <p role="status">
          Version {offer.version} is available (this is {offer.currentVersion})
          {offer.date ? `, published ${offer.date}` : ""}.
        </p>
      ) : null}
      {offer?.notes ? <p class="dim">{offer.notes}</p> : null}
      <button type="button" aria-label="Check for updates" disabled={busy} onClick={check}>
        Check for updates
      </button>
      {offer ? (
        <button type="button" aria-label="Restart and update" disabled={busy} onClick={install}>
          Restart and update
        </button>
      ) : null}
      {note ? <p class="dim">{note}</p> : null}
      <Failure text={error} />
    </div>
  );
}

interface RelocateStatus {
  supported: boolean;
  installed: boolean;
  needsMove: boolean;
  reason: string;
  target: string;
}

// Moving the program to where programs belong is offered only when it asks to be moved.
function Relocate() {
  const [status, setStatus] = useState<RelocateStatus | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  useEffect(() => {
    invoke<RelocateStatus>("relocate_status").then(setStatus, () => undefined);
  }, []);
  if (!status?.needsMove) return null;
  return (
    <div role="group" aria-label="Installation">
      <button
        type="button"
        aria-label="Move Orvane to Applications"
        onClick={() =>
          invoke("relocate_to_applications").then(
            () => setError(undefined),
            (e) => setError(errorText(e)),
          )
        }
      >
        Move Orvane to Applications
      </button>
      <Failure text={error} />
    </div>
  );
}

export function Upkeep() {
  return (
    <section class="card" aria-label="Upkeep">
      <h2>Upkeep</h2>
      <Updates />
      <Relocate />
    </section>
  );
}
