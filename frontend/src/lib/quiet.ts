// Keeping a page quiet while nothing changes: timers that run only while the page is shown,
// and answers that replace a value only when they differ from it, so that an unchanged
// reading neither renders nor repaints anything.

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
