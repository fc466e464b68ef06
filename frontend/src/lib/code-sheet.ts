// The code sheet: a code text typeset on a canvas in a highlight theme, at a pixel ratio, and
// handed to the program as a PNG data URL together with the code record it was made from.

export type CodeOrigin = "selection" | "text" | "elements" | "typed";

// The code record as the program stores it with a code capture.
export interface CodeSource {
  text: string;
  lang: string;
  theme: string;
  filename: string;
  origin: CodeOrigin;
  numbers?: { from: number };
}

export const LANGUAGES: { id: string; label: string }[] = [
  { id: "text", label: "Plain text" },
  { id: "c", label: "C" },
  { id: "cpp", label: "C++" },
  { id: "csharp", label: "C#" },
  { id: "css", label: "CSS" },
  { id: "go", label: "Go" },
  { id: "html", label: "HTML" },
  { id: "java", label: "Java" },
  { id: "javascript", label: "JavaScript" },
  { id: "json", label: "JSON" },
  { id: "python", label: "Python" },
  { id: "rust", label: "Rust" },
  { id: "shell", label: "Shell" },
  { id: "sql", label: "SQL" },
  { id: "typescript", label: "TypeScript" },
];

// The program's own code themes; the empty id is the default.
export const CODE_THEMES: { id: string; label: string }[] = [
  { id: "", label: "Default" },
  { id: "dark", label: "Dark" },
  { id: "light", label: "Light" },
];

type TokenKind = "plain" | "keyword" | "string" | "comment" | "number";

interface Palette {
  background: string;
  plain: string;
  keyword: string;
  string: string;
  comment: string;
  number: string;
  gutter: string;
}

const PALETTES: Record<string, Palette> = {
  "": {
    background: "#1e2433",
    plain: "#e6e9ef",
    keyword: "#c792ea",
    string: "#c3e88d",
    comment: "#7a8499",
    number: "#f78c6c",
    gutter: "#5c6578",
  },
  dark: {
    background: "#0d1117",
    plain: "#c9d1d9",
    keyword: "#ff7b72",
    string: "#a5d6ff",
    comment: "#8b949e",
    number: "#79c0ff",
    gutter: "#6e7681",
  },
  light: {
    background: "#ffffff",
    plain: "#24292f",
    keyword: "#cf222e",
    string: "#0a3069",
    comment: "#6e7781",
    number: "#0550ae",
    gutter: "#8c959f",
  },
};

const C_LIKE =
  "auto break case catch char class const constexpr continue default delete do double else enum explicit extern false float for friend goto if inline int long namespace new noexcept nullptr operator private protected public return short signed sizeof static struct switch template this throw true try typedef typename union unsigned using virtual void volatile while";
const KEYWORDS: Record<string, string> = {
  c: C_LIKE,
  cpp: C_LIKE + " bool co_await co_return co_yield concept requires override final",
  csharp: C_LIKE + " bool string var async await foreach in is lock null object readonly sealed base",
  java: C_LIKE + " boolean extends final implements import instanceof interface null package super synchronized var",
  javascript:
    "async await break case catch class const continue default delete do else export extends false finally for from function if import in instanceof let new null of return static super switch this throw true try typeof undefined var void while yield",
  typescript:
    "abstract any as async await boolean break case catch class const continue declare default delete do else enum export extends false finally for from function if implements import in instanceof interface keyof let never new null number of private protected public readonly return static string super switch this throw true try type typeof undefined unknown var void while yield",
  python:
    "and as assert async await break class continue def del elif else except False finally for from global if import in is lambda None nonlocal not or pass raise return True try while with yield",
  rust: "as async await break const continue crate dyn else enum extern false fn for if impl in let loop match mod move mut pub ref return self Self static struct super trait true type unsafe use where while",
  go: "break case chan const continue default defer else fallthrough for func go goto if import interface map nil package range return select struct switch type var true false",
  shell: "if then else elif fi for while until do done case esac in function return local export echo exit",
  sql: "select from where and or not insert into values update set delete create table drop alter join left right inner outer on group by order having limit as null is distinct union",
  css: "",
  html: "",
  json: "true false null",
  text: "",
};

function lineComment(lang: string): string | null {
  if (lang === "python" || lang === "shell") return "#";
  if (lang === "sql") return "--";
  if (lang === "text" || lang === "json" || lang === "html" || lang === "css") return null;
  return "//";
}

interface Token {
  text: string;
  kind: TokenKind;
}

