// Multi-page build of the program's front end. Every page at the root of this folder is one
// window kind; the output is compressed into the desktop program when it is built.
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import { pageHtml, pages as skeletonPages } from "./pages";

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

// The pages of pages.ts, made from their one skeleton instead of read from files: for the
// build as entry modules, for the development server at their paths.
function skeletonPagesPlugin(): Plugin {
  const byPath = new Map(Object.entries(skeletonPages).map(([name, p]) => [here(name), p]));
  return {
    name: "orvane-skeleton-pages",
    enforce: "pre",
    resolveId(id) {
      return byPath.has(id) ? id : null;
    },
    load(id) {
      const p = byPath.get(id);
      return p ? pageHtml(p) : null;
    },
    configureServer(server) {
      server.middlewares.use(async (req, res, next) => {
        const path = (req.url ?? "").split(/[?#]/)[0];
        const p = skeletonPages[path.replace(/^\//, "")];
        if (!p) return next();
        try {
          const html = await server.transformIndexHtml(path, pageHtml(p), req.originalUrl);
          res.setHeader("Content-Type", "text/html");
          res.end(html);
        } catch (e) {
          next(e);
        }
      });
    },
  };
}

export default defineConfig({
  root: here("."),
  base: "/",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  plugins: [skeletonPagesPlugin()],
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
