// A page's value read from the program: loaded once and again after each named event.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";

import { errorText, invoke, listen } from "./native";
import { unlessSame } from "./quiet";

// Loads a value once and again after each of the events named; an answer equal to the value
// held keeps it, so nothing renders again.
export function useNative<T>(command: string, events: readonly string[] = []) {
  const [value, setValue] = useState<T | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const load = useCallback(() => {
    invoke<T>(command).then(
      (v) => {
        setValue(unlessSame<T | undefined>(v));
        setError(undefined);
      },
      (e) => setError(errorText(e)),
    );
  }, [command]);
  useEffect(() => {
    load();
    const stops = events.map((e) => listen(e, load));
    return () => stops.forEach((stop) => stop());
  }, [load]);
  return { value, error, reload: load };
}

// A key for a <select> that changes with its options. The web view builds a select's
// accessible list of options once, when it is first read, and does not follow options added
// later; keyed on its options, the select is made anew when they change, and a screen reader
// sees the options it shows.
export function optionsKey(values: readonly string[]): string {
  return values.join("\n");
}

// Changes to one record of the program, sent one after the other and each on top of the one
// sent before it. Two changes made before the first is answered (two switches flipped in a
// row) would otherwise each send the record as the page last read it, the second without the
// first, and the program may run the two in either order: one change would be lost.
// `settled` is called once every change sent is answered, with the last answer's failure;
// the record read again after it is the base of the next change. Without a record shown or a
// `fallback`, a change is not sent.
export function useRecordChanges<T extends object>(
  shown: T | undefined,
  fallback: T | undefined,
  send: (record: T) => Promise<unknown>,
  settled: (failure?: unknown) => void,
): (change: Partial<T>) => void {
  const queue = useRef<{
    shown: T | undefined;
    latest?: T; // the record last sent
    shownWhenSettled?: T; // what the page showed when the last change was answered
    pending: number;
    failure?: unknown;
    chain: Promise<void>;
    settled: (failure?: unknown) => void;
  }>({ shown, pending: 0, chain: Promise.resolve(), settled });
  queue.current.shown = shown;
  queue.current.settled = settled;
  return (change) => {
    const q = queue.current;
    const readSince = q.pending === 0 && q.shown !== q.shownWhenSettled;
    const base = q.latest !== undefined && !readSince ? q.latest : (q.shown ?? fallback);
    if (base === undefined) return;
    const record: T = { ...base, ...change };
    q.latest = record;
    q.pending += 1;
    q.chain = q.chain
      .then(() => send(record))
      .then(
        () => {
          q.failure = undefined;
        },
        (e) => {
          q.failure = e;
        },
      )
      .then(() => {
        q.pending -= 1;
        if (q.pending > 0) return;
        const failure = q.failure;
        q.failure = undefined;
        // A refused record is not the base of the next change: what the program keeps is.
        if (failure !== undefined) q.latest = undefined;
        q.shownWhenSettled = q.shown;
        q.settled(failure);
      });
  };
}
