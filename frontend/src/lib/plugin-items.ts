// What the plugins in this computer's plugins folder are and provide, as the pages list it:
// the folder's listing (`plugins_list`: each folder's id with its manifest text or why it did
// not read), read again when the program tells that the folder changed and its stamp
// (`plugins_stamp`) moved, and the items the manifests declare under "provides" turned into
// the references the program takes.
import { useCallback, useEffect, useState } from "preact/hooks";

import { errorText, invoke, listen } from "./native";

export interface InstalledPlugin {
  id: string;
  manifest: string | null;
  error: string | null;
}

// An item a plugin provides: its reference for the program, the name shown for it, and the
// plugin's name.
export interface PluginItem {
  key: string;
  label: string;
  plugin: string;
}

// The kinds of provided items the pages offer. Cursors and code themes are loaded under the
// manifest's "id" and follow the same reference rules.
export type PluginItemKind = "surfaces" | "cursors" | "codeThemes";

// What the program tells the pages when something in the plugins folder changed.
const FOLDER_CHANGED = "plugins:changed";

// The plugin's manifest when it reads as a JSON object.
export function manifestOf(p: InstalledPlugin): Record<string, unknown> | undefined {
  if (p.manifest === null) return undefined;
  try {
    const m = JSON.parse(p.manifest) as unknown;
    return m !== null && typeof m === "object" && !Array.isArray(m)
      ? (m as Record<string, unknown>)
      : undefined;
  } catch {
    return undefined;
  }
}

function text(v: unknown): string | undefined {
  return typeof v === "string" && v.trim() !== "" ? v : undefined;
}

// The manifest's "name" when it reads as JSON with a text name; else the folder's id.
export function pluginName(p: InstalledPlugin): string {
  return text(manifestOf(p)?.name) ?? p.id;
}

// The plugin's id as the program keys its settings: the manifest's id, else the folder's.
export function pluginIdOf(p: InstalledPlugin): string {
  return text(manifestOf(p)?.id)?.trim() ?? p.id;
}

// One part of a plugin item reference as the program accepts it: lower-case letters, digits
// and dashes, not starting with a dash, at most 64 long.
const ITEM_PART = /^[a-z0-9][a-z0-9-]{0,63}$/;

// The items of one kind that the plugins declare, in the folder's order and then the
// manifest's. A live surface is found by the plugin's folder, so its reference starts with
// the folder's id; a cursor is loaded under the manifest's "id", and only references the
// pointer styles accept are offered. Cursors of disabled plugins are not loaded, so they are
// left out.
export function providedItems(
  plugins: readonly InstalledPlugin[],
  kind: PluginItemKind,
  disabled: readonly string[] = [],
): PluginItem[] {
  const out: PluginItem[] = [];
  for (const p of plugins) {
    const manifest = manifestOf(p);
    const provides = manifest?.provides;
    if (!provides || typeof provides !== "object") continue;
    const list = (provides as Record<string, unknown>)[kind];
    if (!Array.isArray(list)) continue;
    const owner = kind === "surfaces" ? p.id : text(manifest?.id);
    if (owner === undefined) continue;
    if (kind !== "surfaces" && (!ITEM_PART.test(owner) || disabled.includes(owner))) continue;
    for (const item of list) {
      if (!item || typeof item !== "object") continue;
      const id = text((item as Record<string, unknown>).id);
      if (id === undefined || (kind !== "surfaces" && !ITEM_PART.test(id))) continue;
      const key = `${owner}/${id}`;
      if (out.some((o) => o.key === key)) continue;
      out.push({
        key,
        label: text((item as Record<string, unknown>).label) ?? id,
        plugin: pluginName(p),
      });
    }
  }
  return out;
}

// The plugins folder's listing as this page last read it, shared by everything on the page
// that shows it: one look at the folder's stamp when the first of them shows and each time
// the program tells that the folder changed, and a new listing when the stamp moved. Nothing
// is asked while the folder stays as it is.
interface Listing {
  plugins?: InstalledPlugin[];
  error?: string;
}
const shown = new Set<(l: Listing) => void>();
let listing: Listing = {};
let stamp: string | undefined;
let stopLooking: (() => void) | undefined;

function publish(next: Listing) {
  listing = next;
  shown.forEach((cb) => cb(listing));
}

function list() {
  invoke<InstalledPlugin[]>("plugins_list").then(
    (v) => publish({ plugins: Array.isArray(v) ? v : [] }),
    (e) => publish({ ...listing, error: errorText(e) }),
  );
}

// Lists again when the folder's stamp moved since the last look.
function look() {
  invoke<string>("plugins_stamp").then(
    (s) => {
      if (s !== stamp) {
        stamp = s;
        list();
      }
    },
    () => {},
  );
}

// The plugins folder's listing, read at once and again when its stamp moves; `relist`
// reads it again at once.
export function useInstalledPlugins() {
  const [current, setCurrent] = useState<Listing>(listing);
  useEffect(() => {
    shown.add(setCurrent);
    setCurrent(listing);
    if (stopLooking === undefined) {
      stopLooking = listen(FOLDER_CHANGED, look);
      look();
    }
    return () => {
      shown.delete(setCurrent);
      if (shown.size === 0 && stopLooking !== undefined) {
        stopLooking();
        stopLooking = undefined;
        stamp = undefined;
      }
    };
  }, []);
  const relist = useCallback(() => {
    stamp = undefined;
    look();
  }, []);
  return { plugins: current.plugins, error: current.error, relist };
}

// The ids of the disabled plugins, from the stored text (a JSON list of ids).
function disabledIds(stored: unknown): string[] {
  if (typeof stored !== "string" || stored === "") return [];
  try {
    const v = JSON.parse(stored) as unknown;
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

// The items of one kind that the installed plugins provide, following the plugins folder;
// `loaded` once the folder was listed.
export function usePluginItems(kind: PluginItemKind): {
  items: PluginItem[];
  loaded: boolean;
} {
  const { plugins } = useInstalledPlugins();
  const [disabled, setDisabled] = useState<string[]>([]);
  useEffect(() => {
    if (kind === "surfaces" || plugins === undefined) return;
    invoke<string>("plugins_disabled").then(
      (s) => setDisabled(disabledIds(s)),
      () => setDisabled([]),
    );
  }, [kind, plugins]);
  return { items: providedItems(plugins ?? [], kind, disabled), loaded: plugins !== undefined };
}
