// Multi-page build of the program's front end. Every page at the root of this folder is one
// window kind; the output is compressed into the desktop program when it is built.
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

// Entry name (which names the entry module) -> page.
const pages: Record<string, string> = {
  main: "index.html",
  capture: "capture.html",
  crop: "crop.html",
  hud: "hud.html",
  "controls-hud": "controls-hud.html",
  "lent-screen": "lent-screen.html",
  overlay: "overlay.html",
  "overlay-grid": "overlay-grid.html",
  "overlay-pointer": "overlay-pointer.html",
};

const here = (name: string) => fileURLToPath(new URL(name, import.meta.url));

export default defineConfig({
  root: here("."),
  base: "/",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  // The development server address of the program's settings.
  server: { host: "localhost", port: 36410, strictPort: true },
  build: {
    target: "es2020",
    outDir: "dist",
    emptyOutDir: true,
    // Fonts and every other file stay files of their own: the program serves each by path.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      input: Object.fromEntries(Object.entries(pages).map(([name, page]) => [name, here(page)])),
    },
  },
});
