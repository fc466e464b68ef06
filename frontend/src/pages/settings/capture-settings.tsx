// The Settings page's "Capture settings" section: the naming template of untitled captures
// (presets, variables and a live preview), whether captures are read (switched off with the
// reason when this computer cannot), how long archived captures and their backups are kept,
// the pointer drawn in captures, whether captures may show this program's own windows, and
// the colour theme of code captures.
import { useEffect, useRef, useState } from "preact/hooks";

import { errorText, invoke, listen } from "../../lib/native";
import { usePluginItems } from "../../lib/plugin-items";
import { optionsKey, useNative, useRecordChanges } from "../../lib/use-native";

function Failure({ text }: { text?: string }) {
  return text ? (
    <p class="failure" role="alert">
      {text}
    </p>
  ) : null;
}

interface Naming {
  template: string;
  presets: { appAndWindow: string; dateAndTime: string; whatItsAbout: string };
  describes: boolean;
  variables: { name: string; about: string }[];
}

interface Insight {
  reading: boolean;
  enabled: boolean;
  availability: string;
}

interface Retention {
  archivedDays: number;
  backupDays: number;
}

interface CursorStyle {
  off: boolean;
  texture: string;
  size: number;
  opacity: number;
}

interface Sprite {
  png: string;
}

// The window title the preview names its sample capture after, as the variables describe it.
const SAMPLE_WINDOW = "Captures";
export const MAX_DAYS = 3650;

const PRESETS: { key: keyof Naming["presets"]; label: string }[] = [
  { key: "appAndWindow", label: "App and window" },
  { key: "dateAndTime", label: "Kind, date and time" },
  { key: "whatItsAbout", label: "What it's about" },
];

// Why captures cannot be read, by the engine's availability.
const UNAVAILABLE: Record<string, string> = {
  deviceNotEligible: "This computer cannot read captures.",
  notEnabled: "Reading captures is turned off in the system's settings.",
  modelNotReady: "The engine that reads captures is not ready yet.",
  noFramework: "No engine that reads captures is available on this system.",
  unknown: "Whether captures can be read here is not known.",
};

function NamingTemplate() {
  const naming = useNative<Naming>("get_capture_naming", ["capture-naming:changed"]);
  const [template, setTemplate] = useState<string | undefined>(undefined);
  const [preview, setPreview] = useState<string | null | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const [saved, setSaved] = useState(false);
  const asked = useRef(0);
  const stored = naming.value?.template;
  useEffect(() => {
    if (stored !== undefined) setTemplate(stored);
  }, [stored]);
  // The preview follows every change of the text; only the newest answer is shown.
  useEffect(() => {
    if (template === undefined) return;
    const n = ++asked.current;
    invoke<string | null>("preview_capture_naming", { template, windowTitle: SAMPLE_WINDOW }).then(
      (name) => n === asked.current && setPreview(name),
      (e) => n === asked.current && setError(errorText(e)),
    );
  }, [template]);
  const n = naming.value;
  const edit = (text: string) => {
    setSaved(false);
    setTemplate(text);
  };
  const presets = n
    ? PRESETS.filter((p) => p.key !== "whatItsAbout" || n.describes || n.template === n.presets[p.key])
    : [];
  return (
    <form
      aria-label="Naming of captures"
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        if (template === undefined) return;
        invoke("set_capture_naming", { template }).then(
          () => {
            setError(undefined);
            setSaved(true);
          },
          (err) => setError(errorText(err)),
        );
      }}
    >
      <h3>Names of untitled captures</h3>
      <label class="row">
        <span>Naming template</span>
        <input
          type="text"
          aria-label="Naming template"
          value={template ?? ""}
          onInput={(e) => edit((e.target as HTMLInputElement).value)}
        />
      </label>
      <p class="row">
        <span>Preview</span>
        <output aria-label="Preview">{preview === null ? "no name" : (preview ?? "")}</output>
      </p>
      {n && (
        <div class="row" role="group" aria-label="Presets">
          {presets.map((p) => (
            <button
              key={p.key}
              type="button"
              aria-label={`Preset ${p.label}`}
              aria-pressed={template === n.presets[p.key]}
              onClick={() => edit(n.presets[p.key])}
            >
              {p.label}
            </button>
          ))}
        </div>
      )}
      {n && (
        <ul class="list" aria-label="Variables">
          {n.variables.map((v) => (
            <li key={v.name} class="row">
              <button
                type="button"
                aria-label={`Insert {${v.name}}`}
                onClick={() => edit(`${template ?? ""}{${v.name}}`)}
              >
                {`{${v.name}}`}
              </button>
              <span class="dim">{v.about}</span>
            </li>
          ))}
        </ul>
      )}
      <button type="submit" aria-label="Save the naming template" disabled={template === undefined}>
        Save
      </button>
      {saved && !error ? <p role="status">Saved.</p> : null}
      <Failure text={error ?? naming.error} />
    </form>
  );
}

