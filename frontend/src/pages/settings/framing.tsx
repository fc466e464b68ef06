// The Settings page's "Framing" group: the framing new captures get (none, or a ground, a
// window frame, margin, corner radius and shadow), stored as the framing setting, with the
// program's preview of it around its sample picture.
import { useEffect, useRef, useState } from "preact/hooks";

import { choiceOf, FramingControls, PluginPreview, specAnimates, specOf, storedSpec, storedText, useFramingSources, type FramingChoice } from "../../lib/framing";
import { errorText, invoke } from "../../lib/native";

export function Framing() {
  const sources = useFramingSources();
  // undefined until the stored framing has been read.
  const [choice, setChoice] = useState<FramingChoice | null | "custom" | undefined>(undefined);
  const [custom, setCustom] = useState<unknown>(null);
  const [error, setError] = useState<string | undefined>(undefined);
  // The text last stored, so that a slider's input and change store its value once.
  const stored = useRef<string | undefined>(undefined);

  useEffect(() => {
    invoke<string | null>("get_framing").then(
      (text) => {
        stored.current = typeof text === "string" ? text : undefined;
        const spec = storedSpec(text);
        setCustom(spec);
        setChoice(spec === null ? null : choiceOf(spec));
      },
      (e) => {
        setError(errorText(e));
        setChoice(null);
      },
    );
  }, []);

  const change = (next: FramingChoice | null) => {
    const before = choice;
    const text = storedText(next);
    setChoice(next);
    if (text === stored.current) return;
    stored.current = text;
    invoke("set_framing", { spec: text }).then(
      () => setError(undefined),
      (e) => {
        setError(errorText(e));
        stored.current = undefined;
        setChoice(before);
      },
    );
  };

  const spec = choice === undefined || choice === null ? null : choice === "custom" ? custom : specOf(choice);
  return (
    <section class="card" aria-label="Framing">
      <h2>Framing</h2>
      <p class="dim">The framing new captures get: a ground, a window frame and room around the picture.</p>
      {choice !== undefined && <FramingControls choice={choice} onChange={change} sources={sources} />}
      {spec !== null ? (
        <PluginPreview spec={spec} lane="settings-framing" label="Framing preview" width={320} height={200} animated={specAnimates(spec, sources.provided)} notes />
      ) : (
        choice !== undefined && <p class="dim">New captures are kept as they are.</p>
      )}
      {error && (
        <p class="failure" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
