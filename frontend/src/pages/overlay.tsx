// The drawing overlay over a capture source ("overlay:<capture source id>"): a transparent
// surface on which the pointer draws with the tool and style chosen on the controls HUD.
// Every change travels as put operations to the program, which keeps the drawing, hands it
// to connected clients and sends it back to this page with what others drew.
import "../styles/overlay.css";

import { eraserCut, renderScene, renderShape, TEXT_FONTS, visibleIntervals, type Backdrop } from "../lib/draw-render";
import { compose, invert, keyBetween, SceneStore, type Point, type PutOp, type Shape, type Style, type Transform } from "../lib/draw-scene";
import { kindOf } from "../lib/format";
import { invoke, listen, windowLabel } from "../lib/native";
import { handwritingPng, strokeBounds } from "../lib/handwriting";
import { followClip } from "../lib/overlay-clip";
import { exportMarks, sceneDocument, translucent, type DrawShape } from "../lib/still-edit";
import { startSurface } from "../lib/surface";

const source = windowLabel().startsWith("overlay:") ? windowLabel().slice("overlay:".length) : "";
const author = "o" + Math.random().toString(16).slice(2, 10);

type Tool = string;
const DRAG_TOOLS = new Set(["arrow", "line", "rect", "ellipse", "mosaic"]);
const ERASERS = new Set(["eraser", "deleter"]);
const ERASER_REACH = 8;
// The shapes whose outline the eraser cuts instead of taking the whole shape.
const OUTLINED = new Set(["arrow", "rect", "ellipse"]);

// One user action, undone and redone as a whole: the shapes it created or removed, or the
// fields it changed on shapes (a move, a new style) with their values before and after.
interface Change {
  id: string;
  before: Record<string, unknown>;
  after: Record<string, unknown>;
  // A change of a frame (a group's holder) rather than of a shape.
  frame?: boolean;
}
interface Action {
  ids: string[];
  deletedAfter: boolean;
  changes?: Change[];
}

// A drag of the selection, by its body (a move) or by a handle (a resize about the opposite
// corner, or a turn about the centre): where it started, the shapes' placements on the page
// when it started, and the placement change `m` it makes so far.
interface Moving {
  kind: "move" | "scale" | "rotate";
  from: Point;
  anchor: Point;
  start: Map<string, Transform>;
  m: Transform;
}

// What copy puts aside: the shapes as they stand on the page, each with the group it was in.
interface ClipItem {
  fields: Record<string, unknown>;
  group: string | null;
}
const CLIPBOARD_KEY = "orvane.drawing.clipboard";
// How far a paste or a duplicate lands from what it copies, in page units.
const PASTE_OFFSET = 10;
// The handles of the selection, in CSS pixels: their half size and the turn handle's height
// above the selection.
const HANDLE = 5;
const TURN_HANDLE = 24;
const RESTACK_MOVES = new Set(["forward", "backward", "front", "back"]);

// What a drawing could hang on, as the program reads it: a display's screen with its windows
// (bottom-most first), or the source's own window, each with its interface elements; frames
// [x, y, width, height] in screen pixels.
interface AttachNode {
  id: string;
  kind: "screen" | "window" | "element";
  role?: string | null;
  label?: string | null;
  app?: string | null;
  frame: number[];
  children?: AttachNode[];
}
// One rung of the attach ladder: what a drawing under the pointer could hang on, with its box
// in CSS pixels of this window.
interface Rung {
  id?: string;
  name: string;
  kind: "screen" | "window" | "element";
  role?: string;
  rect?: { x: number; y: number; w: number; h: number };
}
// How often, and how many times, the element tree is asked for again while it is not ready.
const ATTACH_RETRY_MS = 600;
const ATTACH_RETRIES = 5;

const SELECT_REACH = 6;
const IDENTITY_T: Transform = [1, 0, 0, 1, 0, 0];
// The longest side of the copy of a picture that travels inside the drawing.
const PICTURE_COPY_SIDE = 1024;
const NUDGE_STEP = 1;

interface Draft {
  shape: Shape;
  from: Point;
}

const fire = (command: string, args: Record<string, unknown>) => {
  invoke(command, args).catch(() => {
    // Drawing traffic is fire-and-forget: the program keeps no answer for the page.
  });
};

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

class Overlay {
  private store = new SceneStore();
  private epoch: number | null = null;
  private count = 0;
  private counter = 0;
  private seq = 0;
  private tool: Tool = "none";
  private style: Style = { color: "#C8102E", size: 4, background: "#F6F2EC" };
  private editable = true;
  private editableHeard = false;
  // The native ink window of this source: whether it runs, the scene and viewport last
  // handed to it (JSON; "" before any), and whether it answered that this scene is on the
  // screen. While it shows the scene the page keeps its own canvas clear of the ink.
  private nativeInk = false;
  private handed = "";
  private nativeShows = false;
  // What lies beneath the overlay, for mosaic and blur areas: asked for once a second while
  // one is drawn here, never twice at once.
  private backdrop: Backdrop | null = null;
  private backdropAsked = false;
  private backdropTimer: number | null = null;
  private undoStack: Action[] = [];
  private redoStack: Action[] = [];
  private draft: Draft | null = null;
  // Highlighter strokes waiting for the text under them before they are kept.
  private snapping: Shape[] = [];
  private erasing: Set<string> | null = null;
  // The outline stretches the eraser's drag has taken so far, per shape.
  private cutting = new Map<string, [number, number][]>();
  // The shapes the select tool holds, and its drag in progress.
  private selected = new Set<string>();
  private moving: Moving | null = null;
  private reportedSelection = "";
  // The ruler's last measure: shown until the next press, never part of the drawing.
  private ruler: { from: Point; to: Point } | null = null;
  private rulerReading: HTMLElement | null = null;
  private provisional = new Map<string, Shape>();
  private cursors = new Map<string, { x: number; y: number; color: string }>();
  private nextCounter = 1;
  private reported = "";
  private reportedCounter = 1;
  // Whether the drawing has shapes, as last told to the program (null before the first).
  private reportedPresent: boolean | null = null;
  // The marks that lost what they hang on: the targets the program said are gone, those
  // that windows above cover whole, whether the lost marks show, and the count last told.
  private goneTargets = new Set<string>();
  private coveredTargets = new Set<string>();
  private orphansShown = true;
  private reportedOrphans = "";
  // The stored pictures by hash (their addresses), and addresses that would not load.
  private storedPictures = new Map<string, string>();
  private failedPictures = new Set<string>();
  private textBox: HTMLInputElement | null = null;
  private toolHeard = false;
  private styleHeard = false;
  private g: CanvasRenderingContext2D;

  constructor(private canvas: HTMLCanvasElement) {
    this.g = canvas.getContext("2d")!;
  }

  // Page units per CSS pixel and back: the page is 1000 units wide.
  private get k() {
    return Math.max(1, window.innerWidth) / 1000;
  }
  private view(): Transform {
    return [this.k, 0, 0, this.k, 0, 0];
  }

  start() {
    this.resize();
    window.addEventListener("resize", () => this.resize());
    const c = this.canvas;
    c.addEventListener("pointerdown", (e) => this.down(e));
    c.addEventListener("pointermove", (e) => this.move(e));
    c.addEventListener("pointerup", (e) => this.up(e));
    c.addEventListener("pointercancel", () => this.pointerCancelled());
    c.addEventListener("pointerleave", () => this.hover(null));
    window.addEventListener("keydown", (e) => this.key(e));

    listen("overlay:ops", (p) => this.takeOps(p, false));
    listen("overlay:attach-poses", (p) => this.takePoses(p));
    listen("overlay:attach-stale", (p) => this.attachStale(p));
    // Attaching follows the stored switch, which the backtick shortcut turns.
    listen("attach-auto:changed", (p) => this.setAttachAuto((p as { on?: unknown } | null)?.on === true));
    invoke<boolean>("get_attach_auto").then((on) => this.setAttachAuto(on === true), () => {});
    window.addEventListener("pagehide", () => this.bindTargets([]));
    listen("overlay:control", (p) => this.control(p));
    listen("drawing-pictures:changed", () => this.pullPictures());
    this.pullPictures();
    listen("overlay:scene-request", (p) => this.answerScene(p));
    listen("overlay:document-request", (p) => this.answerDocument(p));
    listen("overlay:provisional", (p) => this.takeFrame(p));
    listen("overlay:transform", (p) => this.takeFrame(p));
    listen("overlay:cursor", (p) => this.takeCursor(p));
    listen("overlay:editable", (p) => {
      if (isObject(p) && typeof p.on === "boolean") {
        this.editableHeard = true;
        this.setEditable(p.on);
      }
    });
    listen("overlay:native-ink", (p) => {
      if (isObject(p) && typeof p.on === "boolean") {
        this.nativeInk = p.on;
        this.changed();
      }
    });

    // What the program holds now, unless a control has already said newer.
    // The overlay takes the pointer exactly while a tool is chosen; an "overlay:editable"
    // sent before this page listened is otherwise lost.
    invoke<string>("draw_tool").then((t) => {
      if (typeof t !== "string") return;
      if (!this.toolHeard) this.setTool(t);
      if (!this.editableHeard) this.setEditable(t !== "none");
    }, () => {});
    invoke<{ style?: unknown }>("overlay_pointer_state").then(
      (s) => isObject(s?.style) && !this.styleHeard && this.setStyle(s!.style as Partial<Style>),
      () => {},
    );
    followClip(source);
    invoke<boolean>("overlay_native_ink", { source }).then((on) => {
      if (typeof on === "boolean" && on !== this.nativeInk) {
        this.nativeInk = on;
        this.changed();
      }
    }, () => {});
    this.sync();
    // Text drawn before the handwriting face arrives is drawn again with it.
    document.fonts?.load(`24px ${TEXT_FONTS}`).then(() => this.redraw(), () => {});
  }

  // ---- the drawing's traffic ----

  private sync() {
    invoke("overlay_draw_sync", { source, epoch: this.epoch, have: this.count }).then((r) => this.takeOps(r, true), () => {});
  }