function ReadCaptures() {
  const insight = useNative<Insight>("get_insight_state", ["capture-naming:changed"]);
  const [error, setError] = useState<string | undefined>(undefined);
  const state = insight.value;
  const why = state && state.availability !== "ready" ? (UNAVAILABLE[state.availability] ?? UNAVAILABLE.unknown) : undefined;
  return (
    <div>
      <label class="row">
        <span>Read captures</span>
        <input
          type="checkbox"
          aria-label="Read captures"
          aria-describedby={why ? "read-captures-why" : undefined}
          checked={state?.reading === true}
          disabled={!state || why !== undefined}
          onChange={(e) =>
            invoke("set_capture_reading", { enabled: e.currentTarget.checked }).then(
              () => {
                setError(undefined);
                insight.reload();
              },
              (err) => {
                setError(errorText(err));
                insight.reload();
              },
            )
          }
        />
      </label>
      {why && (
        <p class="dim" id="read-captures-why">
          {why}
        </p>
      )}
      <Failure text={error ?? insight.error} />
    </div>
  );
}

// The two day counts as typed, read and checked; a field out of range is named in the error.
export function readRetention(archived: string, backups: string): Retention | string {
  const fields: [string, string][] = [
    ["Keep archived captures (days)", archived],
    ["Keep backups (days)", backups],
  ];
  const out: number[] = [];
  for (const [label, text] of fields) {
    const v = Number(text.trim());
    if (text.trim() === "" || !Number.isInteger(v) || v < 0 || v > MAX_DAYS) {
      return `${label}: a whole number from 0 to ${MAX_DAYS}`;
    }
    out.push(v);
  }
  return { archivedDays: out[0], backupDays: out[1] };
}

function KeepCaptures() {
  const [archived, setArchived] = useState("");
  const [backups, setBackups] = useState("");
  const [error, setError] = useState<string | undefined>(undefined);
  const [saved, setSaved] = useState(false);
  useEffect(() => {
    const show = (r: Retention) => {
      setArchived(String(r.archivedDays));
      setBackups(String(r.backupDays));
    };
    invoke<Retention>("get_capture_retention").then(show, (e) => setError(errorText(e)));
    return listen("capture-retention:changed", (p) => {
      if (p && typeof p === "object") show(p as Retention);
    });
  }, []);
  return (
    <form
      aria-label="Keeping captures"
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        setSaved(false);
        const r = readRetention(archived, backups);
        if (typeof r === "string") {
          setError(r);
          return;
        }
        invoke("set_capture_retention", { retention: r }).then(
          () => {
            setError(undefined);
            setSaved(true);
          },
          (err) => setError(errorText(err)),
        );
      }}
    >
      <h3>Keeping captures</h3>
      <label class="row">
        <span>Keep archived captures (days)</span>
        <input
          type="number"
          min={0}
          max={MAX_DAYS}
          step={1}
          aria-label="Keep archived captures (days)"
          value={archived}
          onInput={(e) => setArchived((e.target as HTMLInputElement).value)}
        />
      </label>
      <label class="row">
        <span>Keep backups (days)</span>
        <input
          type="number"
          min={0}
          max={MAX_DAYS}
          step={1}
          aria-label="Keep backups (days)"
          value={backups}
          onInput={(e) => setBackups((e.target as HTMLInputElement).value)}
        />
      </label>
      <p class="dim">
        Archived captures move to the backups after these days, and backups are then deleted. 0
        keeps them for good.
      </p>
      <button type="submit" aria-label="Save how long captures are kept">
        Save
      </button>
      {saved && !error ? <p role="status">Saved.</p> : null}
      <Failure text={error} />
    </form>
  );
}

const POINTER_STYLES: { id: string; label: string }[] = [
  { id: "captured", label: "As captured" },
  { id: "arrowhead", label: "Arrowhead" },
];

