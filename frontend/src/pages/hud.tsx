// The captures HUD ("hud").
import "../styles/common.css";
import { mountPage } from "../lib/answers";
import { invoke, isConnected, listen } from "../lib/native";
import { startSurface } from "../lib/surface";

interface LibraryRecord {
  id: string;
  path: string;
  title: string;
  suggestedTitle?: string;
  mediaType: string;
}

// The address of a local file for a page: "orvane-file://localhost" + the encoded path.
function fileAddress(path: string): string {
  return "orvane-file://localhost" + path.split("/").map(encodeURIComponent).join("/");
}

// A capture that asks to be edited opens in a capture window: the one a finish hands over,
// and the one held for the HUD while it was not up yet.
function openForEditing(captureId: string) {
  invoke<LibraryRecord>("captures_get", { captureId })
    .then((r) =>
      invoke("capture_window_open", {
        item: {
          kind: r.mediaType === "video" ? "video" : "image",
          src: fileAddress(r.path),
          title: r.title,
          placeholder: r.suggestedTitle ?? "",
          captureId: r.id,
        },
      }),
    )
    .catch(() => {
      // A capture gone in the meantime has nothing to open.
    });
}

startSurface(() => {
  mountPage("Captures", [{ command: "get_hud_follow" }, { command: "hud_get_layout" }]);
  if (!isConnected()) return;
  listen("captures:capture", (payload) => {
    const p = payload as { captureId?: unknown; edit?: unknown };
    if (p.edit === true && typeof p.captureId === "string") openForEditing(p.captureId);
  });
  invoke<string | null>("captures_take_pending_open").then((id) => {
    if (typeof id === "string") openForEditing(id);
  }, () => {});
});
