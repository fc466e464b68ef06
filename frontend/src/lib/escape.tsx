// Escape closes the dialog shown last: each dialog renders <EscapeCloses> with what closing
// it does, and only the newest of those still shown answers a press.
import { useLayoutEffect, useRef } from "preact/hooks";

const shown: Array<{ current: () => void }> = [];

function onKey(e: KeyboardEvent) {
  if (e.key !== "Escape" || e.defaultPrevented) return;
  const top = shown[shown.length - 1];
  if (!top) return;
  e.preventDefault();
  top.current();
}

export function EscapeCloses(props: { onClose: () => void }) {
  const close = useRef(props.onClose);
  close.current = props.onClose;
  // Taken up as the dialog is put on the page, so that a press right after it shows counts.
  useLayoutEffect(() => {
    if (shown.length === 0) addEventListener("keydown", onKey);
    shown.push(close);
    return () => {
      shown.splice(shown.indexOf(close), 1);
      if (shown.length === 0) removeEventListener("keydown", onKey);
    };
  }, []);
  return null;
}
