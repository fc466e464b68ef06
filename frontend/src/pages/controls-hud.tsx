// The controls HUD ("controls-hud"): the drawing palette while host drawing or a pointer
// style is on, the progress of a scrolling capture, and the state of a recording. Everything
// it shows comes from the program's controls state; everything it does is a command.
import "../styles/common.css";
import "../styles/hud.css";

import { render } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { DockedPanel, useDock } from "../lib/hud-dock";
import { errorText, invoke, listen } from "../lib/native";
import { usePluginItems } from "../lib/plugin-items";
import { startSurface } from "../lib/surface";
import { optionsKey } from "../lib/use-native";
import { followTheme } from "../lib/theme";
import { useWebcamPreview } from "../lib/webcam-preview";

interface Scrolling {
  method: string;
  area: string | null;
  tiles: number;
  maxTiles: number;
  position: number | null;
  hint: string | null;
  stopping: boolean;
  axis?: string;
}

interface ControlsState {
  viewedSource: string | null;
  fallbackSource: string | null;
  recording: boolean;
  countdown: number | null;
  timelapse: number | null;
  hostDrawing: boolean;
  tool: string;
  pointer: string;
  drawingPanel: boolean;
  canUndo: boolean;
  canRedo: boolean;
  isEmpty: boolean;
  hasInk?: boolean;
  orphans?: number;
  orphansShown?: boolean;
  coveredMarks?: number;
  scrolling: Scrolling | null;
  selectionStyle?: unknown;
  recordingKeys?: { enabled: boolean };
  webcam?: { enabled?: boolean } & Record<string, unknown>;
  recordingAudio?: { microphone?: boolean; systemAudio?: boolean } & Record<string, unknown>;
}

// How wide the corner asks for the camera's picture.
const CORNER_WIDTH = 240;

// One line of the saved drawings list, as the program answers it.
interface DrawingEntry {
  id: string;
  label: string;
  savedAt: string;
  shapes: number;
  autosave: boolean;
  deletable: boolean;
}

// The palette: tool names as the overlay knows them; the blur is the redaction tool with the
// blur effect.
const TOOLS: { id: string; tool: string; label: string; effect?: "mosaic" | "blur" }[] = [
  { id: "none", tool: "none", label: "Pointer" },
  { id: "select", tool: "select", label: "Select" },
  { id: "pen", tool: "pen", label: "Pen" },
  { id: "highlighter", tool: "highlighter", label: "Highlighter" },
  { id: "line", tool: "line", label: "Line" },
  { id: "arrow", tool: "arrow", label: "Arrow" },
  { id: "rect", tool: "rect", label: "Rectangle" },
  { id: "ellipse", tool: "ellipse", label: "Ellipse" },
  { id: "text", tool: "text", label: "Text" },
  { id: "counter", tool: "counter", label: "Counter" },
  { id: "image", tool: "image", label: "Image" },
  { id: "mosaic", tool: "mosaic", label: "Mosaic", effect: "mosaic" },
  { id: "blur", tool: "mosaic", label: "Blur", effect: "blur" },
  { id: "eraser", tool: "eraser", label: "Eraser" },
  { id: "deleter", tool: "deleter", label: "Deleter" },
  { id: "ruler", tool: "ruler", label: "Ruler" },
];

const COLOURS: { color: string; name: string }[] = [
  { color: "#C8102E", name: "Red" },
  { color: "#F5A623", name: "Orange" },
  { color: "#F8E71C", name: "Yellow" },
  { color: "#2EA043", name: "Green" },
  { color: "#1F6FEB", name: "Blue" },
  { color: "#FFFFFF", name: "White" },
  { color: "#111111", name: "Black" },
];

const POINTERS: { id: string; label: string }[] = [
  { id: "os", label: "System pointer" },
  { id: "arrowhead", label: "Arrowhead" },
  { id: "laser", label: "Laser" },
];

