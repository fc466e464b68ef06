// The pages' theme: the stored one (get_theme) at start and each one chosen later
// ("theme:changed"), set as the class "light" or "dark" on the document's root, which the
// common stylesheet's colours follow.
import { invoke, isConnected, listen } from "./native";

export type ThemeName = "dark" | "light";

function nameOf(value: unknown): ThemeName | undefined {
  let v = value;
  if (typeof v === "string" && v.startsWith("{")) {
    try {
      v = JSON.parse(v);
    } catch {
      return undefined;
    }
  }
  if (v !== null && typeof v === "object") v = (v as { theme?: unknown }).theme;
  return v === "light" || v === "dark" ? v : undefined;
}

export function applyTheme(value: unknown): void {
  const name = nameOf(value);
  if (!name) return;
  const root = document.documentElement;
  root.classList.toggle("light", name === "light");
  root.classList.toggle("dark", name === "dark");
}

// Follows the stored theme from now on; an answer that comes after an event is older.
export function followTheme(): void {
  if (!isConnected()) return;
  let heard = false;
  listen("theme:changed", (payload) => {
    heard = true;
    applyTheme(payload);
  });
  invoke<string>("get_theme").then(
    (theme) => {
      if (!heard) applyTheme(theme);
    },
    () => undefined,
  );
}