  // A batch of the drawing: applied when it follows what the page holds, a reset when a new
  // epoch starts at 0, else the page asks for what it misses.
  private takeOps(payload: unknown, fromSync: boolean) {
    if (!isObject(payload) || typeof payload.base !== "number" || !Array.isArray(payload.ops)) return;
    const epoch = typeof payload.epoch === "number" ? payload.epoch : null;
    const base = payload.base;
    const ops = payload.ops as PutOp[];
    if (epoch !== this.epoch) {
      if (base !== 0 && !fromSync) return this.sync();
      this.store.clear();
      this.epoch = epoch;
      this.count = 0;
      this.undoStack = [];
      this.redoStack = [];
    } else if (base > this.count) {
      if (!fromSync) this.sync();
      return;
    }
    for (const op of ops) {
      if (isObject(op) && isObject(op.stamp) && typeof op.stamp.c === "number") this.counter = Math.max(this.counter, op.stamp.c);
    }
    this.store.applyBatch(ops);
    this.count = Math.max(this.count, base + ops.length);
    this.changed();
  }

  private stamp() {
    this.counter += 1;
    return { c: this.counter, a: author };
  }

  private emit(ops: PutOp[]) {
    if (ops.length === 0) return;
    this.store.applyBatch(ops);
    fire("draw_emit_ops", { source, ops });
    this.changed();
  }

  // The op of a change: a shape's fields, or a frame's.
  private op(id: string, fields: Record<string, unknown>, frame = false): PutOp {
    return frame ? { kind: "frame", id, stamp: this.stamp(), fields } : { id, stamp: this.stamp(), fields };
  }

  private setDeleted(ids: string[], deleted: boolean) {
    this.emit(ids.map((id) => ({ id, stamp: this.stamp(), fields: { deleted } })));
  }

  private record(action: Action) {
    this.undoStack.push(action);
    this.redoStack = [];
  }

  private newId() {
    this.seq += 1;
    return `${author}:${this.seq}`;
  }

  // An ordering key above every shape of the drawing, whoever wrote the keys.
  private zKey() {
    return counterKey(this.counter + 1, this.topZ());
  }

  // A key above `after`, for several new shapes placed on top one after the other.
  private zAbove(after: string | null) {
    this.counter += 1;
    return counterKey(this.counter, after);
  }

  private topZ(): string | null {
    let top: string | null = null;
    for (const s of this.live()) if (top === null || s.z > top) top = s.z;
    return top;
  }

  private commit(shape: Shape) {
    const frame = this.attachFrame();
    const fields: Record<string, unknown> = {
      type: shape.type,
      transform: frame ? compose(invert(frame.matrix), shape.transform) : shape.transform,
      geometry: shape.geometry,
      style: shape.style,
      z: shape.z,
      deleted: false,
    };
    if (frame) fields.parentId = frame.id;
    const ops: PutOp[] = frame ? [frame.op] : [];
    ops.push({ id: shape.id, stamp: this.stamp(), fields });
    this.emit(ops);
    const changes: Change[] = frame ? [{ id: frame.id, frame: true, before: { deleted: true }, after: { deleted: false } }] : [];
    this.record({ ids: [shape.id], deletedAfter: false, changes });
  }

  private live(): Shape[] {
    return this.store.resolvedShapes();
  }

  // ---- attached drawings ----

  // The windows and elements the drawing's frames follow, told to the program whenever the set
  // changes (and as none when the page goes), so that their moves come back as poses.
  private bound = "[]";
  private bindTargets(ids = this.store.frameTargets()) {
    const text = JSON.stringify(ids);
    if (text === this.bound) return;
    this.bound = text;
    fire("attach_bind", { source, ids });
  }

  // ---- the attach ladder ----

  // The window the ladder is made of, whether it must be read again, and the hint last told.
  private attachTree: AttachNode | null = null;
  private attachIsStale = true;
  private attachPulling = false;
  private attachTries = 0;
  private hinted = "null";
  private ladder: Rung[] = [];
  // While on, what is drawn over a window hangs on it and moves with it.
  private attachAuto = false;

  private setAttachAuto(on: boolean) {
    this.attachAuto = on;
    this.hinted = "";
  }

  private attachStale(payload: unknown) {
    const windows = isObject(payload) && Array.isArray(payload.windows) ? payload.windows : null;
    if (windows && this.attachTree && !windows.some((w) => typeof w === "string" && this.treeHolds(this.attachTree!, w))) return;
    this.attachIsStale = true;
    this.attachTries = 0;
    if (this.editable && this.tool !== "none") this.pullTargets();
  }

  // Reads the element tree again, and again while the accessibility tree is not ready.
  private pullTargets() {
    if (this.attachPulling || !source) return;
    this.attachPulling = true;
    invoke<{ root?: unknown; axReady?: unknown } | null>("attach_targets", { source }).then(
      (t) => {
        this.attachPulling = false;
        const root = isObject(t) && isObject(t.root) && typeof t.root.id === "string" && Array.isArray(t.root.frame) ? (t.root as unknown as AttachNode) : null;
        this.attachTree = root;
        this.attachIsStale = false;
        if (isObject(t) && t.axReady === false && this.attachTries < ATTACH_RETRIES) {
          this.attachTries += 1;
          window.setTimeout(() => this.pullTargets(), ATTACH_RETRY_MS);
        }
      },
      () => {
        this.attachPulling = false;
      },
    );
  }

  // A box of screen pixels in CSS pixels of this window.
  private cssRect(b: number[] | undefined): Rung["rect"] | undefined {
    if (!b || b.length !== 4 || !b.every((v) => typeof v === "number" && Number.isFinite(v))) return undefined;
    const ratio = window.devicePixelRatio || 1;
    return { x: b[0] / ratio - window.screenX, y: b[1] / ratio - window.screenY, w: b[2] / ratio, h: b[3] / ratio };
  }

  private treeHolds(node: AttachNode, id: string): boolean {
    return node.id === id || (node.kind !== "element" && (node.children ?? []).some((c) => this.treeHolds(c, id)));
  }

  // The ladder under a point of the page: the screen, the window under the point, and the
  // elements inside it that hold the point, outermost first.
  private ladderAt(at: Point): Rung[] {
    const rungs: Rung[] = [{ name: "Screen", kind: "screen" }];
    const x = at.x * this.k;
    const y = at.y * this.k;
    const inside = (r: Rung["rect"]) => !!r && x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
    // The topmost of the nodes that hold the point: the last, as they are listed back to front.
    const under = (nodes: AttachNode[] | undefined) => [...(nodes ?? [])].reverse().find((n) => isObject(n) && inside(this.cssRect(n.frame)));
    const tree = this.attachTree;
    let node = tree?.kind === "screen" ? under(tree.children) : tree && inside(this.cssRect(tree.frame)) ? tree : undefined;
    if (!node || node.kind !== "window") return rungs;
    rungs.push({ id: node.id, name: node.label || node.app || "Window", kind: "window", rect: this.cssRect(node.frame) });
    for (let depth = 0; depth < 32; depth += 1) {
      const child = under(node.children);
      if (!child) break;
      rungs.push({
        id: child.id,
        name: child.label || child.role || "Element",
        kind: "element",
        ...(child.role ? { role: child.role } : {}),
        rect: this.cssRect(child.frame),
      });
      node = child;
    }
    return rungs;
  }

  // While a tool draws, the ladder under the pointer is offered on the grid; the window is
  // its current rung. Only a changed hint is told, and null once when there is none.
  private hover(at: Point | null) {
    const rungs = at && this.editable && this.tool !== "none" ? this.ladderAt(at) : [];
    this.ladder = rungs;
    const index = rungs.length > 1 ? 1 : 0;
    const hint =
      rungs.length > 1 ? { rect: rungs[index].rect, rungs: rungs.map(({ rect: _r, id: _i, ...r }) => r), index, phase: this.attachAuto ? "selection" : "hover" } : null;
    const text = JSON.stringify(hint);
    if (text === this.hinted) return;
    this.hinted = text;
    fire("set_attach_hint", { source, hint });
  }

  // The frame and its op that make a new shape hang on the window under it, when auto attach
  // is on; none otherwise.
  private attachFrame(): { op: PutOp; id: string; matrix: Transform } | null {
    const rung = this.ladder[1];
    if (!this.attachAuto || rung?.kind !== "window" || !rung.rect || !rung.id) return null;
    const x0 = rung.rect.x / this.k;
    const y0 = rung.rect.y / this.k;
    const wu = Math.max(1, rung.rect.w / this.k);
    const hu = Math.max(1, rung.rect.h / this.k);
    const id = this.newId();
    const fields = {
      pose: { x: x0 + wu / 2, y: y0 + hu / 2, scaleX: 1, scaleY: 1, rotation: 0 },
      size: { w: wu, h: hu },
      pivot: { x: 0.5, y: 0.5 },
      target: { kind: "window", id: rung.id },
      deleted: false,
    };
    // Where the window is now, so that the frame sits on it until its next pose.
    this.store.follow(rung.id, x0, y0);
    return { op: this.op(id, fields, true), id, matrix: [1, 0, 0, 1, x0, y0] };
  }

  // Poses are screen pixels; the page is 1000 units across its window.
  private takePoses(payload: unknown) {
    const poses = isObject(payload) && Array.isArray(payload.poses) ? payload.poses : [];
    const gone = isObject(payload) && Array.isArray(payload.gone) ? payload.gone : [];
    const ratio = window.devicePixelRatio || 1;
    let moved = false;
    let lost = false;
    for (const id of gone) {
      if (typeof id !== "string" || this.goneTargets.has(id)) continue;
      this.goneTargets.add(id);
      this.coveredTargets.delete(id);
      lost = true;
    }
    for (const p of poses) {
      if (!isObject(p) || typeof p.id !== "string" || !Array.isArray(p.frame) || p.frame.length !== 4) continue;
      if (this.goneTargets.delete(p.id)) lost = true;
      // A clip with nothing in it: windows above cover the target whole.
      const covered = Array.isArray(p.clip) && p.clip.length === 0;
      if (covered !== this.coveredTargets.has(p.id)) {
        if (covered) this.coveredTargets.add(p.id);
        else this.coveredTargets.delete(p.id);
        lost = true;
      }
      const [x, y] = p.frame as unknown[];
      if (typeof x !== "number" || typeof y !== "number" || !Number.isFinite(x) || !Number.isFinite(y)) continue;
      const cssX = x / ratio - window.screenX;
      const cssY = y / ratio - window.screenY;
      if (this.store.follow(p.id, cssX / this.k, cssY / this.k)) moved = true;
    }
    // A target that is gone keeps its drawing where it was last seen.
    if (moved || lost) {
      this.redraw();
      this.handOver();
    }
    if (lost) this.reportOrphans();
  }

  // ---- lost marks ----