// What a drawing shortcut does: tools and pointer styles are chosen, undo, redo and clear
// go to the overlay as drawing controls, and the session ones close or discard the drawing.
function applyShortcut(action: string) {
  // While the overlay moves a selection, Escape puts it back instead of leaving the tool.
  if (action === "tool.none" && transforming) {
    fire("draw_control", { payload: { kind: "cancelStroke" } });
    return;
  }
  const tool = SHORTCUT_TOOLS[action];
  if (tool !== undefined) {
    fire("set_draw_tool", { tool });
    return;
  }
  switch (action) {
    case "tool.laser":
      fire("set_draw_pointer", { pointer: "laser" });
      return;
    case "tool.arrowhead":
      fire("set_draw_pointer", { pointer: "arrowhead" });
      return;
    case "view.cursorGrid":
      invoke<boolean>("get_cursor_grid").then((on) => fire("set_cursor_grid", { on: !on }), () => {});
      return;
    case "edit.delete":
      fire("draw_control", { payload: { kind: "eraseSelection" } });
      return;
    case "edit.selectAll":
      fire("draw_control", { payload: { kind: "selectAll" } });
      return;
    case "view.attachAuto":
      invoke<boolean>("get_attach_auto").then((on) => fire("set_attach_auto", { on: !on }), () => {});
      return;
  }
  const edit = SELECTION_EDITS[action];
  if (edit) {
    fire("draw_control", { payload: edit });
    return;
  }
  const nudge = NUDGES[action];
  if (nudge) {
    fire("draw_control", { payload: { kind: "nudgeSelection", dx: nudge[0], dy: nudge[1] } });
    return;
  }
  switch (action) {
    case "edit.undo":
    case "edit.redo":
    case "edit.clear":
      fire("draw_control", { payload: { kind: action.slice("edit.".length) } });
      return;
    case "session.close":
      fire("close_host_drawing");
      return;
    case "session.discard":
      fire("discard_host_drawing");
      return;
  }
  if (action === "view.marksMenu") {
    toggleMarksMenu();
    return;
  }
  // The sizes have nothing to act on in the overlay.
}

// Opens or closes the lost marks menu of the mounted panel (the marks shortcut).
let toggleMarksMenu = () => {};

// While the drawing's name has the caret the program takes no shortcut and this window has
// the keyboard; told once per change.
let nameTyping = false;
function typing(on: boolean) {
  if (on === nameTyping) return;
  nameTyping = on;
  fire("set_overlay_text_editing", { on });
}

// Whether an overlay is moving a selection ("overlay:transforming").
let transforming = false;

// What the user is to do next in a scrolling capture.
function guidance(s: Scrolling): string {
  if (s.stopping) return "Finishing the capture…";
  const scroll = s.axis === "horizontal" ? "Scroll slowly to the right through the content." : "Scroll slowly through the content.";
  switch (s.hint) {
    case "scroll":
      return scroll;
    case "tooFar":
      return "Too far: scroll back a little so the view overlaps what was captured.";
    case "tooFarBack":
      return "You scrolled back: scroll forward again.";
    case "moved":
      return "The window moved or is covered: put it back to go on.";
    default:
      return s.method === "manual" ? scroll : "Capturing while the content scrolls…";
  }
}

