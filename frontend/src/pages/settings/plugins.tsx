// The Settings page's "Plugins" group: the plugins installed in this computer's plugins
// folder, each with its name (from its manifest) or why its manifest did not read, the look
// of each frame and ground it provides (painted by the program around its sample picture), a
// button that shows its folder in the file manager and one that moves it to the trash (where
// it can be restored); and the plugins folder itself, which a button opens. The list
// follows the folder: the page polls the folder's stamp and lists again when it changes.
// Each plugin can be switched off ("Use <name>"), and each item it provides has a control
// per parameter it declares; a change shows in the item's preview at once and is stored for
// the program (the live pointer follows it too); a picture parameter takes one of the
// framing pictures. Frames, grounds and effects are previewed with the sample picture,
// cursors by their icons; under each, what its layer noted and how it failed. Below them,
// the plugins of the paired computers, to install here.
import { useEffect, useState } from "preact/hooks";

import { type LayerNote, type Provided, NotesList, PluginPreview, providedSpec, readNotes, useFramingPictures } from "../../lib/framing";
import { errorText, invoke } from "../../lib/native";
import { type InstalledPlugin, pluginName, useInstalledPlugins } from "../../lib/plugin-items";
import {
  ParamControl,
  type PictureChoice,
  type PluginSettings,
  type SettableItem,
  paramValue,
  pluginIdOf,
  settableItems,
  usePluginSettings,
} from "../../lib/plugin-settings";
import { PeerPlugins } from "./peer-plugins";

interface CursorIcon {
  icon: { png: string } | null;
  sprite: { png: string } | null;
}

const KIND_NAMES: Record<SettableItem["kind"], string> = {
  frames: "Frame",
  grounds: "Ground",
  cursors: "Cursor",
  surfaces: "Surface",
};

function Item(props: {
  item: SettableItem;
  name: string;
  settings: PluginSettings;
  icons: Record<string, CursorIcon | null>;
  cursorNotes: Record<string, LayerNote[]>;
  pictures: readonly PictureChoice[];
}) {
  const { item, name, settings } = props;
  const stored = settings.values[item.ref];
  const values: Record<string, unknown> = {};
  for (const p of item.params) {
    const v = paramValue(p, stored);
    if (v !== undefined) values[p.key] = v;
  }
  const title = `${KIND_NAMES[item.kind]} ${item.label} of ${name}`;
  const icon = item.kind === "cursors" ? props.icons[item.ref] : undefined;
  const png = icon?.icon?.png ?? icon?.sprite?.png;
  return (
    <div class="plugin-item" role="group" aria-label={`Settings of ${title}`}>
      {item.kind !== "cursors" && (
        <PluginPreview
          spec={providedSpec({ ...item, plugin: name } as Provided, values)}
          lane={"plugin-card:" + item.ref}
          label={title}
          width={160}
          height={100}
          animated={item.animated}
          notes
        />
      )}
      {item.kind === "cursors" && png && <img class="cursor-icon" src={png} alt={title} width={32} height={32} />}
      {item.kind === "cursors" && <NotesList notes={props.cursorNotes[item.ref] ?? []} label={title} />}
      {item.kind !== "frames" && item.kind !== "grounds" && <span>{item.label}</span>}
      {item.params.map((p) => (
        <ParamControl
          key={p.key}
          param={p}
          value={values[p.key]}
          pictures={props.pictures}
          onChange={(v) => settings.setValue(item.ref, p.key, v)}
        />
      ))}
    </div>
  );
}

function Plugin(props: {
  plugin: InstalledPlugin;
  settings: PluginSettings;
  icons: Record<string, CursorIcon | null>;
  cursorNotes: Record<string, LayerNote[]>;
  pictures: readonly PictureChoice[];
  // How many captures use the plugin (their code theme or framing); unknown until counted.
  captures: number | undefined;
  onChanged: () => void;
  onError: (text: string | undefined) => void;
}) {
  const { plugin, settings } = props;
  const pluginId = pluginIdOf(plugin);
  const used = !settings.disabled.includes(pluginId);
  const [busy, setBusy] = useState(false);
  const name = pluginName(plugin);
  const act = (command: string, after?: () => void) => {
    setBusy(true);
    invoke(command, { id: plugin.id })
      .then(
        () => {
          props.onError(undefined);
          after?.();
        },
        (e) => props.onError(errorText(e)),
      )
      .finally(() => setBusy(false));
  };
  return (
    <li class="row" aria-label={`Plugin ${name}`}>
      <span>{name}</span>
      {name !== plugin.id && <span class="dim">{plugin.id}</span>}
      {plugin.error !== null && (
        <span class="failure">manifest.json: {plugin.error}</span>
      )}
      {props.captures !== undefined && <span class="dim">{usedBy(props.captures)}</span>}
      <label class="row">
        <input
          type="checkbox"
          aria-label={`Use ${name}`}
          checked={used}
          disabled={!settings.loaded}
          onChange={(e) => settings.setUsed(pluginId, (e.target as HTMLInputElement).checked)}
        />
        <span>Use {name}</span>
      </label>
      {used &&
        settableItems(plugin).map((item) => (
          <Item key={item.kind + item.ref} item={item} name={name} settings={settings} icons={props.icons} cursorNotes={props.cursorNotes} pictures={props.pictures} />
        ))}
      <button
        type="button"
        aria-label={`Show ${name} in its folder`}
        disabled={busy}
        onClick={() => act("plugins_reveal")}
      >
        Show in folder
      </button>
      <button
        type="button"
        aria-label={`Remove ${name}`}
        disabled={busy}
        onClick={() => act("plugins_remove", props.onChanged)}
      >
        Remove
      </button>
    </li>
  );
}

