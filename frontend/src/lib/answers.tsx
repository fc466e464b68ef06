// A page's body for now: its title, whether the program is connected, and the answers of the
// commands the page calls when it loads.
import { render } from "preact";
import { useEffect, useState } from "preact/hooks";

import { callAll, describe, isConnected, NOT_CONNECTED, windowLabel, type Call, type Outcome } from "./native";

export function Answers({ calls }: { calls: readonly Call[] }) {
  const [outcomes, setOutcomes] = useState<Outcome[]>(() => calls.map(() => ({ state: "waiting" })));
  useEffect(() => {
    if (!isConnected()) return;
    callAll(calls, (index, outcome) =>
      setOutcomes((old) => old.map((o, i) => (i === index ? outcome : o))),
    );
  }, [calls]);

  if (!isConnected()) return <p class="status">{NOT_CONNECTED}</p>;
  return (
    <ul class="answers">
      {calls.map((call, i) => (
        <li key={call.command} class={outcomes[i].state}>
          <span class="name">{call.command}</span>
          <pre>{describe(outcomes[i])}</pre>
        </li>
      ))}
    </ul>
  );
}

export function Page({ title, calls }: { title: string; calls: readonly Call[] }) {
  const label = windowLabel();
  return (
    <main class="page">
      <h1>{title}</h1>
      <p class="status">{label ? `window ${label}` : "outside the program"}</p>
      <Answers calls={calls} />
    </main>
  );
}

// Mounts a page into the element with the id "root".
export function mountPage(title: string, calls: readonly Call[]) {
  const root = document.getElementById("root");
  if (root) render(<Page title={title} calls={calls} />, root);
}
