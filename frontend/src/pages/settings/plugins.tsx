// The Settings page's "Plugins" group: the plugins installed in this computer's plugins
// folder, each with its name (from its manifest) or why its manifest did not read, the look
// of each frame and ground it provides (painted by the program around its sample picture), a
// button that shows its folder in the file manager and one that moves it to the trash (where
// it can be restored); and the plugins folder itself, which a button opens. The list
// follows the folder: the page polls the folder's stamp and lists again when it changes.
import { useEffect, useState } from "preact/hooks";

import { PluginPreview, providedBy, providedSpec } from "../../lib/framing";
import { errorText, invoke } from "../../lib/native";
import { type InstalledPlugin, pluginName, useInstalledPlugins } from "../../lib/plugin-items";

function Plugin(props: {
  plugin: InstalledPlugin;
  onChanged: () => void;
  onError: (text: string | undefined) => void;
}) {
  const { plugin } = props;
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
      {providedBy(plugin).map((item) => (
        <PluginPreview
          key={item.ref}
          spec={providedSpec(item)}
          lane={"plugin-card:" + item.ref}
          label={`${item.kind === "frames" ? "Frame" : "Ground"} ${item.label} of ${name}`}
          width={160}
          height={100}
          animated={item.animated}
        />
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

export function Plugins() {
  const listing = useInstalledPlugins();
  const plugins = listing.plugins;
  const [root, setRoot] = useState<string>("");
  const [error, setError] = useState<string | undefined>(undefined);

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
          Open plugins folder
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
              onChanged={listing.relist}
              onError={setError}
            />
          ))}
        </ul>
      )}
      {(error ?? listing.error) && (
        <p class="failure" role="alert">
          {error ?? listing.error}
        </p>
      )}
    </section>
  );
}