  // The live shapes whose window or element is gone.
  private orphanIds(live = this.live()): Set<string> {
    const ids = new Set<string>();
    if (this.goneTargets.size === 0) return ids;
    for (const s of live) {
      const t = this.store.targetOf(s.id);
      if (t !== null && this.goneTargets.has(t)) ids.add(s.id);
    }
    return ids;
  }

  // The shapes on the screen: the live ones, less the lost marks while those are hidden.
  private shownShapes(): Shape[] {
    const live = this.live();
    if (this.orphansShown) return live;
    const lost = this.orphanIds(live);
    return lost.size === 0 ? live : live.filter((s) => !lost.has(s.id));
  }

  private reportOrphans(live = this.live()) {
    const count = this.orphanIds(live).size;
    let covered = 0;
    for (const s of live) {
      const t = this.store.targetOf(s.id);
      if (t !== null && this.coveredTargets.has(t) && !this.goneTargets.has(t)) covered += 1;
    }
    const report = JSON.stringify([count, this.orphansShown, covered]);
    if (report === this.reportedOrphans) return;
    this.reportedOrphans = report;
    fire("report_draw_orphans", { source, count, shown: this.orphansShown, covered });
  }

  private showOrphans(on: boolean) {
    if (on === this.orphansShown) return;
    this.orphansShown = on;
    this.redraw();
    this.handOver();
    this.reportOrphans();
  }

  // The lost marks stay where they show now, hanging on nothing any more (one action).
  private flattenOrphans() {
    const live = this.live();
    const lost = this.orphanIds(live);
    const changes: Change[] = [];
    for (const s of live) {
      if (!lost.has(s.id)) continue;
      changes.push({
        id: s.id,
        before: { parentId: this.store.field(s.id, "parentId"), transform: this.store.field(s.id, "transform") },
        after: { parentId: "", transform: s.transform },
      });
    }
    this.change(changes);
  }

  private removeOrphans() {
    const ids = [...this.orphanIds()];
    if (ids.length === 0) return;
    const action: Action = { ids, deletedAfter: true };
    this.record(action);
    this.replay(action, true);
  }

  // ---- what the page tells the program ----

  private changed() {
    const live = this.live();
    for (const id of [...this.selected]) if (!live.some((s) => s.id === id)) this.selected.delete(id);
    this.reportSelection();
    this.redraw();
    this.bindTargets();
    // Counters go on from the highest number the drawing shows, whoever placed it.
    const highest = Math.max(0, ...live.filter((s) => s.type === "counter").map((s) => s.geometry.n ?? 0));
    if (Number.isFinite(highest) && highest >= this.nextCounter) {
      this.nextCounter = Math.floor(highest) + 1;
      this.reportCounter();
    }
    const present = live.length > 0;
    if (present !== this.reportedPresent) {
      this.reportedPresent = present;
      fire("captures_report_drawing", { source, present });
    }
    this.reportOrphans(live);
    const report = JSON.stringify([this.undoStack.length > 0, this.redoStack.length > 0, live.length === 0]);
    if (report !== this.reported) {
      this.reported = report;
      fire("report_draw_availability", {
        source,
        canUndo: this.undoStack.length > 0,
        canRedo: this.redoStack.length > 0,
        isEmpty: live.length === 0,
      });
    }
    this.handOver();
    this.followBackdrop();
  }

  // Who paints the ink. While the host draws here the overlay takes the pointer and (without
  // a compositing manager) covers the screen whole, so the page paints the ink itself and the
  // native window holds nothing; otherwise the scene goes to the native ink window, and the
  // page stops painting it only once the window answers that the scene is on the screen.
  private handOver() {
    const native = this.nativeInk && !this.editable;
    if (!native) {
      const wasShowing = this.nativeShows;
      this.nativeShows = false;
      if (this.handed !== "" && this.handed !== "null") {
        this.handed = "null";
        fire("overlay_ink", { source, scene: null, viewport: this.view() });
      }
      if (wasShowing) this.redraw();
      return;
    }
    const shown = this.shownShapes();
    const scene = shown.length > 0 ? { shapes: shown, clips: {} } : null;
    const viewport = this.view();
    const key = JSON.stringify([scene, viewport]);
    if (key === this.handed) return;
    this.handed = key;
    if (this.nativeShows) {
      // Painted here until the window shows the new scene.
      this.nativeShows = false;
      this.redraw();
    }
    invoke<boolean>("overlay_ink", { source, scene, viewport }).then(
      (shown) => this.inkAnswered(key, shown === true),
      () => this.inkAnswered(key, false),
    );
  }

  private inkAnswered(key: string, shown: boolean) {
    if (key !== this.handed || this.editable || !this.nativeInk) return;
    if (shown === this.nativeShows) return;
    this.nativeShows = shown;
    this.redraw();
  }

  // ---- the backdrop of mosaic and blur areas ----

  private needsBackdrop() {
    if (this.draft?.shape.type === "mosaic") return true;
    if (this.nativeShows) return false;
    return this.live().some((s) => s.type === "mosaic");
  }

  private followBackdrop() {
    if (!this.needsBackdrop()) {
      if (this.backdropTimer !== null) window.clearInterval(this.backdropTimer);
      this.backdropTimer = null;
      return;
    }
    if (this.backdropTimer === null) {
      this.backdropTimer = window.setInterval(() => this.askBackdrop(), 1000);
      this.askBackdrop();
    }
  }

  private askBackdrop() {
    if (this.backdropAsked) return;
    if (!this.needsBackdrop()) return this.followBackdrop();
    this.backdropAsked = true;
    invoke<string | null>("overlay_backdrop", { source }).then(
      (url) => {
        if (typeof url !== "string" || !url.startsWith("data:image/png;base64,")) {
          this.backdropAsked = false;
          return;
        }
        const img = new Image();
        img.onload = () => {
          this.backdropAsked = false;
          this.backdrop = { picture: img, pictureWidth: img.naturalWidth, pictureHeight: img.naturalHeight, width: window.innerWidth, height: window.innerHeight };
          this.redraw();
        };
        img.onerror = () => {
          this.backdropAsked = false;
        };
        img.src = url;
      },
      () => {
        this.backdropAsked = false;
      },
    );
  }

  private reportCounter() {
    if (this.nextCounter !== this.reportedCounter) {
      this.reportedCounter = this.nextCounter;
      fire("report_next_counter", { source, n: this.nextCounter });
    }
  }

  private answerScene(payload: unknown) {
    if (!isObject(payload) || typeof payload.nonce !== "string") return;
    const live = this.live();
    const marks = exportMarks({ shapes: live as DrawShape[] });
    const inkWanted = typeof payload.inkWidth === "number" && payload.inkWidth > 0 && typeof payload.inkHeight === "number" && payload.inkHeight > 0;
    fire("overlay_scene_response", {
      nonce: payload.nonce,
      annotations: marks.annotations,
      mosaics: marks.mosaics,
      next: marks.annotations.length + 1,
      doc: live.length > 0 ? sceneDocument({ shapes: live as DrawShape[] }) : null,
      inkScene: inkWanted && live.length > 0 ? { shapes: live, clips: {} } : null,
    });
  }

  private answerDocument(payload: unknown) {
    if (!isObject(payload) || typeof payload.nonce !== "string" || payload.nonce === "") return;
    // The document holds the shape records as drawn (id and fields), the deleted left out. The
    // frames stay behind: a shape that hangs on one is written where it shows on the page.
    const live = new Map(this.live().map((sh) => [sh.id, sh] as const));
    const shapes = this.store
      .records()
      .filter((r) => r.fields.deleted !== true)
      .map((r) => {
        const shown = live.get(r.id);
        if (!shown || !this.store.parentOf(r.id)) return r;
        const { parentId: _p, transformInheritance: _t, anchors: _a, ...fields } = r.fields;
        return { id: r.id, fields: { ...fields, transform: shown.transform, geometry: shown.geometry } };
      });
    fire("overlay_document_response", { nonce: payload.nonce, source, doc: { format: "orvane/scene@1", shapes } });
  }

  // ---- controls from the controls HUD ----

  private setTool(tool: string) {
    this.cancelStroke();
    this.closeText(false);
    this.tool = tool;
    if (tool !== "select") this.select([]);
    this.ruler = null;
    this.canvas.dataset.tool = tool;
    this.setEditable(this.editable);
  }

  private setEditable(on: boolean) {
    if (!on && this.editable) this.cancelStroke();
    if (on && this.attachIsStale) this.pullTargets();
    if (!on) this.hover(null);
    const changed = on !== this.editable;
    this.editable = on;
    const drawing = on && this.tool !== "none" && this.tool !== "select";
    this.canvas.style.cursor = drawing ? "crosshair" : "default";
    this.canvas.style.pointerEvents = on ? "auto" : "none";
    if (changed) this.handOver();
  }

  private setStyle(style: Partial<Style> & { unit?: unknown }) {
    const { unit, ...rest } = style;
    if (unit === "px" || unit === "pt" || unit === "pct") {
      this.rulerUnit = unit;
      if (this.ruler) this.measure(this.ruler.from, this.ruler.to);
      this.redraw();
    }
    this.style = { ...this.style, ...rest };
  }

  private control(payload: unknown) {
    if (!isObject(payload)) return;
    switch (payload.kind) {
      case "tool":
        if (typeof payload.tool === "string") {
          this.toolHeard = true;
          this.setTool(payload.tool);
        }
        break;
      case "style":
        if (isObject(payload.style)) {
          this.styleHeard = true;
          this.setStyle(payload.style as Partial<Style>);
        }
        break;
      case "undo":
        this.undo();
        break;
      case "redo":
        this.redo();
        break;
      case "clear":
        this.clear();
        break;
      case "cancelStroke":
        this.cancelStroke();
        break;
      case "loadDocument":
        this.loadDocument(payload.doc);
        break;
      case "selectAll":
        if (this.tool === "select") this.select(this.live().map((s) => s.id));
        break;
      case "styleSelection":
        if (isObject(payload.style)) this.styleSelection(payload.style as Partial<Style>);
        break;
      case "eraseSelection":
        this.eraseSelection();
        break;
      case "nudgeSelection":
        if (typeof payload.dx === "number" && typeof payload.dy === "number") this.nudge(payload.dx, payload.dy);
        break;
      case "copySelection":
        this.copySelection();
        break;
      case "pasteClipboard":
      case "pasteInPlace":
        this.pasteClipboard(payload.kind === "pasteInPlace");
        break;
      case "duplicateSelection":
        this.duplicateSelection();
        break;
      case "copyStyle":
        this.copyStyle();
        break;
      case "pasteStyle":
        this.pasteStyle();
        break;
      case "restack":
        if (typeof payload.move === "string" && RESTACK_MOVES.has(payload.move)) this.restack(payload.move);
        break;
      case "groupSelection":
        this.groupSelection();
        break;
      case "ungroupSelection":
        this.ungroupSelection();
        break;
      case "readHandwriting":
        void this.readHandwriting();
        break;
      case "showOrphans":
        if (typeof payload.on === "boolean") this.showOrphans(payload.on);
        break;
      case "flattenOrphans":
        this.flattenOrphans();
        break;
      case "removeOrphans":
        this.removeOrphans();
        break;
      default:
        break;
    }
  }

