// The crop page in code mode: the panel "Code" builds the code text of a code capture from the
// front application's selection, from the lines recognised on the frozen frame, from the
// accessibility elements of the windows on it, or from typing; it typesets the text into a
// code sheet and hands both to the program.
import { useEffect, useRef, useState } from "preact/hooks";
import type { MutableRef } from "preact/hooks";

import { type CodeOrigin, type CodeSource, CODE_THEMES, LANGUAGES, typesetCodeSheet } from "./code-sheet";
import { errorText, invoke } from "./native";

// One piece of text on the frame: a recognised line, or an element of a window.
export interface CropTextBox {
  id: string;
  text: string;
  rect: [number, number, number, number];
  truncated?: boolean;
}

// The selection the episode read from the application in front.
export interface SelectedText {
  text: string;
  documentUrl?: string;
  windowTitle?: string;
  app?: string;
}

// What the crop page asks of the code mode: boxes in a rectangle (fractions of the frame)
// become picked, and the code is taken as it stands.
export interface CodeControl {
  pickIn(r: { x: number; y: number; width: number; height: number }): void;
  take(): void;
}

const LANG_KEY = "orvane.crop.codeLang";
const NUMBERS_KEY = "orvane.crop.codeNumbers";

const ORIGINS: { id: CodeOrigin; label: string }[] = [
  { id: "selection", label: "Selection" },
  { id: "text", label: "Recognised lines" },
  { id: "elements", label: "Elements" },
  { id: "typed", label: "Typing" },
];

function overlaps(b: CropTextBox, r: { x: number; y: number; width: number; height: number }) {
  const [x, y, w, h] = b.rect;
  return x < r.x + r.width && x + w > r.x && y < r.y + r.height && y + h > r.y;
}

interface Props {
  source: string;
  selection: SelectedText | undefined;
  lines: CropTextBox[];
  elements: CropTextBox[];
  framing: () => unknown;
  control: MutableRef<CodeControl | null>;
  // Called once the code went to the program: the episode is over.
  onTaken: () => void;
  // A failure of the last take, kept across episodes so the user sees why.
  failure: string;
  setFailure: (text: string) => void;
}