// The drawing shortcuts, live while the host draws with a tool: one binding per chord. The
// program reports each press as "shortcut:action" with the action id.
export const DRAWING_SHORTCUTS: readonly { action: string; chords: readonly string[] }[] = [
  { action: "tool.select", chords: ["V"] },
  { action: "tool.pen", chords: ["P", "B"] },
  { action: "tool.highlighter", chords: ["H"] },
  { action: "tool.arrow", chords: ["A"] },
  { action: "tool.line", chords: ["Shift+A"] },
  { action: "tool.rect", chords: ["R"] },
  { action: "tool.ellipse", chords: ["O"] },
  { action: "tool.mosaic", chords: ["M"] },
  { action: "tool.text", chords: ["T"] },
  { action: "tool.counter", chords: ["C"] },
  { action: "tool.eraser", chords: ["E"] },
  { action: "tool.deleter", chords: ["D"] },
  { action: "tool.ruler", chords: ["U"] },
  { action: "tool.laser", chords: ["Q"] },
  { action: "tool.arrowhead", chords: ["W"] },
  { action: "tool.none", chords: ["Escape"] },
  { action: "edit.undo", chords: ["CmdOrCtrl+Z"] },
  { action: "edit.redo", chords: ["CmdOrCtrl+Y", "CmdOrCtrl+Shift+Z"] },
  { action: "edit.delete", chords: ["Delete", "Backspace"] },
  { action: "edit.clear", chords: ["CmdOrCtrl+Shift+Backspace"] },
  { action: "edit.selectAll", chords: ["CmdOrCtrl+A"] },
  { action: "edit.copy", chords: ["CmdOrCtrl+C"] },
  { action: "edit.paste", chords: ["CmdOrCtrl+V"] },
  { action: "edit.duplicate", chords: ["CmdOrCtrl+D"] },
  { action: "edit.pasteInPlace", chords: ["CmdOrCtrl+Shift+V"] },
  { action: "edit.copyStyle", chords: ["CmdOrCtrl+Alt+C"] },
  { action: "edit.pasteStyle", chords: ["CmdOrCtrl+Alt+V"] },
  { action: "edit.nudgeUp", chords: ["Up"] },
  { action: "edit.nudgeDown", chords: ["Down"] },
  { action: "edit.nudgeLeft", chords: ["Left"] },
  { action: "edit.nudgeRight", chords: ["Right"] },
  { action: "edit.nudgeUpFar", chords: ["Shift+Up"] },
  { action: "edit.nudgeDownFar", chords: ["Shift+Down"] },
  { action: "edit.nudgeLeftFar", chords: ["Shift+Left"] },
  { action: "edit.nudgeRightFar", chords: ["Shift+Right"] },
  { action: "edit.bringForward", chords: ["CmdOrCtrl+]"] },
  { action: "edit.sendBackward", chords: ["CmdOrCtrl+["] },
  { action: "edit.bringToFront", chords: ["CmdOrCtrl+Shift+]"] },
  { action: "edit.sendToBack", chords: ["CmdOrCtrl+Shift+["] },
  { action: "edit.group", chords: ["CmdOrCtrl+G"] },
  { action: "edit.ungroup", chords: ["CmdOrCtrl+Shift+G"] },
  { action: "style.sizeDown", chords: ["["] },
  { action: "style.sizeUp", chords: ["]"] },
  { action: "view.cursorGrid", chords: ["G"] },
  { action: "view.attachAuto", chords: ["`"] },
  { action: "view.marksMenu", chords: ["Shift+`"] },
  { action: "session.close", chords: ["CmdOrCtrl+W"] },
  { action: "session.discard", chords: ["CmdOrCtrl+Shift+W"] },
];

// The selection's edits: the drawing control each shortcut sends.
const SELECTION_EDITS: Record<string, Record<string, unknown>> = {
  "edit.copy": { kind: "copySelection" },
  "edit.paste": { kind: "pasteClipboard" },
  "edit.pasteInPlace": { kind: "pasteInPlace" },
  "edit.duplicate": { kind: "duplicateSelection" },
  "edit.copyStyle": { kind: "copyStyle" },
  "edit.pasteStyle": { kind: "pasteStyle" },
  "edit.bringForward": { kind: "restack", move: "forward" },
  "edit.sendBackward": { kind: "restack", move: "backward" },
  "edit.bringToFront": { kind: "restack", move: "front" },
  "edit.sendToBack": { kind: "restack", move: "back" },
  "edit.group": { kind: "groupSelection" },
  "edit.ungroup": { kind: "ungroupSelection" },
};

// The selection's buttons on the palette.
const SELECTION_BUTTONS: { label: string; payload: Record<string, unknown>; needsSelection: boolean }[] = [
  { label: "Copy", payload: SELECTION_EDITS["edit.copy"], needsSelection: true },
  { label: "Paste", payload: SELECTION_EDITS["edit.paste"], needsSelection: false },
  { label: "Duplicate", payload: SELECTION_EDITS["edit.duplicate"], needsSelection: true },
  { label: "Bring forward", payload: SELECTION_EDITS["edit.bringForward"], needsSelection: true },
  { label: "Send backward", payload: SELECTION_EDITS["edit.sendBackward"], needsSelection: true },
  { label: "Bring to front", payload: SELECTION_EDITS["edit.bringToFront"], needsSelection: true },
  { label: "Send to back", payload: SELECTION_EDITS["edit.sendToBack"], needsSelection: true },
  { label: "Group", payload: SELECTION_EDITS["edit.group"], needsSelection: true },
  { label: "Ungroup", payload: SELECTION_EDITS["edit.ungroup"], needsSelection: true },
  // The selected pen strokes become the text the program reads in them.
  { label: "Read handwriting", payload: { kind: "readHandwriting" }, needsSelection: true },
];