function usedBy(n: number): string {
  if (n === 0) return "Used by no capture";
  return n === 1 ? "Used by 1 capture" : `Used by ${n} captures`;
}

export function Plugins() {
  const listing = useInstalledPlugins();
  const plugins = listing.plugins;
  const [root, setRoot] = useState<string>("");
  const [error, setError] = useState<string | undefined>(undefined);
  const settings = usePluginSettings();
  const [icons, setIcons] = useState<Record<string, CursorIcon | null>>({});
  const pictures = useFramingPictures();
  const cursorRefs = (plugins ?? []).flatMap((p) =>
    settableItems(p)
      .filter((i) => i.kind === "cursors")
      .map((i) => i.ref),
  );
  const cursorKey = cursorRefs.join("\n");
  useEffect(() => {
    if (cursorRefs.length === 0) return;
    invoke<Record<string, CursorIcon | null>>("cursor_icons", { kinds: cursorRefs }).then(
      (answer) => setIcons(answer && typeof answer === "object" ? answer : {}),
      (e) => setError(errorText(e)),
    );
  }, [cursorKey]);
  // What the cursors noted and how they failed wherever the program drew them; asked every
  // two seconds, since the live pointer may report at any time.
  const [cursorNotes, setCursorNotes] = useState<Record<string, LayerNote[]>>({});
  useEffect(() => {
    if (cursorRefs.length === 0) return;
    let current = true;
    const ask = () =>
      invoke<Record<string, unknown>>("cursor_notes", { kinds: cursorRefs }).then(
        (answer) => {
          if (!current) return;
          const out: Record<string, LayerNote[]> = {};
          for (const ref of cursorRefs) out[ref] = readNotes(answer?.[ref]);
          setCursorNotes(out);
        },
        (e) => {
          if (current) setError(errorText(e));
        },
      );
    ask();
    const timer = window.setInterval(ask, 2000);
    return () => {
      current = false;
      window.clearInterval(timer);
    };
  }, [cursorKey]);

  // How many captures use each plugin: counted again whenever the listing changes and when
  // the window is shown again or takes the focus (captures may have been made meanwhile).
  const [usage, setUsage] = useState<Record<string, number> | undefined>(undefined);
  const [usageError, setUsageError] = useState<string | undefined>(undefined);
  useEffect(() => {
    if (plugins === undefined || plugins.length === 0) return;
    let current = true;
    const count = () =>
      invoke<Record<string, number>>("plugin_usage").then(
        (answer) => {
          if (!current) return;
          setUsage(answer && typeof answer === "object" ? answer : {});
          setUsageError(undefined);
        },
        (e) => {
          if (current) setUsageError(`The captures using each plugin could not be counted: ${errorText(e)}`);
        },
      );
    const shown = () => {
      if (document.visibilityState === "visible") void count();
    };
    void count();
    window.addEventListener("focus", count);
    document.addEventListener("visibilitychange", shown);
    return () => {
      current = false;
      window.removeEventListener("focus", count);
      document.removeEventListener("visibilitychange", shown);
    };
  }, [plugins]);

  useEffect(() => {
    invoke<string>("plugins_root").then(
      (p) => setRoot(p),
      (e) => setError(errorText(e)),
    );
  }, []);

  const openRoot = () => {
    invoke("plugins_reveal_root").then(
      () => setError(undefined),
      (e) => setError(errorText(e)),
    );
  };

  return (
    <section class="card" aria-label="Plugins">
      <h2>Plugins</h2>
      <p class="dim">
        Each plugin is a folder in <span aria-label="Plugins folder">{root || "the plugins folder"}</span>.
      </p>
      <div class="row">
        <button type="button" aria-label="Open the plugins folder" onClick={openRoot}>
          Open the plugins folder
        </button>
      </div>
      {plugins !== undefined && plugins.length === 0 && (
        <p class="dim">No plugins are installed.</p>
      )}
      {plugins !== undefined && plugins.length > 0 && (
        <ul class="list" aria-label="Installed plugins">
          {plugins.map((p) => (
            <Plugin
              key={p.id}
              plugin={p}
              settings={settings}
              icons={icons}
              cursorNotes={cursorNotes}
              pictures={pictures}
              captures={usage === undefined ? undefined : (usage[pluginIdOf(p)] ?? 0)}
              onChanged={listing.relist}
              onError={setError}
            />
          ))}
        </ul>
      )}
      {usageError && (
        <p class="failure" role="alert">
          {usageError}
        </p>
      )}
      {(error ?? settings.error ?? listing.error) && (
        <p class="failure" role="alert">
          {error ?? settings.error ?? listing.error}
        </p>
      )}
      <PeerPlugins installed={plugins} />
    </section>
  );
}