// The tokens of one line. Block comments that span lines are carried in `inBlock`.
export function tokenizeLine(line: string, lang: string, state: { inBlock: boolean }): Token[] {
  const out: Token[] = [];
  const words = new Set((KEYWORDS[lang] ?? "").split(" ").filter((w) => w !== ""));
  const caseless = lang === "sql";
  const comment = lineComment(lang);
  const blocks = lang !== "text" && lang !== "python" && lang !== "shell" && lang !== "json";
  const push = (text: string, kind: TokenKind) => {
    if (text === "") return;
    const last = out[out.length - 1];
    if (last && last.kind === kind) last.text += text;
    else out.push({ text, kind });
  };
  let i = 0;
  if (lang === "text") return [{ text: line, kind: "plain" }];
  while (i < line.length) {
    if (state.inBlock) {
      const close = lang === "html" ? "-->" : "*/";
      const end = line.indexOf(close, i);
      if (end < 0) {
        push(line.slice(i), "comment");
        return out;
      }
      push(line.slice(i, end + close.length), "comment");
      i = end + close.length;
      state.inBlock = false;
      continue;
    }
    const rest = line.slice(i);
    if (comment && rest.startsWith(comment)) {
      push(rest, "comment");
      return out;
    }
    if (blocks && (lang === "html" ? rest.startsWith("<!--") : rest.startsWith("/*"))) {
      state.inBlock = true;
      const open = lang === "html" ? 4 : 2;
      push(line.slice(i, i + open), "comment");
      i += open;
      continue;
    }
    const c = line[i];
    if (c === '"' || c === "'" || c === "`") {
      let j = i + 1;
      while (j < line.length && line[j] !== c) j += line[j] === "\\" ? 2 : 1;
      push(line.slice(i, Math.min(j + 1, line.length)), "string");
      i = Math.min(j + 1, line.length);
      continue;
    }
    const number = /^(0[xX][0-9a-fA-F_]+|\d[\d_]*(\.\d+)?([eE][+-]?\d+)?)/.exec(rest);
    if (number && !/[A-Za-z0-9_]/.test(line[i - 1] ?? "")) {
      push(number[0], "number");
      i += number[0].length;
      continue;
    }
    const word = /^[A-Za-z_][A-Za-z0-9_]*/.exec(rest);
    if (word) {
      const w = word[0];
      push(w, words.has(caseless ? w.toLowerCase() : w) ? "keyword" : "plain");
      i += w.length;
      continue;
    }
    push(c, "plain");
    i += 1;
  }
  return out;
}

const FONT_PX = 14;
const LINE_PX = 21;
const PAD_PX = 20;
const GUTTER_GAP_PX = 16;
// Canvases larger than this on a side fail to draw in the web view.
const MAX_SIDE = 16384;

// The sheet of a code record at `scale` pixels per point, as a PNG data URL; an error text
// when the code cannot be typeset.
export function typesetCodeSheet(code: CodeSource, scale: number): { sheet: string } | { error: string } {
  const ratio = Number.isFinite(scale) && scale > 0 ? scale : 1;
  const lines = code.text.replace(/\r\n?/g, "\n").replace(/\t/g, "    ").split("\n");
  while (lines.length > 1 && lines[lines.length - 1] === "") lines.pop();
  if (lines.every((l) => l.trim() === "")) return { error: "there is no code to typeset" };
  const palette = PALETTES[code.theme] ?? PALETTES[""];
  const font = `${FONT_PX}px "DejaVu Sans Mono", "Liberation Mono", monospace`;
  const probe = document.createElement("canvas").getContext("2d");
  if (!probe) return { error: "this window cannot draw the code sheet" };
  probe.font = font;
  const from = code.numbers?.from ?? 1;
  const gutter = code.numbers ? probe.measureText(String(from + lines.length - 1)).width + GUTTER_GAP_PX : 0;
  const widest = Math.max(...lines.map((l) => probe.measureText(l).width), 1);
  const width = Math.ceil(PAD_PX * 2 + gutter + widest);
  const height = Math.ceil(PAD_PX * 2 + LINE_PX * lines.length);
  if (width * ratio > MAX_SIDE || height * ratio > MAX_SIDE) {
    return { error: `the code is too large for one sheet (${lines.length} lines); pick less of it` };
  }
  const canvas = document.createElement("canvas");
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext("2d");
  if (!g) return { error: "this window cannot draw the code sheet" };
  g.scale(ratio, ratio);
  g.fillStyle = palette.background;
  g.fillRect(0, 0, width, height);
  g.font = font;
  g.textBaseline = "middle";
  const state = { inBlock: false };
  lines.forEach((line, n) => {
    const y = PAD_PX + LINE_PX * n + LINE_PX / 2;
    if (code.numbers) {
      g.fillStyle = palette.gutter;
      g.textAlign = "right";
      g.fillText(String(from + n), PAD_PX + gutter - GUTTER_GAP_PX, y);
      g.textAlign = "left";
    }
    let x = PAD_PX + gutter;
    for (const t of tokenizeLine(line, code.lang, state)) {
      g.fillStyle = palette[t.kind];
      g.fillText(t.text, x, y);
      x += g.measureText(t.text).width;
    }
  });
  const sheet = canvas.toDataURL("image/png");
  if (!sheet.startsWith("data:image/png;base64,")) return { error: "this window could not encode the code sheet" };
  return { sheet };
}
