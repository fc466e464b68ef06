// The window pages that share one skeleton: a full-window root element over a transparent
// background and one entry module. Built and served from this table; index.html is a file
// of its own.

export type Page = {
  title: string;
  // The class of the <html> element; none for a page without one.
  htmlClass?: string;
  // The root element the entry module draws into, and its id.
  root: "div" | "canvas";
  rootId: string;
  // The entry module under src/pages/.
  entry: string;
  // A page that paints its own background when the host gives its window no material.
  ownBackground?: boolean;
};

export const pages: Record<string, Page> = {
  "capture.html": {
    title: "Orvane",
    htmlClass: "dark",
    root: "div",
    rootId: "root",
    entry: "capture.tsx",
    ownBackground: true,
  },
  "crop.html": { title: "Orvane Crop", htmlClass: "dark", root: "div", rootId: "root", entry: "crop.tsx" },
  "hud.html": { title: "Orvane Captures", htmlClass: "dark", root: "div", rootId: "root", entry: "hud.tsx" },
  "controls-hud.html": {
    title: "Orvane Controls",
    htmlClass: "dark",
    root: "div",
    rootId: "root",
    entry: "controls-hud.tsx",
  },
  "lent-screen.html": {
    title: "Orvane Lent Screen",
    htmlClass: "dark",
    root: "div",
    rootId: "root",
    entry: "lent-screen.tsx",
  },
  "overlay.html": { title: "Orvane Overlay", root: "div", rootId: "root", entry: "overlay.tsx" },
  "overlay-grid.html": { title: "Orvane Grid", root: "canvas", rootId: "grid", entry: "overlay-grid.ts" },
  "overlay-pointer.html": {
    title: "Orvane Pointer",
    root: "canvas",
    rootId: "pointer",
    entry: "overlay-pointer.ts",
  },
};

// The background rule and the script that chooses it; the script's text is hashed into the
// asset table's content-security policy when the program is built, so it is kept verbatim.
const ownBackgroundStyle = `
      html[data-material="none"] body {
        background: var(--bg, #1b1b1f);
      }`;
const ownBackgroundScript = `
    <script>
      // Without a window material from the host the page paints its own background.
      if (!window.__ORVANE_WINDOW_MATERIAL__) {
        document.documentElement.setAttribute("data-material", "none");
      }
    </script>`;

export function pageHtml(p: Page): string {
  const htmlClass = p.htmlClass ? ` class="${p.htmlClass}"` : "";
  return `<!doctype html>
<html lang="en"${htmlClass}>
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>${p.title}</title>
    <style>
      html,
      body {
        margin: 0;
        padding: 0;
        width: 100%;
        height: 100%;
        overflow: hidden;
        background: transparent;
      }
      #${p.rootId} {
        position: fixed;
        inset: 0;
        width: 100%;
        height: 100%;
      }${p.ownBackground ? ownBackgroundStyle : ""}
    </style>${p.ownBackground ? ownBackgroundScript : ""}
  </head>
  <body>
    <${p.root} id="${p.rootId}"></${p.root}>
    <script type="module" src="/src/pages/${p.entry}"></script>
  </body>
</html>
`;
}
