// The Settings page's "Shortcuts" card: the capture chord (the leader chord), changed by
// pressing the new one, and the keys that follow it while the leader mode is armed.
import { useLayoutEffect, useState } from "preact/hooks";

import { LEADER_KEYS } from "../../lib/keymap";
import { errorText, invoke } from "../../lib/native";
import { useNative } from "../../lib/use-native";

export const NEEDS_MODIFIER = "A shortcut needs Ctrl, Alt or Super and one key";

const LEADER_LABELS: Record<string, string> = {
  "leader.draw": "Draw on the screen",
  "leader.dismiss": "Dismiss",
  "leader.quick": "Quick capture",
  "leader.screenshot": "Screenshot",
  "leader.record": "Record (with the screen-recording experiment)",
  "leader.scroll": "Scrolling capture",
  "leader.code": "Code capture",
  "leader.lastArea": "Capture the last area again",
  "leader.newCanvas": "New canvas",
};

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "Super", "OS", "AltGraph"]);

// The chord as the program stores it ("CmdOrCtrl+Alt+K"), from a key press; undefined for a
// press of a modifier alone. Letters and digits by their name, other keys by their code
// ("Space", "F5", "ArrowUp", "BracketLeft"), which the program's parser reads.
export function chordOf(e: KeyboardEvent): { chord: string; modified: boolean } | undefined {
  if (MODIFIER_KEYS.has(e.key)) return undefined;
  const code = e.code || e.key;
  const key = /^Key[A-Z]$/.test(code) || /^Digit[0-9]$/.test(code) ? code.slice(-1) : code;
  if (!key) return undefined;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push("CmdOrCtrl");
  if (e.altKey) parts.push("Alt");
  if (e.shiftKey) parts.push("Shift");
  if (e.metaKey) parts.push("Super");
  parts.push(key);
  return { chord: parts.join("+"), modified: e.ctrlKey || e.altKey || e.metaKey };
}

// The stored chord as this system names its keys.
export function chordText(chord: string): string {
  return chord
    .split("+")
    .map((p) => (/^(cmdorctrl|commandorcontrol|cmdorcontrol|commandorctrl|control)$/i.test(p) ? "Ctrl" : p))
    .join("+");
}

export function Shortcuts() {
  const chord = useNative<string>("get_shortcuts", ["shortcuts:changed"]);
  const labels = useNative<Record<string, string>>("positional_key_labels");
  const [recording, setRecording] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);

  // Listening starts with the render that shows the button pressed, so no key is missed.
  useLayoutEffect(() => {
    if (!recording) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === "Escape" && !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey) {
        setRecording(false);
        return;
      }
      const pressed = chordOf(e);
      if (!pressed) return;
      setRecording(false);
      if (!pressed.modified) {
        setError(NEEDS_MODIFIER);
        return;
      }
      invoke("set_shortcuts", { keychord: pressed.chord }).then(
        () => {
          setError(undefined);
          chord.reload();
        },
        (err) => setError(errorText(err)),
      );
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [recording]);

  const keyLabel = (key: string) => labels.value?.[key] ?? key;
  return (
    <section class="card" aria-label="Shortcuts">
      <h2>Shortcuts</h2>
      <div class="row">
        <span>Capture shortcut</span>
        <output class="mono" aria-label="Capture shortcut">
          {chord.value !== undefined ? chordText(chord.value) : ""}
        </output>
        <button
          type="button"
          aria-label="Change capture shortcut"
          aria-pressed={recording}
          onClick={() => {
            setError(undefined);
            setRecording(!recording);
          }}
        >
          {recording ? "Press the new shortcut…" : "Change capture shortcut"}
        </button>
      </div>
      {recording && <p class="dim">Press the keys together; Escape keeps the shortcut.</p>}
      {(error ?? chord.error) && <p class="failure">{error ?? chord.error}</p>}
      <h3>After the capture shortcut</h3>
      <table aria-label="Leader keys">
        <tbody>
          {LEADER_KEYS.map((k) => (
            <tr key={k.key}>
              <td class="mono">{keyLabel(k.key)}</td>
              <td>{LEADER_LABELS[k.action] ?? k.action}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}
