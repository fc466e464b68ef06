// The user's settings of the installed plugins: which plugins are in use (the stored list of
// disabled plugin ids) and the value of every parameter an item declares (the stored values,
// one object of parameter values per item reference). Both are kept by the program as whole
// JSON texts; the pages read them, change them and write them back whole.
import { useEffect, useRef, useState } from "preact/hooks";

import { CallLane } from "./framing";
import { errorText, invoke } from "./native";
import { type InstalledPlugin, manifestOf, pluginIdOf } from "./plugin-items";

export { pluginIdOf };

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);

// ---- what the manifests declare ----

export interface ChoiceOption {
  value: string;
  label: string;
}

// A parameter declaration as the panel draws it.
export interface PluginParam {
  key: string;
  label: string;
  kind: "length" | "fraction" | "color" | "gradient" | "text" | "toggle" | "choice" | "picture" | "seed";
  min: number;
  max: number;
  step: number;
  options: ChoiceOption[];
  value: unknown;
}

export type ItemKind = "frames" | "grounds" | "cursors" | "surfaces";

// One provided item and its parameters. `ref` is the reference the program knows it by: the
// manifest's id for a cursor, the plugin's folder for the other kinds.
export interface SettableItem {
  kind: ItemKind;
  ref: string;
  id: string;
  label: string;
  animated: boolean;
  params: PluginParam[];
}

const KINDS = ["length", "fraction", "color", "gradient", "text", "toggle", "choice", "picture", "seed"];

const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const nonBlank = (v: unknown): string | undefined => (typeof v === "string" && v.trim() !== "" ? v.trim() : undefined);

function readParam(v: unknown): PluginParam | undefined {
  if (!isObject(v)) return undefined;
  const key = nonBlank(v.key);
  const kind = typeof v.kind === "string" && KINDS.includes(v.kind) ? (v.kind as PluginParam["kind"]) : undefined;
  if (key === undefined || kind === undefined) return undefined;
  const options: ChoiceOption[] = Array.isArray(v.options)
    ? v.options.flatMap((o) =>
        isObject(o) && typeof o.value === "string" && o.value !== ""
          ? [{ value: o.value, label: nonBlank(o.label) ?? o.value }]
          : [],
      )
    : [];
  const min = num(v.min, 0);
  const max = num(v.max, kind === "fraction" ? 1 : min);
  const step = num(v.step, kind === "fraction" ? 0.01 : 1);
  return { key, label: nonBlank(v.label) ?? key, kind, min, max, step: step > 0 ? step : 1, options, value: v.value };
}

// The declarations of a manifest item's "params" that a panel can draw, in order.
export function readParams(list: unknown): PluginParam[] {
  return Array.isArray(list) ? list.flatMap((d) => readParam(d) ?? []) : [];
}

// The items a plugin provides with their parameters, in the manifest's order.
export function settableItems(p: InstalledPlugin): SettableItem[] {
  const manifest = manifestOf(p);
  if (!manifest || !isObject(manifest.provides)) return [];
  const out: SettableItem[] = [];
  for (const kind of ["frames", "grounds", "cursors", "surfaces"] as const) {
    const list = manifest.provides[kind];
    if (!Array.isArray(list)) continue;
    const owner = kind === "cursors" ? pluginIdOf(p) : p.id;
    for (const item of list) {
      if (!isObject(item)) continue;
      const id = nonBlank(item.id);
      if (id === undefined) continue;
      out.push({
        kind,
        ref: `${owner}/${id}`,
        id,
        label: nonBlank(item.label) ?? id,
        animated: item.animated === true,
        params: readParams(item.params),
      });
    }
  }
  return out;
}

// The value a parameter has: the stored one, else its declared default.
export function paramValue(param: PluginParam, stored: Json | undefined): unknown {
  if (stored && param.key in stored) return stored[param.key];
  if (param.kind === "choice" && param.value === undefined) return param.options[0]?.value ?? "";
  return param.value;
}

// ---- the stored texts ----

function parseValues(text: unknown): Record<string, Json> {
  if (typeof text !== "string" || text === "") return {};
  try {
    const v = JSON.parse(text) as unknown;
    if (!isObject(v)) return {};
    const out: Record<string, Json> = {};
    for (const [k, o] of Object.entries(v)) if (isObject(o)) out[k] = o;
    return out;
  } catch {
    return {};
  }
}