export function CodeMode({ source, selection, lines, elements, framing, control, onTaken, failure, setFailure }: Props) {
  const [origin, setOrigin] = useState<CodeOrigin>(selection ? "selection" : "typed");
  const [text, setText] = useState(selection?.text ?? "");
  const [picked, setPicked] = useState<string[]>([]);
  const [lang, setLang] = useState(() => localStorage.getItem(LANG_KEY) ?? "text");
  const [theme, setTheme] = useState("");
  const [numbers, setNumbers] = useState(() => localStorage.getItem(NUMBERS_KEY) === "1");
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);
  const asked = useRef(new Set<string>());
  // The picks and the full texts of cut elements (by id; null: none read), as the latest
  // answers see them.
  const pickedNow = useRef<string[]>([]);
  const fullNow = useRef<Record<string, string | null>>({});
  const area = useRef<HTMLTextAreaElement>(null);

  // The theme the settings hold, when it is one this page draws.
  useEffect(() => {
    invoke<string>("get_code_theme").then(
      (t) => setTheme(CODE_THEMES.some((c) => c.id === t) ? t : ""),
      (e) => setNote(`The code theme could not be read: ${errorText(e)}`),
    );
  }, []);
  useEffect(() => {
    if (selection && origin === "selection") setText(selection.text);
  }, [selection?.text]);

  const boxes = origin === "text" ? lines : origin === "elements" ? elements : [];
  // The picked boxes joined in their reading order.
  const joined = (ids: string[], fulls: Record<string, string | null>) =>
    boxes
      .filter((b) => ids.includes(b.id))
      .map((b) => fulls[b.id] ?? b.text)
      .join("\n");

  const choose = (next: CodeOrigin) => {
    setOrigin(next);
    pickedNow.current = [];
    setPicked([]);
    setNote("");
    if (next === "selection") setText(selection?.text ?? "");
    if (next === "typed") {
      setText("");
      setTimeout(() => area.current?.focus(), 0);
    }
    if (next === "text" || next === "elements") setText("");
    if (next === "text") {
      // One reading per switch; the lines arrive as "crop:text".
      setNote("Reading the text on the screen…");
      invoke("captures_crop_read_text", { source }).catch((e) =>
        setNote(`The text on the screen could not be read: ${errorText(e)}`),
      );
    }
  };
  useEffect(() => {
    if (origin === "text" && lines.length > 0) setNote("");
  }, [origin, lines.length]);

  const pick = (ids: string[]) => {
    pickedNow.current = ids;
    setPicked(ids);
    setText(joined(ids, fullNow.current));
    // The whole text of cut elements, asked once each.
    const wanted = boxes.filter((b) => ids.includes(b.id) && b.truncated && !asked.current.has(b.id)).map((b) => b.id);
    if (wanted.length === 0) return;
    wanted.forEach((id) => asked.current.add(id));
    invoke<(string | null)[]>("captures_code_node_text", { ids: wanted }).then(
      (texts) => {
        const next = { ...fullNow.current };
        wanted.forEach((id, i) => (next[id] = Array.isArray(texts) && typeof texts[i] === "string" ? texts[i] : null));
        fullNow.current = next;
        setText(joined(pickedNow.current, next));
      },
      (e) => setNote(`The whole text of the picked elements could not be read: ${errorText(e)}`),
    );
  };
  const toggle = (id: string) => pick(picked.includes(id) ? picked.filter((p) => p !== id) : [...picked, id]);

  const take = () => {
    if (busy) return;
    const code: CodeSource = { text, lang, theme, filename: "", origin };
    if (numbers) code.numbers = { from: 1 };
    const sheet = typesetCodeSheet(code, devicePixelRatio || 1);
    if ("error" in sheet) {
      setFailure(`The code could not be typeset: ${sheet.error}`);
      return;
    }
    setFailure("");
    setBusy(true);
    localStorage.setItem(LANG_KEY, lang);
    localStorage.setItem(NUMBERS_KEY, numbers ? "1" : "0");
    onTaken();
    invoke("captures_take_code", { source, scale: devicePixelRatio || 1, code, sheet: sheet.sheet, framing: framing() }).then(
      () => setBusy(false),
      (e) => {
        setBusy(false);
        setFailure(`The code capture failed: ${errorText(e)}`);
      },
    );
  };
  control.current = {
    pickIn: (r) => {
      const inside = boxes.filter((b) => overlaps(b, r)).map((b) => b.id);
      if (inside.length > 0) pick([...picked, ...inside.filter((id) => !picked.includes(id))]);
    },
    take,
  };

  const stop = (e: Event) => e.stopPropagation();
  return (
    <>
      {boxes.map((b) => (
        <button
          key={b.id}
          type="button"
          class="code-box"
          aria-label={b.text.length > 80 ? b.text.slice(0, 80) + "…" : b.text}
          aria-pressed={picked.includes(b.id)}
          style={{
            left: `${b.rect[0] * 100}%`,
            top: `${b.rect[1] * 100}%`,
            width: `${b.rect[2] * 100}%`,
            height: `${b.rect[3] * 100}%`,
          }}
          onPointerDown={stop}
          onPointerUp={stop}
          onClick={() => toggle(b.id)}
        />
      ))}
      <section class="code-panel" aria-label="Code" onPointerDown={stop} onPointerMove={stop} onPointerUp={stop}>
        <h2>Code</h2>
        <div role="group" aria-label="Code from" class="code-origins">
          {ORIGINS.map((o) => (
            <button
              key={o.id}
              type="button"
              aria-label={o.label}
              aria-pressed={origin === o.id}
              disabled={o.id === "selection" && !selection}
              onClick={() => choose(o.id)}
            >
              {o.label}
            </button>
          ))}
        </div>
        {(origin === "text" || origin === "elements") && (
          <p class="code-hint">
            {boxes.length === 0
              ? origin === "elements"
                ? "No elements with text in this area."
                : "No lines recognised yet."
              : "Click lines or drag across them to pick them."}
          </p>
        )}
        <textarea
          ref={area}
          aria-label="Code text"
          value={text}
          spellcheck={false}
          onInput={(e) => setText((e.target as HTMLTextAreaElement).value)}
        />
        <label>
          Language
          <select aria-label="Language" value={lang} onChange={(e) => setLang((e.target as HTMLSelectElement).value)}>
            {LANGUAGES.map((l) => (
              <option key={l.id} value={l.id}>
                {l.label}
              </option>
            ))}
          </select>
        </label>
        <label>
          Theme
          <select aria-label="Theme" value={theme} onChange={(e) => setTheme((e.target as HTMLSelectElement).value)}>
            {CODE_THEMES.map((t) => (
              <option key={t.id} value={t.id}>
                {t.label}
              </option>
            ))}
          </select>
        </label>
        <label>
          <input
            type="checkbox"
            aria-label="Line numbers"
            checked={numbers}
            onChange={(e) => setNumbers((e.target as HTMLInputElement).checked)}
          />
          Line numbers
        </label>
        <button type="button" class="code-take" aria-label="Capture code" disabled={busy || text.trim() === ""} onClick={take}>
          Capture code
        </button>
        {note && <p role="status">{note}</p>}
        {failure && (
          <p role="alert" class="code-error">
            {failure}
          </p>
        )}
      </section>
    </>
  );
}
