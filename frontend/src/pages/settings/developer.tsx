// The Settings page's "Developer" card: developer mode, the experiments, the program's
// folders shown in the file manager and the factory reset behind a confirmation; with
// developer mode on, also the log levels (this program's and its connected devices') and a
// restart.
import { useEffect, useState } from "preact/hooks";

import { errorText, invoke } from "../../lib/native";
import { useNative } from "../../lib/use-native";

function Failure({ text }: { text?: string }) {
  return text ? <p class="failure">{text}</p> : null;
}

// The experiments the pages offer, by their stored names.
const EXPERIMENTS: readonly { name: string; label: string }[] = [
  { name: "screen-recording", label: "Screen recording" },
  { name: "virtual-camera", label: "Virtual camera" },
  { name: "virtual-microphone", label: "Virtual microphone" },
];

function Experiments() {
  const enabled = useNative<string[]>("get_experiments", ["experiments:changed"]);
  const [error, setError] = useState<string | undefined>(undefined);
  const on = enabled.value ?? [];
  return (
    <div role="group" aria-label="Experiments">
      <h3>Experiments</h3>
      {EXPERIMENTS.map((x) => (
        <label class="row" key={x.name}>
          <input
            type="checkbox"
            aria-label={`${x.label} experiment`}
            checked={on.includes(x.name)}
            disabled={enabled.value === undefined}
            onChange={(e) =>
              invoke("set_experiment_enabled", { feature: x.name, enabled: e.currentTarget.checked }).then(
                () => {
                  setError(undefined);
                  enabled.reload();
                },
                (err) => {
                  setError(errorText(err));
                  enabled.reload();
                },
              )
            }
          />
          <span>{x.label}</span>
        </label>
      ))}
      <Failure text={error ?? enabled.error} />
    </div>
  );
}

// One choice of a setting read with `get` and written with `set`.
function Level(props: {
  label: string;
  get: string;
  set: string;
  options: readonly string[];
  event: string;
}) {
  const current = useNative<string>(props.get, [props.event]);
  const [error, setError] = useState<string | undefined>(undefined);
  return (
    <label class="row">
      <span>{props.label}</span>
      <select
        aria-label={props.label}
        value={current.value ?? ""}
        onChange={(e) =>
          invoke(props.set, { level: e.currentTarget.value }).then(
            () => {
              setError(undefined);
              current.reload();
            },
            (err) => {
              setError(errorText(err));
              current.reload();
            },
          )
        }
      >
        {props.options.map((o) => (
          <option key={o} value={o}>
            {o}
          </option>
        ))}
      </select>
      <Failure text={error ?? current.error} />
    </label>
  );
}

function Restart() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  return (
    <div class="row">
      <button
        type="button"
        aria-label="Restart Orvane"
        disabled={busy}
        onClick={() => {
          setBusy(true);
          invoke("restart_app").then(
            () => {},
            (e) => {
              setError(errorText(e));
              setBusy(false);
            },
          );
        }}
      >
        Restart Orvane
      </button>
      <Failure text={error} />
    </div>
  );
}

const FOLDERS: readonly { which: string; label: string }[] = [
  { which: "logs", label: "Show the log folder" },
  { which: "captures", label: "Show the captures folder" },
  { which: "data", label: "Show the data folder" },
];

function Folders() {
  const [error, setError] = useState<string | undefined>(undefined);
  return (
    <div role="group" aria-label="Folders">
      <h3>Folders</h3>
      {FOLDERS.map((f) => (
        <button
          key={f.which}
          type="button"
          aria-label={f.label}
          onClick={() =>
            invoke("reveal_app_dir", { which: f.which }).then(
              () => setError(undefined),
              (e) => setError(errorText(e)),
            )
          }
        >
          {f.label}
        </button>
      ))}
      <Failure text={error} />
    </div>
  );
}

// What a reset leaves outside the program's data, for the user to remove by hand: the
// "orvane" servers added to agent applications.
function useLeftovers(asking: boolean, onError: (text: string) => void) {
  const [left, setLeft] = useState<{ what: string; where: string }[]>([]);
  useEffect(() => {
    if (!asking) return;
    invoke<{ label: string; installed: boolean; configPath: string }[]>("get_mcp_targets").then(
      (targets) =>
        setLeft(
          targets
            .filter((t) => t.installed)
            .map((t) => ({ what: `${t.label} MCP server`, where: t.configPath })),
        ),
      (e) => {
        setLeft([]);
        onError(errorText(e));
      },
    );
  }, [asking]);
  return left;
}

function FactoryReset() {
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const leftovers = useLeftovers(asking, setError);
  const reset = () => {
    setBusy(true);
    invoke("factory_reset").then(
      () => {},
      (e) => {
        setError(errorText(e));
        setBusy(false);
        setAsking(false);
      },
    );
  };
  return (
    <div role="group" aria-label="Factory reset">
      <h3>Factory reset</h3>
      {!asking ? (
        <button type="button" aria-label="Factory reset" onClick={() => setAsking(true)}>
          Factory reset…
        </button>
      ) : (
        <div role="alertdialog" aria-label="Erase everything and start again?">
          <p>
            This erases every setting, paired device, capture and plugin of Orvane on this computer
            and starts it again as new. The logs are kept.
          </p>
          {leftovers.length > 0 && (
            <>
              <p>These stay on this computer; remove them by hand if you want them gone:</p>
              <ul aria-label="Left after a reset">
                {leftovers.map((l) => (
                  <li key={l.what}>
                    {l.what} <span class="mono dim">{l.where}</span>
                  </li>
                ))}
              </ul>
            </>
          )}
          <button type="button" aria-label="Erase everything and restart" disabled={busy} onClick={reset}>
            Erase everything and restart
          </button>
          <button type="button" aria-label="Keep everything" disabled={busy} onClick={() => setAsking(false)}>
            Keep everything
          </button>
        </div>
      )}
      <Failure text={error} />
    </div>
  );
}

export function Developer() {
  const mode = useNative<boolean>("get_developer_mode", ["developer-mode:changed"]);
  const [error, setError] = useState<string | undefined>(undefined);
  const on = mode.value === true;
  return (
    <section class="card" aria-label="Developer">
      <h2>Developer</h2>
      <label class="row">
        <span>Developer mode</span>
        <input
          type="checkbox"
          aria-label="Developer mode"
          checked={on}
          onChange={(e) =>
            invoke("set_developer_mode", { on: e.currentTarget.checked }).then(
              () => {
                setError(undefined);
                mode.reload();
              },
              (err) => {
                setError(errorText(err));
                mode.reload();
              },
            )
          }
        />
        <Failure text={error ?? mode.error} />
      </label>
      {on && (
        <div role="group" aria-label="Developer tools">
          <Level
            label="Log level"
            get="get_log_level"
            set="set_log_level"
            options={["info", "debug", "trace"]}
            event="log-level:changed"
          />
          <Level
            label="Logs from connected devices"
            get="get_client_log_level"
            set="set_client_log_level"
            options={["off", "info", "debug"]}
            event="client-log-level:changed"
          />
          <Restart />
        </div>
      )}
      <Experiments />
      <Folders />
      <FactoryReset />
    </section>
  );
}
