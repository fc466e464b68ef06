// The Settings page's sections and the index beside them. Each section has an address
// ("#/capture"): the index's links go there, and the page opens on the section its address
// names; an address may name a group in a section instead, as the tray's "#/activity" does. The section stays in place while
// the groups above it fill in with their answers, until the user scrolls or types.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

export interface SectionInfo {
  id: string;
  title: string;
  // A section whose first group's heading says the same shows no heading of its own (and
  // takes no name: the group's heading names it).
  headed?: boolean;
}

export const SECTIONS: readonly SectionInfo[] = [
  { id: "computer", title: "This computer", headed: false },
  { id: "capture", title: "Capture", headed: true },
  { id: "recording", title: "Recording", headed: true },
  { id: "drawing", title: "Drawing", headed: true },
  { id: "devices", title: "Devices and agents", headed: true },
  { id: "plugins", title: "Plugins and framing", headed: true },
  { id: "storage", title: "Storage", headed: false },
  { id: "developer", title: "Developer", headed: false },
];

// Groups with an address of their own ("#/activity", which the tray opens): the element of
// that id, in the section given.
const GROUPS: Readonly<Record<string, string>> = { activity: "devices" };

const elementId = (id: string) => `section-${id}`;

// What the address names: a section, or a group (`element` its id) in a section.
interface Place {
  section: string;
  element: string;
}

function addressed(): Place | undefined {
  const hash = window.location.hash;
  if (!hash.startsWith("#/")) return undefined;
  const id = hash.slice(2);
  if (SECTIONS.some((s) => s.id === id)) return { section: id, element: elementId(id) };
  const section = GROUPS[id];
  return section !== undefined ? { section, element: id } : undefined;
}

function bringIntoView(element: string) {
  document.getElementById(element)?.scrollIntoView({ block: "start" });
}

export function Section(props: { id: string; children: ComponentChildren }) {
  const info = SECTIONS.find((s) => s.id === props.id);
  return (
    <section
      class="settings-section"
      id={elementId(props.id)}
      data-section={props.id}
      aria-labelledby={info?.headed ? `${elementId(props.id)}-title` : undefined}
    >
      {info?.headed && (
        <h2 class="section-title" id={`${elementId(props.id)}-title`}>
          {info.title}
        </h2>
      )}
      {props.children}
    </section>
  );
}

// Where the section in view is read: the section that crosses this line, a third of the way
// down the window, is the one on the screen, even while the end of the one above it still
// shows at the top.
const READING_LINE = 1 / 3;

// The section that crosses the reading line: the last one whose top is above it.
function sectionInView(): string {
  const line = window.innerHeight * READING_LINE;
  let at = SECTIONS[0].id;
  for (const s of SECTIONS) {
    const el = document.getElementById(elementId(s.id));
    if (el && el.getBoundingClientRect().top <= line) at = s.id;
  }
  return at;
}

// The index, and the keeping in view of the section the address names. The section marked
// current is the one the address names until the user scrolls; then the one in view, read
// again at every scroll. Each reading is noted on the index as the scroll position it was
// made at ("data-read-at"), and the section it found ("data-current").
export function SectionIndex(props: { content: () => HTMLElement | null }) {
  const [current, setCurrent] = useState<string | undefined>(
    () => addressed()?.section ?? SECTIONS[0].id,
  );
  const nav = useRef<HTMLElement>(null);
  // The element kept in view while the groups above it fill in.
  const held = useRef<string | undefined>(undefined);
  useEffect(() => {
    const read = () => {
      if (held.current) return;
      const at = sectionInView();
      setCurrent(at);
      const el = nav.current;
      if (el) {
        el.dataset.current = at;
        el.dataset.readAt = String(Math.round(window.scrollY));
      }
    };
    const hold = () => {
      const place = addressed();
      if (!place) return;
      held.current = place.element;
      setCurrent(place.section);
      bringIntoView(place.element);
    };
    const release = () => {
      held.current = undefined;
      keepAnchor();
    };
    // Groups above the section that fill in later move it: it is put back in view each time,
    // until the user moves the page; once the user has, what is in view is read again. After
    // that (or with no section addressed), what the user looks at stays where it is when a
    // group above it grows or shrinks (a new capture listed in the library above the
    // recording controls): the page scrolls by as much before the change is drawn, so that a
    // pointer resting on a button still rests on it. Changes to the page's elements are
    // followed as soon as they are made, changes of size alone (a picture that loaded) once
    // they are laid out. The place kept is that of the first
    // section that starts in view or below it (the sections stay the same elements, where
    // the groups in them may be made anew), on the page rather than in the window: a scroll
    // not yet told (the engine bringing a focused control into view) is no move of the
    // section, and is not undone. A page at its top stays at its top.
    const content = props.content();
    let anchor: { element: Element; top: number } | undefined;
    const pageTop = (e: Element) => e.getBoundingClientRect().top + window.scrollY;
    const keepAnchor = () => {
      anchor = undefined;
      if (!content || window.scrollY <= 0) return;
      for (const section of content.querySelectorAll(":scope > .settings-section")) {
        if (section.getBoundingClientRect().top >= 0) {
          anchor = { element: section, top: pageTop(section) };
          return;
        }
      }
    };
    const follow = () => {
      if (held.current) return;
      if (anchor && anchor.element.isConnected) {
        const moved = pageTop(anchor.element) - anchor.top;
        if (moved !== 0) window.scrollBy(0, moved);
      }
      keepAnchor();
    };
    const resized = new ResizeObserver(() => {
      if (held.current) bringIntoView(held.current);
      else {
        follow();
        read();
      }
    });
    const changed = new MutationObserver(follow);
    if (content) {
      resized.observe(content);
      changed.observe(content, { childList: true, subtree: true, characterData: true });
    }
    window.addEventListener("scroll", keepAnchor, { passive: true });
    const moves = ["wheel", "keydown", "pointerdown", "touchstart"] as const;
    for (const m of moves) window.addEventListener(m, release, { passive: true, capture: true });
    window.addEventListener("scroll", read, { passive: true });
    window.addEventListener("resize", read);
    window.addEventListener("hashchange", hold);
    hold();
    read();
    return () => {
      resized.disconnect();
      changed.disconnect();
      window.removeEventListener("scroll", keepAnchor);
      for (const m of moves) window.removeEventListener(m, release, { capture: true });
      window.removeEventListener("scroll", read);
      window.removeEventListener("resize", read);
      window.removeEventListener("hashchange", hold);
    };
  }, []);
  return (
    <nav class="section-index" aria-label="Settings sections" ref={nav}>
      <ul>
        {SECTIONS.map((s) => (
          <li key={s.id}>
            <a
              href={`#/${s.id}`}
              aria-current={current === s.id ? "location" : undefined}
              onClick={() => {
                // The address may already name it: the section is brought back all the same.
                if (window.location.hash === `#/${s.id}`) {
                  held.current = elementId(s.id);
                  setCurrent(s.id);
                  bringIntoView(elementId(s.id));
                }
              }}
            >
              {s.title}
            </a>
          </li>
        ))}
      </ul>
    </nav>
  );
}