function PointerInCaptures() {
  const stored = useNative<CursorStyle>("get_cursor_capture");
  const [error, setError] = useState<string | undefined>(undefined);
  const [icons, setIcons] = useState<Record<string, { icon: Sprite | null } | undefined>>({});
  const cursors = usePluginItems("cursors").items;
  const style = stored.value;
  const styles = [...POINTER_STYLES, ...cursors.map((c) => ({ id: c.key, label: `${c.label} (${c.plugin})` }))];
  if (style && !styles.some((s) => s.id === style.texture)) {
    styles.push({ id: style.texture, label: `${style.texture} (not installed)` });
  }
  const kinds = styles.map((s) => s.id).filter((id) => id !== "captured");
  const kindsKey = kinds.join("\n");
  useEffect(() => {
    if (kinds.length === 0) return;
    invoke<Record<string, { icon: Sprite | null }>>("cursor_icons", { kinds }).then(setIcons, () => setIcons({}));
  }, [kindsKey]);
  const change = useRecordChanges<CursorStyle>(
    style,
    undefined,
    (cursor) => invoke("set_cursor_capture", { cursor }),
    (failure) => {
      setError(failure === undefined ? undefined : errorText(failure));
      stored.reload();
    },
  );
  const number = (text: string) => {
    const v = Number(text);
    return text.trim() !== "" && Number.isFinite(v) ? v : undefined;
  };
  const icon = style ? icons[style.texture]?.icon : undefined;
  return (
    <div role="group" aria-label="Pointer in captures">
      <h3>Pointer in captures</h3>
      <label class="row">
        <span>Leave the pointer out</span>
        <input
          type="checkbox"
          aria-label="Leave the pointer out"
          checked={style?.off === true}
          disabled={!style}
          onChange={(e) => change({ off: e.currentTarget.checked })}
        />
      </label>
      <label class="row">
        <span>Pointer size</span>
        <input
          type="number"
          min={0.5}
          max={4}
          step={0.25}
          aria-label="Pointer size in captures"
          key={`size-${style?.size}`}
          defaultValue={style ? String(style.size) : ""}
          disabled={!style || style.off}
          onChange={(e) => {
            const v = number(e.currentTarget.value);
            if (v === undefined) setError("Pointer size: a number from 0.5 to 4");
            else change({ size: v });
          }}
        />
      </label>
      <label class="row">
        <span>Pointer opacity (%)</span>
        <input
          type="number"
          min={5}
          max={100}
          step={5}
          aria-label="Pointer opacity in captures"
          key={`opacity-${style?.opacity}`}
          defaultValue={style ? String(Math.round(style.opacity * 100)) : ""}
          disabled={!style || style.off}
          onChange={(e) => {
            const v = number(e.currentTarget.value);
            if (v === undefined) setError("Pointer opacity: a number from 5 to 100");
            else change({ opacity: v / 100 });
          }}
        />
      </label>
      <label class="row">
        <span>Pointer style</span>
        <select
          key={optionsKey(styles.map((s) => s.id))}
          aria-label="Pointer style in captures"
          value={style?.texture ?? "captured"}
          disabled={!style || style.off}
          onChange={(e) => change({ texture: e.currentTarget.value })}
        >
          {styles.map((s) => (
            <option key={s.id} value={s.id}>
              {s.label}
            </option>
          ))}
        </select>
        {icon ? <img class="pointer-icon" src={icon.png} alt="" width={24} height={24} /> : null}
      </label>
      <Failure text={error ?? stored.error} />
    </div>
  );
}

function ShowOwnWindows() {
  const on = useNative<boolean>("get_capturable_windows");
  const [error, setError] = useState<string | undefined>(undefined);
  return (
    <div>
      <label class="row">
        <span>Let captures show Orvane's windows</span>
        <input
          type="checkbox"
          aria-label="Let captures show Orvane's windows"
          checked={on.value === true}
          disabled={on.value === undefined}
          onChange={(e) =>
            invoke("set_capturable_windows", { on: e.currentTarget.checked }).then(
              () => {
                setError(undefined);
                on.reload();
              },
              (err) => {
                setError(errorText(err));
                on.reload();
              },
            )
          }
        />
      </label>
      <Failure text={error ?? on.error} />
    </div>
  );
}

// The code themes of the program itself; the empty text is the default.
const CODE_THEMES: { id: string; label: string }[] = [
  { id: "", label: "Default" },
  { id: "dark", label: "Dark" },
  { id: "light", label: "Light" },
];

function CodeTheme() {
  const theme = useNative<string>("get_code_theme");
  const [error, setError] = useState<string | undefined>(undefined);
  const provided = usePluginItems("codeThemes").items;
  const themes = [...CODE_THEMES, ...provided.map((t) => ({ id: t.key, label: `${t.label} (${t.plugin})` }))];
  if (theme.value !== undefined && !themes.some((t) => t.id === theme.value)) {
    themes.push({ id: theme.value, label: `${theme.value} (not installed)` });
  }
  return (
    <div>
      <label class="row">
        <span>Code theme</span>
        <select
          key={optionsKey(themes.map((t) => t.id))}
          aria-label="Code theme"
          value={theme.value ?? ""}
          disabled={theme.value === undefined}
          onChange={(e) =>
            invoke("set_code_theme", { theme: e.currentTarget.value }).then(
              () => {
                setError(undefined);
                theme.reload();
              },
              (err) => {
                setError(errorText(err));
                theme.reload();
              },
            )
          }
        >
          {themes.map((t) => (
            <option key={t.id} value={t.id}>
              {t.label}
            </option>
          ))}
        </select>
      </label>
      <Failure text={error ?? theme.error} />
    </div>
  );
}

export function CaptureSettings() {
  return (
    <section class="card" aria-label="Capture settings">
      <h2>Capture settings</h2>
      <NamingTemplate />
      <ReadCaptures />
      <KeepCaptures />
      <PointerInCaptures />
      <ShowOwnWindows />
      <CodeTheme />
    </section>
  );
}
