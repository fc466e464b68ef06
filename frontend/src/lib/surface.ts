// The readiness contract of pages shown in surface windows (HUDs, crop, lent screen and the
// overlay family): the program keeps such a window hidden until its page says it has
// mounted. Once the document has loaded, the page marks its root element with its own page
// file name and tells the program; the program then checks the page and shows the window.
import { invoke } from "./native";

function pageFileName(): string {
  return location.pathname.replace(/^\//, "");
}

// Marks the page mounted once its document has completed loading.
export function announceSurfaceMounted(): void {
  const mark = () => {
    document.documentElement.dataset.orvaneSurfaceReady = pageFileName();
    invoke("surface_mounted").catch(() => console.error("frontend readiness acknowledgement failed"));
  };
  if (document.readyState === "complete") {
    mark();
  } else {
    window.addEventListener("load", mark, { once: true });
  }
}

// Keeps the window hidden: the page's own start-up failed.
export function surfaceStartupFailed(error: unknown): void {
  console.error("frontend initialization failed; keeping surface hidden", error);
  invoke("surface_failed", { reason: "runtime" }).catch(() =>
    console.error("frontend failure acknowledgement failed"),
  );
}

// Runs the page's start-up and then announces it, or reports its failure.
export function startSurface(start: () => void): void {
  try {
    start();
  } catch (error) {
    surfaceStartupFailed(error);
    return;
  }
  announceSurfaceMounted();
}