const RULER_UNITS: { id: string; label: string }[] = [
  { id: "px", label: "Pixels" },
  { id: "pt", label: "Points" },
  { id: "pct", label: "Percent of width" },
];

// How far each nudge moves the selection, in page units.
const NUDGES: Record<string, [number, number]> = {
  "edit.nudgeUp": [0, -1],
  "edit.nudgeDown": [0, 1],
  "edit.nudgeLeft": [-1, 0],
  "edit.nudgeRight": [1, 0],
  "edit.nudgeUpFar": [0, -10],
  "edit.nudgeDownFar": [0, 10],
  "edit.nudgeLeftFar": [-10, 0],
  "edit.nudgeRightFar": [10, 0],
};

// The tool each tool action chooses; the pointer styles are the pointer's, not a tool.
const SHORTCUT_TOOLS: Record<string, string> = {
  "tool.select": "select",
  "tool.pen": "pen",
  "tool.highlighter": "highlighter",
  "tool.arrow": "arrow",
  "tool.line": "line",
  "tool.rect": "rect",
  "tool.ellipse": "ellipse",
  "tool.mosaic": "mosaic",
  "tool.text": "text",
  "tool.counter": "counter",
  "tool.eraser": "eraser",
  "tool.deleter": "deleter",
  "tool.ruler": "ruler",
  "tool.none": "none",
};

