// Keeping a page quiet while nothing changes: timers that run only while the page (or the
// part of it that they keep current) is shown, and answers that replace a value only when
// they differ from it, so that an unchanged reading neither renders nor repaints anything.
import { useLayoutEffect, useState } from "preact/hooks";

// Runs `read` whenever the window gains the focus or is shown again (a window shown again
// after it was minimized is visible before it has the focus). Answers the stop.
export function whenShownAgain(read: () => void): () => void {
  const shown = () => {
    if (document.visibilityState === "visible") read();
  };
  window.addEventListener("focus", read);
  document.addEventListener("visibilitychange", shown);
  return () => {
    window.removeEventListener("focus", read);
    document.removeEventListener("visibilitychange", shown);
  };
}

// Runs `tick` every `ms` milliseconds while the document is shown, and once at once when it
// is shown again after being hidden. Answers the stop.
export function everyWhileShown(tick: () => void, ms: number): () => void {
  let timer: number | undefined;
  const follow = () => {
    const shown = document.visibilityState !== "hidden";
    if (shown && timer === undefined) {
      timer = window.setInterval(tick, ms);
    } else if (!shown && timer !== undefined) {
      window.clearInterval(timer);
      timer = undefined;
    }
  };
  const onChange = () => {
    const wasRunning = timer !== undefined;
    follow();
    if (!wasRunning && timer !== undefined) tick();
  };
  follow();
  document.addEventListener("visibilitychange", onChange);
  return () => {
    document.removeEventListener("visibilitychange", onChange);
    if (timer !== undefined) window.clearInterval(timer);
    timer = undefined;
  };
}

// A state update that keeps the current value when the new one has the same JSON form.
export function unlessSame<T>(next: T): (current: T) => T {
  return (current: T) =>
    current !== undefined && JSON.stringify(current) === JSON.stringify(next) ? current : next;
}

// Whether an element's box lies in the page's view now, edges touching counted in.
function inViewport(element: Element): boolean {
  const box = element.getBoundingClientRect();
  if (box.width === 0 && box.height === 0) return false;  // not laid out (not displayed)
  const width = window.innerWidth || document.documentElement.clientWidth;
  const height = window.innerHeight || document.documentElement.clientHeight;
  return box.bottom >= 0 && box.right >= 0 && box.top <= height && box.left <= width;
}

// Whether an element is on the screen: in the page's view, and the page itself not hidden (the
// Settings window loads while hidden). Without an intersection observer it counts as in view.
// Where it stands is measured as it is put on the page, before anything is painted: the
// observer first tells at a frame drawn after that, which a busy machine draws late.
export function useShown(element: { current: Element | null }): boolean {
  const [inView, setInView] = useState(typeof IntersectionObserver === "undefined");
  const [visible, setVisible] = useState(typeof document === "undefined" || document.visibilityState !== "hidden");
  useLayoutEffect(() => {
    const follow = () => setVisible(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", follow);
    let observer: IntersectionObserver | null = null;
    if (typeof IntersectionObserver !== "undefined" && element.current) {
      setInView(inViewport(element.current));
      observer = new IntersectionObserver((entries) => {
        const last = entries[entries.length - 1];
        if (last) setInView(last.isIntersecting);
      });
      observer.observe(element.current);
    }
    return () => {
      document.removeEventListener("visibilitychange", follow);
      observer?.disconnect();
    };
  }, []);
  return inView && visible;
}
