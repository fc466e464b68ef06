// Pictures taken off a page let go of their pixels at once. An <img> element removed from
// the document keeps its picture decoded until the script engine collects the element, and
// the engine of a page that has gone quiet (a crop window between captures, a closed editor)
// collects seldom: every capture's frozen full-screen frame stayed decoded in the crop
// window's web process. An element that is back in the document by the time the removal is
// read (it was moved) keeps its picture.
export function releaseRemovedPictures(root: Node): MutationObserver {
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.removedNodes) {
        if (!(node instanceof Element) || node.isConnected) continue;
        const pictures = node instanceof HTMLImageElement ? [node] : node.querySelectorAll("img");
        for (const picture of pictures) {
          if (!picture.isConnected && picture.hasAttribute("src")) picture.removeAttribute("src");
        }
      }
    }
  });
  observer.observe(root, { childList: true, subtree: true });
  return observer;
}
