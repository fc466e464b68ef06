// A page's value read from the program: loaded once and again after each named event.
import { useCallback, useEffect, useState } from "preact/hooks";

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