  undo() {
    const action = this.undoStack.pop();
    if (!action) return;
    this.redoStack.push(action);
    this.replay(action, false);
  }

  redo() {
    const action = this.redoStack.pop();
    if (!action) return;
    this.undoStack.push(action);
    this.replay(action, true);
  }

  // One batch that puts the shapes of an action as they were before it or after it.
  private replay(action: Action, after: boolean) {
    const deleted = after ? action.deletedAfter : !action.deletedAfter;
    const ops: PutOp[] = action.ids.map((id) => ({ id, stamp: this.stamp(), fields: { deleted } }));
    for (const c of action.changes ?? []) ops.push(this.op(c.id, after ? c.after : c.before, c.frame));
    this.emit(ops);
  }

  // ---- the selection ----

  private select(ids: string[]) {
    const next = new Set(ids);
    if (next.size === this.selected.size && ids.every((id) => this.selected.has(id))) return;
    this.selected = next;
    this.reportSelection();
    this.redraw();
  }

  // The controls HUD shows the style of what is selected: the first selected shape's.
  private reportSelection() {
    const first = this.live().find((s) => this.selected.has(s.id));
    const style = first ? first.style : null;
    const key = JSON.stringify(style);
    if (key === this.reportedSelection) return;
    this.reportedSelection = key;
    fire("report_selection_style", { source, style });
  }

  private change(changes: Change[]) {
    if (changes.length === 0) return;
    this.record({ ids: [], deletedAfter: false, changes });
    this.emit(changes.map((c) => this.op(c.id, c.after, c.frame)));
  }

  // The change that puts a shape at `world` on the page: a shape that hangs on a frame keeps
  // its place relative to the frame.
  private placeChange(id: string, world: Transform): Change {
    const own = this.store.shape(id)?.transform ?? world;
    const parent = this.store.parentOf(id);
    const local = parent ? compose(invert(parent.matrix), world) : world;
    return { id, before: { transform: own }, after: { transform: local } };
  }

  // Changes the placement of the shapes that started at `start` by `m`, as one action.
  private transformSelection(start: Map<string, Transform>, m: Transform) {
    if (m.every((v, i) => v === IDENTITY_T[i])) return;
    this.change([...start].map(([id, t]) => this.placeChange(id, compose(m, t))));
  }

  // Moves the selected shapes by (dx, dy) page units as one action.
  private moveSelection(start: Map<string, Transform>, dx: number, dy: number) {
    this.transformSelection(start, [1, 0, 0, 1, dx, dy]);
  }

  private selectedShapes(): Shape[] {
    return this.live().filter((s) => this.selected.has(s.id));
  }

  // The group a shape is in: the frame it hangs on when that frame follows nothing.
  private groupOf(id: string): string | null {
    const p = this.store.parentOf(id);
    return p && !p.attached ? p.id : null;
  }

  // The ids with every other member of their groups.
  private withGroups(ids: string[]): string[] {
    const groups = new Set(ids.map((id) => this.groupOf(id)).filter((g): g is string => g !== null));
    if (groups.size === 0) return ids;
    const out = new Set(ids);
    for (const s of this.live()) {
      const g = this.groupOf(s.id);
      if (g !== null && groups.has(g)) out.add(s.id);
    }
    return [...out];
  }

  // ---- copy, paste, duplicate ----

  private clipItems(shapes: Shape[]): ClipItem[] {
    return shapes.map((s) => ({
      fields: { type: s.type, transform: s.transform, geometry: s.geometry, style: s.style },
      group: this.groupOf(s.id),
    }));
  }

  private clipboard: ClipItem[] = [];
  private pastes = 0;

  private copySelection() {
    const items = this.clipItems(this.selectedShapes());
    if (items.length === 0) return;
    this.clipboard = items;
    this.pastes = 0;
    // The other overlays of the program read the same copy.
    try {
      localStorage.setItem(CLIPBOARD_KEY, JSON.stringify(items));
    } catch {
      // Without storage the copy stays with this overlay.
    }
  }

  private pasteClipboard(inPlace: boolean) {
    let items = this.clipboard;
    try {
      const kept = JSON.parse(localStorage.getItem(CLIPBOARD_KEY) ?? "null");
      if (Array.isArray(kept)) items = kept.filter((i): i is ClipItem => isObject(i) && isObject(i.fields));
    } catch {
      // A copy that cannot be read leaves this overlay's own.
    }
    if (items.length === 0) return;
    if (!inPlace) this.pastes += 1;
    const d = inPlace ? 0 : PASTE_OFFSET * this.pastes;
    this.place(items, d);
  }

  private duplicateSelection() {
    const items = this.clipItems(this.selectedShapes());
    if (items.length > 0) this.place(items, PASTE_OFFSET);
  }

  // New shapes made of `items` moved by (d, d), on top of the drawing, kept in the groups they
  // were in (as new groups), selected, as one action.
  private place(items: ClipItem[], d: number) {
    let z = this.topZ();
    const made: { id: string; world: Transform; item: ClipItem; z: string }[] = [];
    for (const item of items) {
      const t = item.fields.transform;
      const world = Array.isArray(t) && t.length === 6 && t.every((v) => typeof v === "number") ? (t as Transform) : IDENTITY_T;
      z = this.zAbove(z);
      made.push({ id: this.newId(), world: shifted(world, d, d), item, z });
    }
    const ops: PutOp[] = [];
    const changes: Change[] = [];
    const groups = new Map<string, { id: string; matrix: Transform }>();
    for (const g of new Set(made.map((m) => m.item.group).filter((g): g is string => g !== null))) {
      const members = made.filter((m) => m.item.group === g);
      if (members.length < 2) continue;
      const frame = this.groupFrame(members.map((m) => this.asShape(m.id, m.item, m.world, m.z)));
      const id = this.newId();
      groups.set(g, { id, matrix: frame.matrix });
      ops.push(this.op(id, frame.fields, true));
      changes.push({ id, frame: true, before: { deleted: true }, after: { deleted: false } });
    }
    for (const m of made) {
      const group = m.item.group !== null ? groups.get(m.item.group) : undefined;
      const fields: Record<string, unknown> = {
        ...m.item.fields,
        transform: group ? compose(invert(group.matrix), m.world) : m.world,
        z: m.z,
        deleted: false,
      };
      if (group) fields.parentId = group.id;
      ops.push(this.op(m.id, fields));
    }
    this.emit(ops);
    this.record({ ids: made.map((m) => m.id), deletedAfter: false, changes });
    if (this.tool === "select") this.select(made.map((m) => m.id));
  }

  private asShape(id: string, item: ClipItem, world: Transform, z: string): Shape {
    const f = item.fields as unknown as Shape;
    return { id, type: f.type, geometry: f.geometry ?? {}, style: f.style ?? this.style, transform: world, z };
  }

  // ---- groups ----

  // The frame that holds a group: at the group's box, turned by nothing.
  private groupFrame(shapes: Shape[]): { fields: Record<string, unknown>; matrix: Transform } {
    const b = unionBounds(shapes);
    const w = Math.max(1, b.x1 - b.x0);
    const h = Math.max(1, b.y1 - b.y0);
    return {
      fields: {
        pose: { x: b.x0 + w / 2, y: b.y0 + h / 2, scaleX: 1, scaleY: 1, rotation: 0 },
        size: { w, h },
        pivot: { x: 0.5, y: 0.5 },
        deleted: false,
      },
      matrix: [1, 0, 0, 1, b.x0, b.y0],
    };
  }

  // The selected shapes become one group; shapes attached to a window keep their frame.
  private groupSelection() {
    const shapes = this.selectedShapes().filter((s) => !this.store.parentOf(s.id)?.attached);
    if (shapes.length < 2) return;
    const id = this.newId();
    const frame = this.groupFrame(shapes);
    const inverse = invert(frame.matrix);
    const changes: Change[] = [{ id, frame: true, before: { deleted: true }, after: frame.fields }];
    for (const s of shapes) {
      changes.push({
        id: s.id,
        before: { parentId: this.store.field(s.id, "parentId") ?? "", transform: this.store.shape(s.id)?.transform ?? s.transform },
        after: { parentId: id, transform: compose(inverse, s.transform) },
      });
    }
    this.change(changes);
  }

  // The groups in the selection come apart; their shapes stay where they are.
  private ungroupSelection() {
    const changes: Change[] = [];
    const frames = new Set<string>();
    for (const s of this.selectedShapes()) {
      const g = this.groupOf(s.id);
      if (g === null) continue;
      frames.add(g);
      changes.push({
        id: s.id,
        before: { parentId: g, transform: this.store.shape(s.id)?.transform ?? s.transform },
        after: { parentId: "", transform: s.transform },
      });
    }
    for (const f of frames) changes.push({ id: f, frame: true, before: { deleted: false }, after: { deleted: true } });
    this.change(changes);
  }

  // ---- the drawing order ----

