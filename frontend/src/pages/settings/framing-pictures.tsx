// The Settings page's "Framing pictures" group: the pictures that framing grounds can show.
// The operator adds pictures of their own (PNG, JPEG, WebP or GIF files), copies in one of
// the wallpapers this system ships or the current desktop picture, and removes pictures
// they no longer want.
import { useCallback, useEffect, useState } from "preact/hooks";

import { errorText, invoke } from "../../lib/native";

interface FramingPicture {
  id: string;
  path: string;
  label: string;
  thumb: string | null;
  version: string;
}

interface SystemWallpaper {
  id: string;
  label: string;
  thumb: string;
}

// The largest picture the program stores.
const MAX_BYTES = 64 * 1024 * 1024;

export function FramingPictures() {
  const [pictures, setPictures] = useState<FramingPicture[] | undefined>(undefined);
  const [wallpapers, setWallpapers] = useState<SystemWallpaper[] | undefined>(undefined);
  const [busy, setBusy] = useState<string | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);

  const list = useCallback(() => {
    invoke<FramingPicture[]>("framing_pictures").then(
      (v) => setPictures(v),
      (e) => setError(errorText(e)),
    );
  }, []);
  useEffect(list, [list]);

  // Runs one change, shows its failure, then lists again.
  const run = (what: string, call: () => Promise<unknown>) => {
    setBusy(what);
    call()
      .then(
        () => setError(undefined),
        (e) => setError(errorText(e)),
      )
      .finally(() => {
        setBusy(undefined);
        list();
      });
  };

  const addFiles = (files: FileList | null) => {
    if (!files || files.length === 0) return;
    const chosen = Array.from(files);
    run("add", async () => {
      for (const file of chosen) {
        if (file.size > MAX_BYTES) throw new Error(`${file.name} is larger than 64 MiB`);
        const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
        await invoke("framing_add_picture", { name: file.name, bytes });
      }
    });
  };

  const findWallpapers = () => {
    setBusy("wallpapers");
    invoke<SystemWallpaper[]>("framing_wallpapers")
      .then(
        (v) => {
          setWallpapers(v);
          setError(undefined);
        },
        (e) => setError(errorText(e)),
      )
      .finally(() => setBusy(undefined));
  };

  return (
    <section class="card" aria-label="Framing pictures">
      <h2>Framing pictures</h2>
      <p class="dim">Pictures a framing's background can show.</p>
      <div class="row">
        <label>
          <span>Add pictures</span>{" "}
          <input
            type="file"
            aria-label="Add pictures"
            accept=".png,.jpg,.jpeg,.webp,.gif,image/png,image/jpeg,image/webp,image/gif"
            multiple
            disabled={busy !== undefined}
            onChange={(e) => {
              const input = e.currentTarget;
              addFiles(input.files);
              input.value = "";
            }}
          />
        </label>{" "}
        <button
          type="button"
          aria-label="Add the desktop picture"
          disabled={busy !== undefined}
          onClick={() => run("desktop", () => invoke("framing_desktop_picture"))}
        >
          Add the desktop picture
        </button>{" "}
        <button
          type="button"
          aria-label="Show system wallpapers"
          disabled={busy !== undefined}
          onClick={findWallpapers}
        >
          System wallpapers…
        </button>
      </div>
      {busy !== undefined && <p class="dim">Working…</p>}
      {pictures !== undefined && pictures.length === 0 && <p class="dim">No pictures yet.</p>}
      {pictures !== undefined && pictures.length > 0 && (
        <ul class="list" aria-label="Stored pictures">
          {pictures.map((p) => (
            <li key={p.id} class="row" aria-label={`Picture ${p.label}`}>
              <span>{p.label}</span>
              <span class="dim">{p.id}</span>
              <button
                type="button"
                aria-label={`Remove picture ${p.label}`}
                disabled={busy !== undefined}
                onClick={() => run("remove", () => invoke("framing_remove_picture", { id: p.id }))}
              >
                Remove
              </button>
            </li>
          ))}
        </ul>
      )}
      {wallpapers !== undefined && (
        <div aria-label="System wallpapers">
          <h3>System wallpapers</h3>
          {wallpapers.length === 0 && <p class="dim">This system offers no wallpapers.</p>}
          <ul class="list">
            {wallpapers.map((w) => (
              <li key={w.id} class="row" aria-label={`Wallpaper ${w.label}`}>
                <span>{w.label}</span>
                <button
                  type="button"
                  aria-label={`Add wallpaper ${w.label}`}
                  disabled={busy !== undefined}
                  onClick={() => run("wallpaper", () => invoke("framing_add_wallpaper", { id: w.id }))}
                >
                  Add
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
      {error && (
        <p class="failure" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