// Elapsed presentation time as "m:ss" (minutes unbounded, seconds two digits).
function elapsedText(secs: number): string {
  const whole = Number.isFinite(secs) && secs > 0 ? Math.floor(secs) : 0;
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

interface TakeTime {
  // The time recorded so far (the presentation seconds), null until the first answer.
  secs: number | null;
  // Paused, from wherever it was paused.
  paused: boolean;
}

// The running recording's time and whether it is paused, read once a second while `on` and
// again at once when `read` is called; nothing recorded and not paused while none answers.
function useRecordingTime(on: boolean): TakeTime & { read: () => void } {
  const [time, setTime] = useState<TakeTime>({ secs: null, paused: false });
  const reader = useRef<() => void>(() => {});
  useEffect(() => {
    if (!on) {
      setTime({ secs: null, paused: false });
      reader.current = () => {};
      return;
    }
    let live = true;
    const read = () =>
      invoke<{ durationSecs?: unknown; paused?: unknown } | null>("get_recording_status").then(
        (s) => {
          if (!live) return;
          setTime({
            secs: s && typeof s.durationSecs === "number" ? s.durationSecs : null,
            paused: s?.paused === true,
          });
        },
        () => {},
      );
    reader.current = () => void read();
    read();
    const timer = setInterval(read, 1000);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [on]);
  return { ...time, read: () => reader.current() };
}

const fire = (command: string, args: Record<string, unknown> = {}) =>
  invoke(command, args).catch(() => {
    // The palette's controls are fire-and-forget; the state that follows shows the outcome.
  });

function ControlsHud() {
  const [state, setState] = useState<ControlsState | null>(null);
  const [effect, setEffect] = useState<"mosaic" | "blur">("mosaic");
  const [color, setColor] = useState(COLOURS[0].color);
  const [size, setSize] = useState(4);
  const [unit, setUnit] = useState("px");
  const [name, setName] = useState("");
  const [note, setNote] = useState("");
  const [drawings, setDrawings] = useState<DrawingEntry[]>([]);
  const [drawingsNote, setDrawingsNote] = useState("");
  const [marksOpen, setMarksOpen] = useState(false);
  const dock = useDock("drawing", { edge: "bottom", offset: 0.5 });
  // The built-in pointer styles, then the cursors the installed plugins provide.
  const cursors = usePluginItems("cursors").items;
  const pointers = [...POINTERS, ...cursors.map((c) => ({ id: c.key, label: `${c.label} (${c.plugin})` }))];
  // The plugin cursors' icons, the chosen one shown beside the choice.
  const [icons, setIcons] = useState<Record<string, { icon: { png: string } | null; sprite?: { png: string } | null } | null>>({});
  const cursorKeys = cursors.map((c) => c.key).join("\n");
  useEffect(() => {
    if (cursors.length === 0) return;
    invoke<Record<string, { icon: { png: string } | null } | null>>("cursor_icons", { kinds: cursors.map((c) => c.key) }).then(
      (answer) => setIcons(answer && typeof answer === "object" ? answer : {}),
      () => setIcons({}),
    );
  }, [cursorKeys]);
  const chosenIcon = state ? icons[state.pointer] : undefined;
  const pointerIcon = chosenIcon?.icon?.png ?? chosenIcon?.sprite?.png;

  // The drawing shortcuts go to the program once; their presses act like the palette.
  useEffect(() => {
    fire("set_drawing_shortcuts", {
      bindings: DRAWING_SHORTCUTS.flatMap((s) => s.chords.map((chord) => ({ chord, action: s.action }))),
    });
    const stopTransforming = listen("overlay:transforming", (payload) => {
      const p = payload as { on?: unknown } | null;
      transforming = p?.on === true;
    });
    const stopShortcuts = listen("shortcut:action", (payload) => {
      const p = payload as { action?: unknown; phase?: unknown } | null;
      if (!p || p.phase !== "down" || typeof p.action !== "string") return;
      applyShortcut(p.action);
    });
    return () => {
      stopTransforming();
      stopShortcuts();
    };
  }, []);

  useEffect(() => {
    let heard = false;
    const take = (s: unknown) => {
      if (s && typeof s === "object") setState(s as ControlsState);
    };
    const stop = listen("controls-hud:state", (s) => {
      heard = true;
      take(s);
    });
    // The whole record once, unless a newer one has already arrived.
    invoke("controls_hud_get_state").then((s) => heard || take(s), () => {});
    return stop;
  }, []);

  const take = useRecordingTime(state?.recording === true);
  const paused = take.paused;

  useEffect(() => {
    toggleMarksMenu = () => setMarksOpen((open) => !open);
    return () => {
      toggleMarksMenu = () => {};
    };
  }, []);

  // The saved drawings of the display the panel works on, read again whenever it may have
  // changed: another display, drawing on or off, a save, load, delete or discard here.
  const listDrawings = () =>
    invoke<DrawingEntry[]>("list_drawings").then(
      (list) => setDrawings(Array.isArray(list) ? list : []),
      (e) => setDrawingsNote(`The saved drawings could not be listed: ${errorText(e)}`),
    );
  const panelSource = state ? state.viewedSource ?? state.fallbackSource : null;
  const panelShown = state?.drawingPanel === true;
  useEffect(() => {
    if (panelShown) void listDrawings();
  }, [panelSource, panelShown]);
  useEffect(() => listen("drawing:changed", () => void listDrawings()), []);

  // The webcam overlay's corner while a recording runs or counts down with the overlay on;
  // the program stops the camera by itself once nobody asks and nothing records.
  const cornerShown =
    state !== null && (state.recording || state.countdown !== null) && state.webcam?.enabled === true;
  const corner = useWebcamPreview(cornerShown, CORNER_WIDTH);
  // What the recording bar's switches could not change.
  const [barNote, setBarNote] = useState("");
  const setSwitch = (command: string, config: Record<string, unknown>) =>
    invoke(command, { config }).then(
      () => setBarNote(""),
      (e) => setBarNote(`That could not be changed: ${errorText(e)}`),
    );

  if (!state) return null;
  const drawing = state.drawingPanel;
  const recordingShown = state.recording || state.countdown !== null;
  const webcamOn = state.webcam?.enabled === true;
  const microphoneOn = state.recordingAudio?.microphone === true;
  const systemAudioOn = state.recordingAudio?.systemAudio === true;
  // A timelapse leaves the take's sound out: the sound switches are not shown on meanwhile.
  const soundLeftOut = state.timelapse !== null;
  const scrolling = state.scrolling;
  if (!drawing && !recordingShown && !scrolling) return null;

  const chooseTool = (t: (typeof TOOLS)[number]) => {
    if (t.effect) {
      setEffect(t.effect);
      fire("draw_control", { payload: { kind: "style", style: { mosaic: { effect: t.effect, strength: 4 } } } });
    }
    fire("set_draw_tool", { tool: t.tool });
  };
  // A style chosen while shapes are selected goes to them as well as to what is drawn next.
  const selection = state.selectionStyle !== null && state.selectionStyle !== undefined;
  const styleChange = (style: Record<string, unknown>) => {
    fire("draw_control", { payload: { kind: "style", style } });
    if (selection) fire("draw_control", { payload: { kind: "styleSelection", style } });
  };
  const pickColour = (c: string) => {
    setColor(c);
    styleChange({ color: c });
  };
  const saveDrawing = () => {
    const title = name.trim() || `Drawing ${new Date().toLocaleString()}`;
    const target = state.viewedSource ?? state.fallbackSource;
    setNote("Saving…");
    invoke("save_drawing", { name: title, ...(target ? { source: target } : {}) }).then(
      () => {
        setNote(`Saved “${title}”`);
        setName("");
      },
      (e) => setNote(`The drawing could not be saved: ${errorText(e)}`),
    ).finally(() => void listDrawings());
  };
  // A saved drawing's action: its command, what the note says meanwhile and after a failure.
  const drawingAction = (command: string, args: Record<string, unknown>, doing: string, failed: string) => {
    setDrawingsNote(doing);
    invoke(command, args)
      .then(
        () => setDrawingsNote(""),
        (e) => setDrawingsNote(`${failed}: ${errorText(e)}`),
      )
      .finally(() => void listDrawings());
  };
  const revealFolder = () =>
    invoke("reveal_drawings_folder").then(
      () => setDrawingsNote(""),
      (e) => setDrawingsNote(`The drawings folder could not be shown: ${errorText(e)}`),
    );
  // A colour taken from the screen; none (the pick was cancelled) keeps the colour.
  const sampleColour = () => {
    setNote("Click anywhere on the screen to take its colour…");
    invoke<string | null>("sample_screen_color").then(
      (c) => {
        setNote("");
        if (typeof c === "string" && c !== "") pickColour(c);
      },
      (e) => setNote(`The colour could not be taken: ${errorText(e)}`),
    );
  };
  const orphans = state.orphans ?? 0;
  const orphansShown = state.orphansShown ?? false;
  const current = (t: (typeof TOOLS)[number]) => state.tool === t.tool && (!t.effect || t.effect === effect);

  return (
    <DockedPanel dock={dock} class="controls" label="Controls">
        {drawing && (
          <div class="controls-drawing" role="group" aria-label="Drawing">
            <div class="hud-row" role="toolbar" aria-label="Drawing tools">
              {TOOLS.map((t) => (
                <button key={t.id} type="button" aria-label={t.label} aria-pressed={state.hostDrawing && current(t)} onClick={() => chooseTool(t)}>
                  {t.label}
                </button>
              ))}
            </div>
            <div class="hud-row">
              <span role="group" aria-label="Colours" class="swatches">
                {COLOURS.map((c) => (
                  <button
                    key={c.color}
                    type="button"
                    class="swatch"
                    aria-label={`Colour ${c.name}`}
                    aria-pressed={color.toLowerCase() === c.color.toLowerCase()}
                    style={{ background: c.color }}
                    onClick={() => pickColour(c.color)}
                  />
                ))}
              </span>
              <input type="color" aria-label="Colour" value={color} onChange={(e) => pickColour((e.target as HTMLInputElement).value)} />
              <button type="button" aria-label="Pick a colour from the screen" onClick={sampleColour}>
                Pick a colour from the screen
              </button>
              <label class="width">
                Width
                <input
                  type="range"
                  aria-label="Width"
                  min={1}
                  max={24}
                  step={1}
                  value={size}
                  onChange={(e) => {
                    const v = Number((e.target as HTMLInputElement).value);
                    setSize(v);
                    styleChange({ size: v });
                  }}
                />
              </label>
              {state.tool === "ruler" && (
                <select
                  aria-label="Ruler unit"
                  value={unit}
                  onChange={(e) => {
                    const v = (e.target as HTMLSelectElement).value;
                    setUnit(v);
                    fire("draw_control", { payload: { kind: "style", style: { unit: v } } });
                  }}
                >
                  {RULER_UNITS.map((u) => (
                    <option key={u.id} value={u.id}>
                      {u.label}
                    </option>
                  ))}
                </select>
              )}
              <select key={optionsKey([...pointers.map((p) => p.id), state.pointer])} aria-label="Pointer style" value={state.pointer} onChange={(e) => fire("set_draw_pointer", { pointer: (e.target as HTMLSelectElement).value })}>
                {(pointers.some((p) => p.id === state.pointer) ? pointers : [...pointers, { id: state.pointer, label: state.pointer }]).map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.label}
                  </option>
                ))}
              </select>
              {pointerIcon && <img class="pointer-icon" src={pointerIcon} alt={`${pointers.find((p) => p.id === state.pointer)?.label ?? state.pointer} icon`} width={20} height={20} />}
            </div>
            {state.tool === "select" && (
              <div class="hud-row" role="toolbar" aria-label="Selection">
                {SELECTION_BUTTONS.map((b) => (
                  <button key={b.label} type="button" aria-label={b.label} disabled={b.needsSelection && !selection} onClick={() => fire("draw_control", { payload: b.payload })}>
                    {b.label}
                  </button>
                ))}
              </div>
            )}
            <div class="hud-row">
              <button type="button" aria-label="Undo" disabled={!state.canUndo} onClick={() => fire("draw_control", { payload: { kind: "undo" } })}>
                Undo
              </button>
              <button type="button" aria-label="Redo" disabled={!state.canRedo} onClick={() => fire("draw_control", { payload: { kind: "redo" } })}>
                Redo
              </button>
              <button type="button" aria-label="Delete selected" disabled={!selection} onClick={() => fire("draw_control", { payload: { kind: "eraseSelection" } })}>
                Delete selected
              </button>
              <button type="button" aria-label="Clear" disabled={state.isEmpty} onClick={() => fire("draw_control", { payload: { kind: "clear" } })}>
                Clear
              </button>
              <input
                aria-label="Drawing name"
                placeholder="Drawing name"
                value={name}
                onInput={(e) => setName((e.target as HTMLInputElement).value)}
                onPointerDown={() => typing(true)}
                onFocus={() => typing(true)}
                onBlur={() => typing(false)}
                onKeyDown={(e) => {
                  // Typed letters are the name's, not drawing shortcuts; Enter and Escape
                  // hand the keyboard back.
                  if (e.key === "Enter" || e.key === "Escape") (e.target as HTMLInputElement).blur();
                }}
              />
              <button type="button" aria-label="Save drawing" disabled={state.isEmpty} onClick={saveDrawing}>
                Save drawing
              </button>
              <button type="button" aria-label="Drawing off" onClick={() => fire("set_host_drawing", { on: false })}>
                Drawing off
              </button>
              <button type="button" aria-label="Clear every display" disabled={!state.hasInk} onClick={() => fire("clear_all_ink")}>
                Clear every display
              </button>
            </div>
            {orphans > 0 && (
              <div class="hud-row">
                <button type="button" aria-label={`Lost marks (${orphans})`} aria-expanded={marksOpen} onClick={() => setMarksOpen(!marksOpen)}>
                  Lost marks ({orphans})
                </button>
                {marksOpen && (
                  <span role="group" aria-label="Lost marks">
                    <button
                      type="button"
                      aria-label="Show lost marks"
                      aria-pressed={orphansShown}
                      onClick={() => fire("draw_control", { payload: { kind: "showOrphans", on: !orphansShown } })}
                    >
                      Show
                    </button>
                    <button type="button" aria-label="Keep lost marks in place" onClick={() => fire("draw_control", { payload: { kind: "flattenOrphans" } })}>
                      Keep in place
                    </button>
                    <button type="button" aria-label="Remove lost marks" onClick={() => fire("draw_control", { payload: { kind: "removeOrphans" } })}>
                      Remove
                    </button>
                  </span>
                )}
              </div>
            )}
            <div class="hud-row" role="group" aria-label="Saved drawings">
              <span>Saved drawings</span>
              {drawings.length === 0 && <span class="dim">None yet</span>}
              <ul class="saved-drawings">
                {drawings.map((d) => (
                  <li key={d.id}>
                    <span>
                      {d.label}
                      {d.shapes > 0 ? ` · ${d.shapes} ${d.shapes === 1 ? "shape" : "shapes"}` : ""}
                    </span>
                    <button type="button" aria-label={`Load ${d.label}`} onClick={() => drawingAction("load_drawing", { id: d.id }, "Loading…", "The drawing could not be loaded")}>
                      Load
                    </button>
                    {d.deletable && (
                      <button type="button" aria-label={`Delete ${d.label}`} onClick={() => drawingAction("delete_drawing", { id: d.id }, "Deleting…", "The drawing could not be deleted")}>
                        Delete
                      </button>
                    )}
                    {d.autosave && (
                      <button type="button" aria-label={`Discard ${d.label}`} onClick={() => drawingAction("discard_autosave", {}, "Discarding…", "The autosave could not be discarded")}>
                        Discard
                      </button>
                    )}
                  </li>
                ))}
              </ul>
              <button type="button" aria-label="Show the drawings folder" onClick={revealFolder}>
                Show the drawings folder
              </button>
              {drawingsNote && (
                <p class="hud-note" role="status">
                  {drawingsNote}
                </p>
              )}
            </div>
            {note && (
              <p class="hud-note" role="status">
                {note}
              </p>
            )}
          </div>
        )}
        {scrolling && (
          <div class="controls-scrolling" role="group" aria-label="Scrolling capture">
            <p role="status">{guidance(scrolling)}</p>
            <progress aria-label="Captured frames" value={scrolling.tiles} max={Math.max(1, scrolling.maxTiles)} />
            <span>
              {scrolling.tiles} of {scrolling.maxTiles} frames
            </span>
            <button type="button" aria-label="Stop scrolling capture" disabled={scrolling.stopping} onClick={() => fire("captures_stop_scrolling_capture")}>
              Stop
            </button>
          </div>
        )}
        {recordingShown && (
          <div class="controls-recording" role="group" aria-label="Recording">
            <p role="status">
              {state.countdown !== null
                ? `Recording starts in ${state.countdown}`
                : `${paused ? "Paused" : "Recording"} ${elapsedText(take.secs ?? 0)}`}
              {state.timelapse !== null && state.timelapse !== 1 ? ` · timelapse ×${state.timelapse}` : ""}
            </p>
            {state.countdown !== null && (
              <button type="button" aria-label="Cancel the countdown" onClick={() => fire("recording_cancel_countdown")}>
                Cancel
              </button>
            )}
            {[
              { label: "Webcam in the recording", text: "Webcam", on: webcamOn, command: "set_webcam_overlay", record: state.webcam, key: "enabled" },
              { label: "Record the microphone", text: "Microphone", on: microphoneOn, command: "set_recording_audio", record: state.recordingAudio, key: "microphone", sound: true },
              { label: "Record the computer's sound", text: "Sound", on: systemAudioOn, command: "set_recording_audio", record: state.recordingAudio, key: "systemAudio", sound: true },
            ].map((w) => (
              <button
                key={w.label}
                type="button"
                aria-label={w.label}
                aria-pressed={w.on && !(w.sound && soundLeftOut)}
                disabled={w.sound && soundLeftOut}
                onClick={() => setSwitch(w.command, { ...(w.record ?? {}), [w.key]: !w.on })}
              >
                {w.text}
              </button>
            ))}
            {soundLeftOut && <p role="note">Sound is not recorded at timelapse speed</p>}
            {barNote && <p role="alert">{barNote}</p>}
            {corner && (
              <img class="controls-webcam-corner" alt="Webcam overlay" src={corner.dataUrl} width={Math.min(corner.width, CORNER_WIDTH)} />
            )}
            {state.recording && (
              <>
                <button
                  type="button"
                  aria-label={paused ? "Resume recording" : "Pause recording"}
                  aria-pressed={paused}
                  onClick={() => invoke(paused ? "resume_recording" : "pause_recording").then(take.read, take.read)}
                >
                  {paused ? "Resume" : "Pause"}
                </button>
                <button
                  type="button"
                  aria-label="Record keys pressed"
                  aria-pressed={state.recordingKeys?.enabled ?? false}
                  onClick={() => fire("set_recording_keys", { config: { enabled: !(state.recordingKeys?.enabled ?? false) } })}
                >
                  Keys
                </button>
                <button type="button" aria-label="Timelapse on or off" aria-pressed={state.timelapse !== null} onClick={() => fire("toggle_recording_timelapse", { speed: 4 })}>
                  Timelapse
                </button>
                {/* Stop stays where the user found it while the panel grows (the camera's corner
                    comes, the drawing tools join it), from take to take. */}
                <button type="button" aria-label="End recording" data-hud-keep onClick={() => fire("stop_recording")}>
                  Stop
                </button>
              </>
            )}
          </div>
        )}
    </DockedPanel>
  );
}

followTheme();
startSurface(() => {
  const root = document.getElementById("root");
  if (!root) throw new Error("the controls HUD page has no root");
  render(<ControlsHud />, root);
});