  // The selection one step up or down past the shapes next to it, or to the top or bottom.
  private restack(move: string) {
    const order = this.live();
    const chosen = (s: Shape) => this.selected.has(s.id);
    if (!order.some(chosen)) return;
    let next = order.slice();
    if (move === "front") next = [...order.filter((s) => !chosen(s)), ...order.filter(chosen)];
    else if (move === "back") next = [...order.filter(chosen), ...order.filter((s) => !chosen(s))];
    else if (move === "forward") {
      for (let i = next.length - 2; i >= 0; i -= 1)
        if (chosen(next[i]) && !chosen(next[i + 1])) [next[i], next[i + 1]] = [next[i + 1], next[i]];
    } else {
      for (let i = 1; i < next.length; i += 1)
        if (chosen(next[i]) && !chosen(next[i - 1])) [next[i], next[i - 1]] = [next[i - 1], next[i]];
    }
    // Each moved shape takes a key between its new neighbours; the others keep theirs.
    const changes: Change[] = [];
    const keys = next.map((s) => s.z);
    for (let i = 0; i < next.length; i += 1) {
      if (!chosen(next[i])) continue;
      const lo = i > 0 ? keys[i - 1] : null;
      const above = next.slice(i + 1).find((s) => !chosen(s));
      let hi = above ? above.z : null;
      if (lo !== null && hi !== null && lo >= hi) hi = null;
      const z = lo === null && hi === null ? next[i].z : hi === null ? this.zAbove(lo) : keyBetween(lo, hi);
      keys[i] = z;
      if (z !== next[i].z) changes.push({ id: next[i].id, before: { z: next[i].z }, after: { z } });
    }
    this.change(changes);
  }

  // ---- copying a style ----

  private styleClip: Style | null = null;

  private copyStyle() {
    const first = this.selectedShapes()[0];
    if (first) this.styleClip = { ...first.style };
  }

  private pasteStyle() {
    if (this.styleClip) this.styleSelection(this.styleClip);
  }

  // A style chosen while shapes are selected restyles them.
  private styleSelection(style: Partial<Style>) {
    this.change(
      this.live()
        .filter((s) => this.selected.has(s.id))
        .map((s) => ({ id: s.id, before: { style: s.style }, after: { style: { ...s.style, ...style } } })),
    );
  }

  private nudge(dx: number, dy: number) {
    const start = new Map(this.selectedShapes().map((s) => [s.id, s.transform] as const));
    this.moveSelection(start, dx, dy);
  }

  private eraseSelection() {
    const ids = this.live()
      .filter((s) => this.selected.has(s.id))
      .map((s) => s.id);
    this.select([]);
    if (ids.length === 0) return;
    this.record({ ids, deletedAfter: true });
    this.setDeleted(ids, true);
  }

  // The topmost shape under the point, if any.
  private shapeAt(at: Point): Shape | null {
    const live = this.live();
    for (let i = live.length - 1; i >= 0; i -= 1) if (hits(live[i], at, SELECT_REACH)) return live[i];
    return null;
  }

  // The box around the selection in page units, padded as its outline is drawn.
  private selectionBox(shapes = this.selectedShapes()) {
    if (shapes.length === 0) return null;
    const b = unionBounds(shapes);
    const pad = 4 + Math.max(...shapes.map((s) => s.style.size)) / 2;
    return { x0: b.x0 - pad, y0: b.y0 - pad, x1: b.x1 + pad, y1: b.y1 + pad };
  }

  // The handles of a box: its four corners (resize) and the turn handle above its middle.
  private handles(box: { x0: number; y0: number; x1: number; y1: number }) {
    const corners: Point[] = [
      { x: box.x0, y: box.y0 },
      { x: box.x1, y: box.y0 },
      { x: box.x1, y: box.y1 },
      { x: box.x0, y: box.y1 },
    ];
    return { corners, turn: { x: (box.x0 + box.x1) / 2, y: box.y0 - TURN_HANDLE / this.k } };
  }

  private startMoving(kind: Moving["kind"], from: Point, anchor: Point) {
    const start = new Map(this.selectedShapes().map((s) => [s.id, s.transform] as const));
    this.moving = { kind, from, anchor, start, m: IDENTITY_T };
    fire("report_transforming", { on: true });
  }

  // A press on a handle of the selection starts a resize or a turn.
  private handleDown(at: Point): boolean {
    const box = this.selectionBox();
    if (!box) return false;
    const reach = (HANDLE + 3) / this.k;
    const h = this.handles(box);
    if (Math.hypot(at.x - h.turn.x, at.y - h.turn.y) <= reach) {
      this.startMoving("rotate", at, { x: (box.x0 + box.x1) / 2, y: (box.y0 + box.y1) / 2 });
      return true;
    }
    const i = h.corners.findIndex((c) => Math.abs(at.x - c.x) <= reach && Math.abs(at.y - c.y) <= reach);
    if (i < 0) return false;
    this.startMoving("scale", h.corners[i], h.corners[(i + 2) % 4]);
    return true;
  }

  private selectDown(at: Point, extend: boolean) {
    if (!extend && this.handleDown(at)) return;
    const hit = this.shapeAt(at);
    if (!hit) {
      if (!extend) this.select([]);
      return;
    }
    const members = this.withGroups([hit.id]);
    if (extend) {
      const ids = new Set(this.selected);
      const on = !ids.has(hit.id);
      for (const id of members) {
        if (on) ids.add(id);
        else ids.delete(id);
      }
      this.select([...ids]);
      return;
    }
    if (!this.selected.has(hit.id)) this.select(members);
    this.startMoving("move", at, at);
  }

  // While the selection is dragged, clients see it where it goes.
  private selectMove(at: Point) {
    const m = this.moving!;
    const a = m.anchor;
    if (m.kind === "move") m.m = [1, 0, 0, 1, at.x - m.from.x, at.y - m.from.y];
    else if (m.kind === "scale") {
      // About the opposite corner; never flat, never through it.
      const factor = (to: number, from: number, fix: number) => (from === fix ? 1 : Math.max(0.05, (to - fix) / (from - fix)));
      const sx = factor(at.x, m.from.x, a.x);
      const sy = factor(at.y, m.from.y, a.y);
      m.m = [sx, 0, 0, sy, a.x - sx * a.x, a.y - sy * a.y];
    } else {
      const t = Math.atan2(at.y - a.y, at.x - a.x) - Math.atan2(m.from.y - a.y, m.from.x - a.x);
      const c = Math.cos(t);
      const s = Math.sin(t);
      m.m = [c, s, -s, c, a.x - c * a.x + s * a.y, a.y - s * a.x - c * a.y];
    }
    const [first] = this.movedShapes();
    fire("draw_emit_transform", { source, frame: { author, shape: first ?? null } });
    this.redraw();
  }

  private movedShapes(): Shape[] {
    const m = this.moving;
    if (!m) return [];
    return this.live()
      .filter((s) => m.start.has(s.id))
      .map((s) => ({ ...s, transform: compose(m.m, m.start.get(s.id)!) }));
  }

  private selectUp(at: Point) {
    this.selectMove(at);
    const m = this.moving!;
    this.moving = null;
    fire("report_transforming", { on: false });
    fire("draw_emit_transform", { source, frame: { author, shape: null } });
    // A click without a drag changes nothing.
    if (m.kind === "move" && Math.hypot(at.x - m.from.x, at.y - m.from.y) < 1) return this.redraw();
    this.transformSelection(m.start, m.m);
  }

  private clear() {
    const ids = this.live().map((s) => s.id);
    if (ids.length === 0) return;
    this.record({ ids, deletedAfter: true });
    this.setDeleted(ids, true);
  }

  // A saved drawing takes the place of what the overlay shows.
  private loadDocument(doc: unknown) {
    if (!isObject(doc) || !Array.isArray(doc.shapes)) return;
    const ops: PutOp[] = this.live().map((s) => ({ id: s.id, stamp: this.stamp(), fields: { deleted: true } }));
    for (const s of doc.shapes) {
      if (!isObject(s) || typeof s.id !== "string") continue;
      // A document holds the shape records as drawn (id and fields); a shape written out
      // whole (its fields beside its id) is taken as well.
      const { id, ...rest } = s;
      const fields = isObject(rest.fields) ? rest.fields : rest;
      ops.push({ id, stamp: this.stamp(), fields: { ...fields, deleted: false } });
    }
    this.undoStack = [];
    this.redoStack = [];
    this.emit(ops);
  }

  // ---- frames from connected clients ----

  private takeFrame(payload: unknown) {
    if (!isObject(payload)) return;
    const who = typeof payload.author === "string" ? payload.author : "client";
    if (isObject(payload.shape) && typeof payload.shape.type === "string") {
      const s = payload.shape as unknown as Shape;
      this.provisional.set(who, { ...s, transform: s.transform ?? [1, 0, 0, 1, 0, 0], style: s.style ?? { ...this.style } });
    } else {
      this.provisional.delete(who);
    }
    this.redraw();
  }

  private takeCursor(payload: unknown) {
    if (!isObject(payload) || typeof payload.x !== "number" || typeof payload.y !== "number") {
      this.cursors.clear();
    } else {
      this.cursors.set("client", { x: payload.x, y: payload.y, color: typeof payload.color === "string" ? payload.color : this.style.color });
    }
    this.redraw();
  }

  // ---- drawing ----

  private resize() {
    const ratio = window.devicePixelRatio || 1;
    this.canvas.width = Math.round(window.innerWidth * ratio);
    this.canvas.height = Math.round(window.innerHeight * ratio);
    this.g.setTransform(ratio, 0, 0, ratio, 0, 0);
    this.redraw();
    this.handOver();
  }

  redraw() {
    const T = this.view();
    const moved = this.movedShapes();
    const shapes = this.nativeShows
      ? []
      : this.shownShapes()
          .filter((s) => !this.erasing?.has(s.id))
          .map((s) => moved.find((m) => m.id === s.id) ?? this.cutShape(s))
          .filter((s): s is Shape => s !== null);
    const backdrop = this.backdrop;
    renderScene(this.g, T, shapes, { image: (s) => this.picture(s), backdrop });
    this.outlineSelection(shapes.filter((s) => this.selected.has(s.id)));
    for (const s of this.provisional.values()) renderShape(this.g, T, s, { backdrop });
    for (const s of this.snapping) renderShape(this.g, T, s, { backdrop });
    if (this.draft) renderShape(this.g, T, this.draft.shape, { backdrop });
    this.drawRuler();
    for (const c of this.cursors.values()) {
      this.g.beginPath();
      this.g.arc(c.x * this.k, c.y * this.k, 5, 0, Math.PI * 2);
      this.g.fillStyle = c.color;
      this.g.fill();
    }
  }