function parseDisabled(text: unknown): string[] {
  if (typeof text !== "string" || text === "") return [];
  try {
    const v = JSON.parse(text) as unknown;
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

export interface PluginSettings {
  loaded: boolean;
  disabled: string[];
  values: Record<string, Json>;
  error?: string;
  setUsed: (pluginId: string, used: boolean) => void;
  setValue: (ref: string, key: string, value: unknown) => void;
}

// The stored settings, read once; each change is shown at once and written back whole (the
// latest text wins when changes come faster than the program stores them).
export function usePluginSettings(): PluginSettings {
  const [disabled, setDisabled] = useState<string[]>([]);
  const [values, setValues] = useState<Record<string, Json>>({});
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const current = useRef({ disabled, values });
  current.current = { disabled, values };
  const lanes = useRef<{ values: CallLane<unknown>; disabled: CallLane<unknown> } | null>(null);
  if (lanes.current === null) {
    const fail = (e: unknown) => setError(errorText(e));
    const ok = () => setError(undefined);
    lanes.current = { values: new CallLane(ok, fail), disabled: new CallLane(ok, fail) };
  }
  useEffect(() => {
    Promise.all([invoke<string>("plugins_disabled"), invoke<string>("plugins_values")]).then(
      ([d, v]) => {
        setDisabled(parseDisabled(d));
        setValues(parseValues(v));
        setLoaded(true);
      },
      (e) => {
        setError(errorText(e));
        setLoaded(true);
      },
    );
    return () => {
      lanes.current?.values.close();
      lanes.current?.disabled.close();
    };
  }, []);
  const setUsed = (pluginId: string, used: boolean) => {
    const rest = current.current.disabled.filter((id) => id !== pluginId);
    const next = used ? rest : [...rest, pluginId].sort();
    setDisabled(next);
    const ids = JSON.stringify(next);
    lanes.current?.disabled.ask(() => invoke("plugins_set_disabled", { ids }));
  };
  const setValue = (ref: string, key: string, value: unknown) => {
    const next = { ...current.current.values, [ref]: { ...(current.current.values[ref] ?? {}), [key]: value } };
    current.current = { ...current.current, values: next };
    setValues(next);
    const text = JSON.stringify(next);
    lanes.current?.values.ask(() => invoke("plugins_set_values", { values: text }));
  };
  return { loaded, disabled, values, error, setUsed, setValue };
}

// ---- the controls ----

const HEX = /^#[0-9a-fA-F]{6}$/;
const SHORT_HEX = /^#([0-9a-fA-F])([0-9a-fA-F])([0-9a-fA-F])$/;

// A colour text as a colour input takes it (#rrggbb), or undefined when it is no such text.
function hexOf(v: unknown): string | undefined {
  if (typeof v !== "string") return undefined;
  if (HEX.test(v)) return v.toLowerCase();
  const m = SHORT_HEX.exec(v);
  return m ? `#${m[1]}${m[1]}${m[2]}${m[2]}${m[3]}${m[3]}`.toLowerCase() : undefined;
}

// A field the user types a value into, handed on once it is typed (Enter or leaving the
// field). Until then the text is the user's: the page drawing the field again (with the value
// it had) leaves what is typed in place, and a value it is given meanwhile shows once the
// field is left.
function TypedField(props: {
  type: "text" | "number";
  label: string;
  value: string;
  onDone: (typed: string) => void;
  class?: string;
  size?: number;
  step?: number;
}) {
  const [typed, setTyped] = useState<string | undefined>(undefined);
  return (
    <input
      type={props.type}
      class={props.class}
      size={props.size}
      step={props.step}
      aria-label={props.label}
      value={typed ?? props.value}
      onInput={(e) => setTyped((e.target as HTMLInputElement).value)}
      onChange={(e) => {
        setTyped(undefined);
        props.onDone((e.target as HTMLInputElement).value);
      }}
      onBlur={() => setTyped(undefined)}
    />
  );
}

// A colour: a swatch to pick it from (while it is a #rrggbb colour) and its CSS text, which
// takes any CSS colour once typed (Enter or leaving the field).
export function ColorInput(props: { label: string; value: unknown; onChange: (v: string) => void }) {
  const hex = hexOf(props.value);
  const text = typeof props.value === "string" ? props.value : "";
  return (
    <span class="row">
      {hex !== undefined && (
        <input type="color" aria-label={props.label} value={hex} onInput={(e) => props.onChange((e.target as HTMLInputElement).value)} />
      )}
      <TypedField
        type="text"
        class="colour-text"
        size={9}
        label={hex !== undefined ? `${props.label} code` : props.label}
        value={text}
        onDone={(typed) => {
          const code = typed.trim();
          if (code !== "" && code !== text) props.onChange(code);
        }}
      />
    </span>
  );
}

// A stored picture a picture parameter can take.
export interface PictureChoice {
  path: string;
  label: string;
  version: string;
}

// The picture value a parameter holds: {path, version}, or undefined.
function pictureOf(v: unknown): { path: string; version: string } | undefined {
  return isObject(v) && typeof v.path === "string" && typeof v.version === "string" ? { path: v.path, version: v.version } : undefined;
}

// One control for one declared parameter, named by the parameter's label. A picture is one of
// the stored framing pictures (`pictures`), or none.
export function ParamControl(props: {
  param: PluginParam;
  value: unknown;
  onChange: (v: unknown) => void;
  pictures?: readonly PictureChoice[];
}) {
  const { param, value, onChange } = props;
  const label = param.label;
  switch (param.kind) {
    case "length":
    case "fraction": {
      const min = param.kind === "fraction" ? 0 : param.min;
      const max = param.kind === "fraction" ? 1 : param.max;
      const v = Math.max(min, Math.min(max, num(value, min)));
      return (
        <label class="row">
          <span>{label}</span>
          <input type="range" aria-label={label} min={min} max={max} step={param.step} value={v} onInput={(e) => onChange(Number((e.target as HTMLInputElement).value))} />
          <span class="dim">{param.kind === "fraction" ? Math.round(v * 100) + "%" : v}</span>
        </label>
      );
    }
    case "color":
      return (
        <label class="row">
          <span>{label}</span>
          <ColorInput label={label} value={value} onChange={onChange} />
        </label>
      );
    case "gradient": {
      const g = isObject(value) ? value : {};
      return (
        <span class="row" role="group" aria-label={label}>
          <span>{label}</span>
          <ColorInput label={`${label} start`} value={g.from} onChange={(from) => onChange({ ...g, from })} />
          <ColorInput label={`${label} end`} value={g.to} onChange={(to) => onChange({ ...g, to })} />
        </span>
      );
    }
    case "text":
      return (
        <label class="row">
          <span>{label}</span>
          <TypedField type="text" label={label} value={typeof value === "string" ? value : ""} onDone={onChange} />
        </label>
      );
    case "toggle":
      return (
        <label class="row">
          <input type="checkbox" aria-label={label} checked={value === true} onChange={(e) => onChange((e.target as HTMLInputElement).checked)} />
          <span>{label}</span>
        </label>
      );
    case "choice":
      return (
        <label class="row">
          <span>{label}</span>
          <select aria-label={label} value={typeof value === "string" ? value : ""} onChange={(e) => onChange((e.target as HTMLSelectElement).value)}>
            {param.options.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </label>
      );
    case "picture": {
      const chosen = pictureOf(value);
      const pictures = props.pictures ?? [];
      return (
        <label class="row">
          <span>{label}</span>
          <select
            aria-label={label}
            value={chosen?.path ?? ""}
            onChange={(e) => {
              const path = (e.target as HTMLSelectElement).value;
              const picture = pictures.find((p) => p.path === path);
              onChange(picture ? { path: picture.path, version: picture.version } : null);
            }}
          >
            <option value="">No picture</option>
            {chosen && !pictures.some((p) => p.path === chosen.path) && <option value={chosen.path}>{chosen.path}</option>}
            {pictures.map((p) => (
              <option key={p.path} value={p.path}>
                {p.label}
              </option>
            ))}
          </select>
        </label>
      );
    }
    case "seed":
      return (
        <label class="row">
          <span>{label}</span>
          <TypedField type="number" label={label} step={1} value={String(num(value, 0))} onDone={(typed) => onChange(Math.trunc(Number(typed) || 0))} />
        </label>
      );
    default:
      return null;
  }
}