  // A dashed box around each selected shape.
  private outlineSelection(shapes: Shape[]) {
    if (shapes.length === 0) return;
    const g = this.g;
    g.save();
    g.setLineDash([6, 4]);
    g.lineWidth = 1.5;
    g.strokeStyle = "#1F6FEB";
    for (const s of shapes) {
      const b = bounds(s);
      const pad = 4 + s.style.size / 2;
      g.strokeRect((b.x0 - pad) * this.k, (b.y0 - pad) * this.k, (b.x1 - b.x0 + 2 * pad) * this.k, (b.y1 - b.y0 + 2 * pad) * this.k);
    }
    // The handles: squares at the corners resize, the circle above turns.
    const box = this.tool === "select" ? this.selectionBox(shapes) : null;
    if (box) {
      const h = this.handles(box);
      const k = this.k;
      g.setLineDash([]);
      g.fillStyle = "#FFFFFF";
      g.beginPath();
      g.moveTo(h.turn.x * k, h.turn.y * k);
      g.lineTo(h.turn.x * k, box.y0 * k);
      g.stroke();
      for (const c of h.corners) {
        g.fillRect(c.x * k - HANDLE, c.y * k - HANDLE, 2 * HANDLE, 2 * HANDLE);
        g.strokeRect(c.x * k - HANDLE, c.y * k - HANDLE, 2 * HANDLE, 2 * HANDLE);
      }
      g.beginPath();
      g.arc(h.turn.x * k, h.turn.y * k, HANDLE, 0, Math.PI * 2);
      g.fill();
      g.stroke();
    }
    g.restore();
  }

  private pictures = new Map<string, HTMLImageElement>();
  private picture(shape: Shape): CanvasImageSource | null {
    // Pictures come inside the drawing as data URLs (a reduced copy); a stored picture the
    // program lists by its hash is shown whole once it has loaded. An address that another
    // client's operation names is never fetched.
    const hash = shape.geometry.blob?.hash;
    const stored = typeof hash === "string" ? this.storedPictures.get(hash) : undefined;
    const whole = stored && !this.failedPictures.has(stored) ? this.loaded(stored) : null;
    if (whole) return whole;
    const src = shape.geometry.src;
    if (typeof src !== "string" || !src.startsWith("data:image/")) return null;
    return this.loaded(src);
  }

  // The picture at the address once it has loaded; asked for on first use.
  private loaded(address: string): HTMLImageElement | null {
    let img = this.pictures.get(address);
    if (!img) {
      img = new Image();
      img.onload = () => this.redraw();
      img.onerror = () => {
        if (!address.startsWith("data:")) this.failedPictures.add(address);
        this.redraw();
      };
      img.src = address;
      this.pictures.set(address, img);
    }
    return img.complete && img.naturalWidth > 0 ? img : null;
  }

  // The stored pictures the program can show, by hash, read again when they change.
  private pullPictures() {
    invoke<{ hash?: unknown; path?: unknown }[]>("drawing_pictures").then(
      (list) => {
        const next = new Map<string, string>();
        for (const p of Array.isArray(list) ? list : []) {
          if (isObject(p) && typeof p.hash === "string" && typeof p.path === "string" && p.path.startsWith("/")) {
            next.set(p.hash, "orvane-file://localhost" + p.path.split("/").map(encodeURIComponent).join("/"));
          }
        }
        this.storedPictures = next;
        this.redraw();
      },
      () => {},
    );
  }

  private at(e: PointerEvent): Point {
    const r = this.canvas.getBoundingClientRect();
    const p: Point = { x: (e.clientX - r.left) / this.k, y: (e.clientY - r.top) / this.k };
    if (e.pointerType === "pen" && e.pressure > 0) p.p = e.pressure;
    return p;
  }

  private draftStyle(): Style {
    const s = this.style;
    if (this.tool === "highlighter") {
      return { color: s.highlight ?? translucent(s.color), size: Math.max(12, s.size * 4), marker: true };
    }
    if (this.tool === "mosaic") {
      return { color: s.color, size: s.size, mosaic: s.mosaic ?? { effect: "mosaic", strength: 4 }, background: s.background };
    }
    if (this.tool === "line") return { color: s.color, size: s.size, markers: { a: "none", b: "none", mid: "none" } };
    if (this.tool === "arrow") return { color: s.color, size: s.size, markers: { a: "none", b: "arrow", mid: "none" } };
    return { color: s.color, size: s.size, ...(s.fill ? { fill: s.fill } : {}) };
  }

  private down(e: PointerEvent) {
    if (!this.editable || e.button !== 0) return;
    const tool = this.tool;
    if (tool === "none") return;
    if (this.textBox) {
      this.closeText(true);
      return;
    }
    try {
      this.canvas.setPointerCapture(e.pointerId);
    } catch {
      // A pointer the browser does not track draws without capture.
    }
    const at = this.at(e);
    this.ruler = null;
    if (tool === "select") return this.selectDown(at, e.shiftKey);
    if (tool === "image") return this.choosePicture(at);
    if (ERASERS.has(tool)) {
      this.erasing = new Set();
      this.erasedTo = null;
      this.erase(at);
      return;
    }
    const base = { id: this.newId(), z: this.zKey(), transform: [1, 0, 0, 1, 0, 0] as Transform, style: this.draftStyle() };
    if (tool === "pen" || tool === "highlighter") {
      this.draft = { from: at, shape: { ...base, type: "stroke", geometry: { points: [{ ...at, t: 0 }] } } };
      this.startedAt = e.timeStamp;
    } else if (DRAG_TOOLS.has(tool)) {
      this.draft = { from: at, shape: this.dragShape(base, at, at) };
    } else {
      this.draft = { from: at, shape: { ...base, type: "ruler", geometry: {} } };
    }
    this.followBackdrop();
    this.redraw();
  }

  private startedAt = 0;

  // A highlighter stroke over a line of text becomes a band over the words between its ends,
  // holding those words; elsewhere, or when the text cannot be read, it stays a stroke.
  private snapToText(stroke: Shape) {
    const points = stroke.geometry.points!;
    const from = points[0];
    const to = points[points.length - 1];
    this.snapping.push(stroke);
    this.redraw();
    invoke<unknown>("text_run_at", { source, from: this.toScreen(from), to: this.toScreen(to) })
      .then((run) => this.bandOver(stroke, run, from, to), () => null)
      .then((band) => {
        this.snapping = this.snapping.filter((s) => s !== stroke);
        this.commit(band ?? stroke);
      });
  }

  // Screen pixels of a page point.
  private toScreen(p: Point): [number, number] {
    const ratio = window.devicePixelRatio || 1;
    return [(p.x * this.k + window.screenX) * ratio, (p.y * this.k + window.screenY) * ratio];
  }

  private bandOver(stroke: Shape, run: unknown, from: Point, to: Point): Shape | null {
    if (!isObject(run) || run.line !== true || !Array.isArray(run.rect)) return null;
    const css = this.cssRect(run.rect as number[]);
    if (!css) return null;
    const line = { x: css.x / this.k, y: css.y / this.k, w: css.w / this.k, h: css.h / this.k };
    const vertical = run.vertical === true;
    const clamp = (v: number, lo: number, len: number) => Math.min(lo + len, Math.max(lo, v));
    const [lo, len, a, b] = vertical ? [line.y, line.h, from.y, to.y] : [line.x, line.w, from.x, to.x];
    const start = clamp(Math.min(a, b), lo, len);
    const end = clamp(Math.max(a, b), lo, len);
    if (end - start < 1 || line.w <= 0 || line.h <= 0) return null;
    const [x, y, w, h] = vertical ? [line.x, start, line.w, end - start] : [start, line.y, end - start, line.h];
    const marked = typeof run.text === "string" && run.text !== "" ? { marked: run.text } : {};
    return {
      id: stroke.id,
      z: stroke.z,
      type: "highlight",
      transform: [1, 0, 0, 1, x, y],
      geometry: { w, h, ...marked },
      style: { color: stroke.style.color, size: stroke.style.size, ...(stroke.style.highlight ? { highlight: stroke.style.highlight } : {}) },
    };
  }

  private dragShape(base: Omit<Shape, "type" | "geometry">, from: Point, to: Point): Shape {
    if (this.tool === "arrow" || this.tool === "line") {
      return { ...base, type: "arrow", geometry: { a: { x: from.x, y: from.y }, b: { x: to.x, y: to.y } } };
    }
    const x = Math.min(from.x, to.x);
    const y = Math.min(from.y, to.y);
    return {
      ...base,
      type: this.tool === "mosaic" ? "mosaic" : this.tool === "ellipse" ? "ellipse" : "rect",
      transform: [1, 0, 0, 1, x, y],
      geometry: { w: Math.abs(to.x - from.x), h: Math.abs(to.y - from.y) },
    };
  }

  private move(e: PointerEvent) {
    if (this.moving) return this.selectMove(this.at(e));
    if (!this.draft && !this.erasing) this.hover(this.at(e));
    if (this.erasing) {
      this.erase(this.at(e));
      return;
    }
    const d = this.draft;
    if (!d) return;
    const at = this.at(e);
    if (d.shape.type === "stroke") {
      d.shape.geometry.points!.push({ ...at, t: Math.round(e.timeStamp - this.startedAt) });
    } else if (d.shape.type !== "ruler") {
      d.shape = this.dragShape(d.shape, d.from, at);
    } else {
      this.measure(d.from, at);
    }
    if (d.shape.type !== "ruler") fire("draw_emit_provisional", { source, frame: { author, shape: d.shape } });
    this.redraw();
  }

  private up(e: PointerEvent) {
    if (this.moving) return this.selectUp(this.at(e));
    if (this.erasing) return this.endErase();
    const d = this.draft;
    if (!d) return;
    this.draft = null;
    const at = this.at(e);
    const moved = Math.hypot(at.x - d.from.x, at.y - d.from.y);
    if (d.shape.type !== "stroke" && d.shape.type !== "ruler") fire("draw_emit_provisional", { source, frame: { author, shape: null } });
    if (this.tool === "text") return this.openText(d.from);
    if (this.tool === "counter") return this.placeCounter(d.from);
    if (d.shape.type === "stroke") {
      // The stroke ends where the pen was lifted, also when the moves before it were merged
      // or missed on a busy machine.
      const points = d.shape.geometry.points!;
      const last = points[points.length - 1];
      if (!last || last.x !== at.x || last.y !== at.y) {
        points.push({ ...at, t: Math.round(e.timeStamp - this.startedAt) });
      }
      fire("draw_emit_provisional", { source, frame: { author, shape: null } });
      if (this.tool === "highlighter") return this.snapToText(d.shape);
      return this.commit(d.shape);
    }
    if (d.shape.type === "ruler") {
      if (moved >= 2) this.measure(d.from, at);
      return this.redraw();
    }
    if (moved < 2) return this.redraw();
    this.commit(this.dragShape(d.shape, d.from, at));
  }

  // The web view cancels a pointer when it takes it for itself, on a busy machine also in the
  // middle of a stroke: what was drawn so far stays, as if the pen had been lifted at its
  // last point. An eraser's drag deletes nothing.
  private pointerCancelled() {
    const d = this.draft;
    if (!d || this.erasing) return this.cancelStroke();
    if (d.shape.type === "stroke" && (d.shape.geometry.points?.length ?? 0) > 1) {
      this.draft = null;
      fire("draw_emit_provisional", { source, frame: { author, shape: null } });
      return this.commit(d.shape);
    }
    const g = d.shape.geometry;
    const drawn =
      d.shape.type === "arrow"
        ? !!g.a && !!g.b && Math.hypot(g.b.x - g.a.x, g.b.y - g.a.y) >= 2
        : DRAG_TOOLS.has(this.tool) && d.shape.type !== "stroke" && d.shape.type !== "ruler" && Math.max(g.w ?? 0, g.h ?? 0) >= 2;
    if (!drawn) return this.cancelStroke();
    this.draft = null;
    fire("draw_emit_provisional", { source, frame: { author, shape: null } });
    this.commit(d.shape);
  }

  // The ruler spans from the press to the pointer; its reading, also told to assistive
  // technology, is in the unit chosen on the controls HUD: screen pixels ("px"), points of
  // 1/72 inch at 96 pixels to the inch ("pt"), or a share of the surface's width ("pct").
  private measure(from: Point, to: Point) {
    this.ruler = { from, to };
    this.rulerReading ??= document.querySelector<HTMLElement>(".overlay-ruler-reading");
    if (this.rulerReading) this.rulerReading.textContent = rulerText(Math.hypot(to.x - from.x, to.y - from.y), this.k, this.rulerUnit);
  }

  private rulerUnit = "px";

  private drawRuler() {
    const r = this.ruler;
    if (!r) return;
    const g = this.g;
    const a = { x: r.from.x * this.k, y: r.from.y * this.k };
    const b = { x: r.to.x * this.k, y: r.to.y * this.k };
    const l = Math.hypot(b.x - a.x, b.y - a.y);
    if (l < 1) return;
    const n = { x: -(b.y - a.y) / l, y: (b.x - a.x) / l };
    g.save();
    g.lineWidth = 1.5;
    g.strokeStyle = "#111111";
    g.beginPath();
    g.moveTo(a.x, a.y);
    g.lineTo(b.x, b.y);
    // A tick every 10 pixels, longer every 50 and 100.
    for (let d = 0; d <= l; d += 10) {
      const t = d % 100 === 0 ? 10 : d % 50 === 0 ? 7 : 4;
      const p = { x: a.x + ((b.x - a.x) * d) / l, y: a.y + ((b.y - a.y) * d) / l };
      g.moveTo(p.x, p.y);
      g.lineTo(p.x + n.x * t, p.y + n.y * t);
    }
    g.stroke();
    const text = this.rulerReading?.textContent ?? "";
    if (text) {
      g.font = "13px sans-serif";
      const w = g.measureText(text).width + 8;
      const m = { x: (a.x + b.x) / 2 - n.x * 16, y: (a.y + b.y) / 2 - n.y * 16 };
      g.fillStyle = "rgba(255, 255, 255, 0.9)";
      g.fillRect(m.x - w / 2, m.y - 10, w, 20);
      g.fillStyle = "#111111";
      g.textAlign = "center";
      g.textBaseline = "middle";
      g.fillText(text, m.x, m.y);
    }
    g.restore();
  }

  cancelStroke() {
    if (this.draft) fire("draw_emit_provisional", { source, frame: { author, shape: null } });
    if (this.moving) {
      fire("report_transforming", { on: false });
      fire("draw_emit_transform", { source, frame: { author, shape: null } });
    }
    this.moving = null;
    this.draft = null;
    this.erasing = null;
    this.cutting.clear();
    this.ruler = null;
    this.redraw();
  }

  // The shapes under the eraser leave the drawing when the drag ends. The eraser cuts what
  // it crosses out of the outline of an arrow, line, or unfilled rectangle or ellipse; the
  // deleter always takes whole shapes.
  private erase(to: Point) {
    // The eraser sweeps the whole way from where it was, however far apart the moves are.
    const from = this.erasedTo ?? to;
    this.erasedTo = to;
    const steps = Math.max(1, Math.ceil(Math.hypot(to.x - from.x, to.y - from.y) / (ERASER_REACH / 2)));
    for (let i = 1; i <= steps; i += 1) {
      this.eraseAt({ x: from.x + ((to.x - from.x) * i) / steps, y: from.y + ((to.y - from.y) * i) / steps });
    }
    this.redraw();
  }

  private erasedTo: Point | null = null;

  private eraseAt(at: Point) {
    for (const s of this.live()) {
      if (this.erasing!.has(s.id)) continue;
      if (this.tool === "eraser" && OUTLINED.has(s.type) && !s.style.fill) {
        const cut = eraserCut(s, at, ERASER_REACH);
        if (cut) this.cutting.set(s.id, [...(this.cutting.get(s.id) ?? []), cut]);
        continue;
      }
      if (hits(s, at, ERASER_REACH)) this.erasing!.add(s.id);
    }
  }

  // A shape with the cuts of the drag in progress added; null once nothing of it is left.
  private cutShape(s: Shape): Shape | null {
    const cuts = this.cutting.get(s.id);
    if (!cuts) return s;
    const visible = visibleIntervals([...(s.geometry.cuts ?? []), ...cuts]);
    if (visible.length === 0) return null;
    // Kept as the stretches between what stays visible.
    const merged: [number, number][] = [];
    let from = 0;
    for (const [lo, hi] of visible) {
      if (lo > from) merged.push([from, lo]);
      from = hi;
    }
    if (from < 1) merged.push([from, 1]);
    return { ...s, geometry: { ...s.geometry, cuts: merged } };
  }

  private endErase() {
    const ids = [...this.erasing!];
    this.erasing = null;
    const changes: Change[] = [];
    for (const s of this.live()) {
      if (!this.cutting.has(s.id) || ids.includes(s.id)) continue;
      const cut = this.cutShape(s);
      if (!cut) ids.push(s.id);
      else changes.push({ id: s.id, before: { geometry: s.geometry }, after: { geometry: cut.geometry } });
    }
    this.cutting.clear();
    if (ids.length === 0 && changes.length === 0) return this.redraw();
    const action: Action = { ids, deletedAfter: true, changes };
    this.record(action);
    this.replay(action, true);
  }

  private placeCounter(at: Point) {
    const r = Math.max(10, this.style.size * 3);
    this.commit({
      id: this.newId(),
      type: "counter",
      transform: [1, 0, 0, 1, at.x - r, at.y - r],
      geometry: { n: this.nextCounter, r },
      style: { color: this.style.color, size: this.style.size },
      z: this.zKey(),
    });
    this.nextCounter += 1;
    this.reportCounter();
  }

  // ---- pictures ----

  // The image tool asks for a picture file and places it where the pointer was pressed.
  private pictureAt: Point | null = null;

  private choosePicture(at: Point) {
    this.pictureAt = at;
    const input = document.querySelector<HTMLInputElement>("input.overlay-picture");
    if (!input) return;
    // The file dialog would open beneath the overlays, which keep above every window: they
    // step out of the topmost band while it is open, and back once it closed either way.
    invoke("set_overlay_topmost", { on: false }).catch(() => {});
    let open = true;
    const closed = () => {
      if (!open) return;
      open = false;
      input.removeEventListener("change", closed);
      input.removeEventListener("cancel", closed);
      window.removeEventListener("focus", closed);
      invoke("set_overlay_topmost", { on: true }).catch(() => {});
    };
    input.addEventListener("change", closed);
    input.addEventListener("cancel", closed);
    window.addEventListener("focus", closed);
    input.click();
  }

  pictureChosen(file: File) {
    const at = this.pictureAt ?? { x: 100, y: 100 };
    this.pictureAt = null;
    if (!file.type.startsWith("image/")) return;
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => {
      URL.revokeObjectURL(url);
      void this.placePicture(file, img, at);
    };
    img.onerror = () => URL.revokeObjectURL(url);
    img.src = url;
  }

  private async placePicture(file: File, img: HTMLImageElement, at: Point) {
    const pw = img.naturalWidth;
    const ph = img.naturalHeight;
    if (pw <= 0 || ph <= 0) return;
    // The drawing carries a reduced copy; the full picture goes to the picture store.
    const side = Math.min(1, PICTURE_COPY_SIDE / Math.max(pw, ph));
    const copy = document.createElement("canvas");
    copy.width = Math.max(1, Math.round(pw * side));
    copy.height = Math.max(1, Math.round(ph * side));
    copy.getContext("2d")!.drawImage(img, 0, 0, copy.width, copy.height);
    const src = copy.toDataURL("image/png");
    let blob: { hash: string; w: number; h: number; type: string } | undefined;
    try {
      const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
      const stored = await invoke<{ hash?: unknown } | null>("store_drawing_picture", { bytes });
      if (stored && typeof stored.hash === "string") blob = { hash: stored.hash, w: pw, h: ph, type: file.type };
    } catch {
      // Without the store the drawing keeps the reduced copy alone.
    }
    // Shown at its size on the screen, at most half the page wide.
    const ratio = window.devicePixelRatio || 1;
    const scale = Math.min(1 / (ratio * this.k), 500 / pw);
    this.commit({
      id: this.newId(),
      type: "image",
      transform: [1, 0, 0, 1, at.x, at.y],
      geometry: { src, ...(blob ? { blob } : {}), w: pw * scale, h: ph * scale },
      style: { color: this.style.color, size: this.style.size },
      z: this.zKey(),
    });
  }

  // ---- text ----

  private textAt: Point | null = null;

  private openText(at: Point) {
    const box = document.createElement("input");
    box.type = "text";
    box.className = "overlay-text";
    box.setAttribute("aria-label", "Text");
    const f = this.style.fontSize ?? 24;
    box.style.left = `${at.x * this.k}px`;
    box.style.top = `${at.y * this.k}px`;
    box.style.font = `${f * this.k}px ${TEXT_FONTS}`;
    box.style.color = this.style.color;
    // Enter, Escape and a click elsewhere end the text and keep what was typed, as in the
    // capture editor; the keys typed after it are the drawing shortcuts again.
    box.addEventListener("keydown", (e) => {
      e.stopPropagation();
      if (e.key === "Enter" || e.key === "Escape") {
        e.preventDefault();
        this.closeText(true);
      }
    });
    document.body.appendChild(box);
    this.textBox = box;
    this.textAt = at;
    box.focus();
    fire("set_overlay_text_editing", { on: true });
  }

  private closeText(keep: boolean) {
    const box = this.textBox;
    const at = this.textAt;
    if (!box || !at) return;
    this.textBox = null;
    this.textAt = null;
    const text = box.value;
    box.remove();
    fire("set_overlay_text_editing", { on: false });
    if (!keep || text.trim() === "") return;
    const f = this.style.fontSize ?? 24;
    this.g.save();
    this.g.font = `${f}px ${TEXT_FONTS}`;
    const w = Math.max(...text.split("\n").map((l) => this.g.measureText(l).width));
    this.g.restore();
    this.commit({
      id: this.newId(),
      type: "text",
      transform: [1, 0, 0, 1, at.x, at.y],
      geometry: { text, w, h: 1.2 * f * text.split("\n").length },
      style: { color: this.style.color, size: this.style.size, fontSize: f },
      z: this.zKey(),
    });
  }

  // ---- handwriting ----

  // The selected pen strokes read as text: their picture goes to the program, and the text it
  // reads takes their place as one text shape, as tall as the writing, in the strokes' colour
  // (one action, undone as a whole). When nothing is read the strokes stay as they are.
  private readingHandwriting = false;

  private async readHandwriting() {
    if (this.readingHandwriting) return;
    const strokes = this.selectedShapes().filter((s) => s.type === "stroke");
    const png = handwritingPng(strokes);
    if (!png) return;
    this.readingHandwriting = true;
    this.tellHandwriting("Reading the handwriting…");
    let text: string | null = null;
    try {
      const answer = await invoke<string | null>("draw_read_handwriting", { png });
      text = typeof answer === "string" && answer.trim() !== "" ? answer.trim() : null;
    } catch {
      text = null;
    }
    this.readingHandwriting = false;
    // Strokes removed while the program read them are not removed again.
    const ids = new Set(strokes.map((s) => s.id));
    const still = this.live().filter((s) => ids.has(s.id));
    const box = strokeBounds(still);
    if (!text || !box) {
      this.tellHandwriting("No writing was read.");
      return;
    }
    const f = Math.min(200, Math.max(12, Math.round((box.y1 - box.y0) / 1.2)));
    this.g.save();
    this.g.font = `${f}px ${TEXT_FONTS}`;
    const w = this.g.measureText(text).width;
    this.g.restore();
    const id = this.newId();
    const ops: PutOp[] = [
      {
        id,
        stamp: this.stamp(),
        fields: {
          type: "text",
          transform: [1, 0, 0, 1, box.x0, box.y0],
          geometry: { text, w, h: 1.2 * f },
          style: { color: still[0].style.color, size: still[0].style.size, fontSize: f },
          z: this.zKey(),
          deleted: false,
        },
      },
    ];
    const changes: Change[] = [];
    for (const s of still) {
      ops.push(this.op(s.id, { deleted: true }));
      changes.push({ id: s.id, before: { deleted: false }, after: { deleted: true } });
    }
    this.emit(ops);
    this.record({ ids: [id], deletedAfter: false, changes });
    if (this.tool === "select") this.select([id]);
    this.tellHandwriting(`Read: ${text}`);
  }

  private tellHandwriting(text: string) {
    const status = document.querySelector<HTMLElement>(".overlay-handwriting");
    if (status) status.textContent = text;
  }

  private key(e: KeyboardEvent) {
    if (e.key === "Escape") this.cancelStroke();
    if (this.tool === "select" && (e.key === "Delete" || e.key === "Backspace")) {
      e.preventDefault();
      this.eraseSelection();
    }
    const step = e.shiftKey ? 10 * NUDGE_STEP : NUDGE_STEP;
    const nudges: Record<string, [number, number]> = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    if (this.tool === "select" && nudges[e.key]) {
      e.preventDefault();
      this.nudge(...nudges[e.key]);
    }
    const mod = e.ctrlKey || e.metaKey;
    if (mod && e.key.toLowerCase() === "z") {
      e.preventDefault();
      if (e.shiftKey) this.redo();
      else this.undo();
    }
    // The same editing keys as the drawing shortcuts, for when this page has the keyboard.
    if (mod && this.tool === "select") {
      const key = e.key.toLowerCase();
      const controls: Record<string, Record<string, unknown>> = {
        c: { kind: e.altKey ? "copyStyle" : "copySelection" },
        v: { kind: e.altKey ? "pasteStyle" : e.shiftKey ? "pasteInPlace" : "pasteClipboard" },
        d: { kind: "duplicateSelection" },
        g: { kind: e.shiftKey ? "ungroupSelection" : "groupSelection" },
        "]": { kind: "restack", move: e.shiftKey ? "front" : "forward" },
        "[": { kind: "restack", move: e.shiftKey ? "back" : "backward" },
        "}": { kind: "restack", move: "front" },
        "{": { kind: "restack", move: "back" },
      };
      if (controls[key]) {
        e.preventDefault();
        this.control(controls[key]);
      }
    }
  }
}

// Whether the point lies within `reach` page units of what the shape draws.
function hits(s: Shape, at: Point, reach: number): boolean {
  const [a, b, c, d, e, f] = s.transform;
  const map = (x: number, y: number) => ({ x: a * x + c * y + e, y: b * x + d * y + f });
  if (s.type === "stroke") {
    const r = reach + s.style.size / 2;
    return (s.geometry.points ?? []).some((p) => {
      const q = map(p.x, p.y);
      return Math.hypot(q.x - at.x, q.y - at.y) <= r;
    });
  }
  if (s.type === "arrow") {
    if (!s.geometry.a || !s.geometry.b) return false;
    const p = map(s.geometry.a.x, s.geometry.a.y);
    const q = map(s.geometry.b.x, s.geometry.b.y);
    const dx = q.x - p.x;
    const dy = q.y - p.y;
    const l2 = dx * dx + dy * dy;
    const t = l2 > 0 ? Math.max(0, Math.min(1, ((at.x - p.x) * dx + (at.y - p.y) * dy) / l2)) : 0;
    return Math.hypot(p.x + t * dx - at.x, p.y + t * dy - at.y) <= reach + s.style.size / 2;
  }
  const box = bounds(s);
  return at.x >= box.x0 - reach && at.x <= box.x1 + reach && at.y >= box.y0 - reach && at.y <= box.y1 + reach;
}

// The box, in page units, that holds what the shape draws (its line width left out).
function bounds(s: Shape): { x0: number; y0: number; x1: number; y1: number } {
  const [a, b, c, d, e, f] = s.transform;
  const map = (x: number, y: number) => ({ x: a * x + c * y + e, y: b * x + d * y + f });
  let pts: { x: number; y: number }[];
  if (s.type === "stroke") pts = (s.geometry.points ?? []).map((p) => map(p.x, p.y));
  else if (s.type === "arrow") pts = [s.geometry.a, s.geometry.b].filter((p): p is Point => !!p).map((p) => map(p.x, p.y));
  else {
    const r = s.geometry.r ?? 0;
    const w = s.type === "counter" ? 2 * r : s.geometry.w ?? 0;
    const h = s.type === "counter" ? 2 * r : s.geometry.h ?? 0;
    pts = [map(0, 0), map(w, 0), map(w, h), map(0, h)];
  }
  if (pts.length === 0) pts = [map(0, 0)];
  const xs = pts.map((p) => p.x);
  const ys = pts.map((p) => p.y);
  return { x0: Math.min(...xs), y0: Math.min(...ys), x1: Math.max(...xs), y1: Math.max(...ys) };
}

// An ordering key made of a letter and the counter `n`, above `after`: keys stay short as the
// drawing grows, also after shapes were brought to the front.
function counterKey(n: number, after: string | null): string {
  const digits = String(n).padStart(12, "0");
  for (let letter = 0x61; letter <= 0x7a; letter += 1) {
    const key = String.fromCharCode(letter) + digits;
    if (after === null || key > after) return key;
  }
  return keyBetween(after, null);
}

// A ruler's reading of `units` page units, `k` CSS pixels each.
function rulerText(units: number, k: number, unit: string): string {
  if (unit === "pt") return `${Math.round(units * k * 0.75)} pt`;
  if (unit === "pct") return `${+(units / 10).toFixed(1)}%`;
  return `${Math.round(units * k * (window.devicePixelRatio || 1))} px`;
}

// The box that holds every one of the shapes.
function unionBounds(shapes: Shape[]): { x0: number; y0: number; x1: number; y1: number } {
  const all = shapes.map(bounds);
  return {
    x0: Math.min(...all.map((b) => b.x0)),
    y0: Math.min(...all.map((b) => b.y0)),
    x1: Math.max(...all.map((b) => b.x1)),
    y1: Math.max(...all.map((b) => b.y1)),
  };
}

// The placement moved by (dx, dy) page units.
function shifted(t: Transform, dx: number, dy: number): Transform {
  return [t[0], t[1], t[2], t[3], t[4] + dx, t[5] + dy];
}

startSurface(() => {
  const root = document.getElementById("root");
  if (!root) throw new Error("the overlay page has no root");
  const canvas = document.createElement("canvas");
  canvas.className = "overlay-surface";
  canvas.setAttribute("role", "application");
  // Named by what it lies over, never by the source's id.
  const over = source ? kindOf(source) : "";
  canvas.setAttribute("aria-label", over ? `Drawing surface of the ${over}` : "Drawing surface");
  root.appendChild(canvas);
  const reading = document.createElement("p");
  reading.className = "overlay-ruler-reading";
  reading.setAttribute("role", "status");
  reading.setAttribute("aria-label", "Ruler reading");
  root.appendChild(reading);
  const handwriting = document.createElement("p");
  handwriting.className = "overlay-handwriting";
  handwriting.setAttribute("role", "status");
  handwriting.setAttribute("aria-label", "Handwriting");
  root.appendChild(handwriting);
  const picture = document.createElement("input");
  picture.type = "file";
  picture.accept = "image/*";
  picture.className = "overlay-picture";
  picture.setAttribute("aria-label", "Picture to place");
  root.appendChild(picture);
  const overlay = new Overlay(canvas);
  picture.addEventListener("change", () => {
    const file = picture.files?.[0];
    if (file) overlay.pictureChosen(file);
    picture.value = "";
  });
  overlay.start();
});
