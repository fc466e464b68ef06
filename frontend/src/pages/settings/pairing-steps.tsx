// Pairing two computers takes steps on both: the one that shows the code lets the other in
// and lets it roam, the one that types the code connects and places the other on its desk.
// Each page says, at every step, what comes next on which computer. The computer that
// shows the code follows the computer that paired with its code last, on its "Pair a
// device" card; the one that typed the code says it on the computer's row of its desk.
import { useEffect, useState } from "preact/hooks";

import { invoke, listen } from "../../lib/native";
import { useNative } from "../../lib/use-native";

// Where the other computer types the code.
export const PAIR_HINT =
  'To pair another computer, type this address and code under "Pair a computer" on its Settings page.';

// ---- the computer that typed the code ----

// What the desk's row of a paired computer needs to tell the next step.
export interface DeskStepFacts {
  name: string;
  connected: boolean;
  eligible: boolean;
  needsOk: boolean;
  // Where this computer looks for it, while it cannot reach it there.
  unreachableAt?: string;
  mounted: boolean;
  crossing: boolean;
  // Where it hangs, once placed: "the right edge of this computer".
  edge?: string;
}

export function deskNextStep(f: DeskStepFacts): string {
  // Out of reach, what remains is reaching it: whatever its operator chose before stands.
  if (!f.connected && f.unreachableAt !== undefined) {
    return (
      `Next: turn ${f.name} on and start Orvane there, on a network this computer reaches ` +
      `(it looks for it at ${f.unreachableAt}); this computer connects to it by itself.`
    );
  }
  if (!f.connected && f.needsOk) {
    return `Next: press Connect, then on ${f.name} choose "Always allow" to let this computer in.`;
  }
  if (!f.connected) {
    return `Next: this computer connects to ${f.name}; on ${f.name}, choose "Always allow" to let it in.`;
  }
  if (!f.eligible) {
    return (
      `Next: on ${f.name}, switch Roam on under Remote access and choose "Always allow" when ` +
      `it asks to let this computer roam; if it does not ask, press Ask to be let in.`
    );
  }
  if (!f.mounted) return `Next: place ${f.name} on a side of this computer.`;
  if (!f.crossing) return "Next: switch Pointer crossing on.";
  return `Ready: the pointer goes onto ${f.name} past ${f.edge ?? "its edge"}.`;
}

// ---- the computer that showed the code ----

interface PairedView {
  clientId: string;
  name: string;
  shownName?: string;
  kind: "device" | "computer";
  online: boolean;
}

interface PrincipalRoam {
  resources: { resource: string; effective: string }[];
}

// The facts of the step, as read from the devices list, the Roam switch and the computer's
// permissions.
export interface CodeStepFacts {
  name: string;
  online: boolean;
  roamOn: boolean;
  mayRoam: boolean;
}

export function codeNextStep(f: CodeStepFacts): string {
  if (!f.online) {
    return `Paired with ${f.name}. Next: when ${f.name} connects, choose "Always allow" to let it in.`;
  }
  if (!f.roamOn) {
    return `${f.name} is connected. Next: switch Roam on under Remote access, so that its pointer may come here.`;
  }
  if (!f.mayRoam) {
    return `${f.name} is connected. Next: when it asks to roam onto this computer, choose "Always allow".`;
  }
  return `${f.name} may roam onto this computer: its pointer comes here past the edge where its desk hangs this one.`;
}

// The step of the computer that paired with this computer's code last, while it stays paired.
export function PairedComputerStep() {
  const [paired, setPaired] = useState<string | undefined>(undefined);
  useEffect(
    () =>
      listen("pairing:completed", (payload) => {
        const id = (payload as { clientId?: unknown } | null)?.clientId;
        if (typeof id === "string") setPaired(id);
      }),
    [],
  );
  const devices = useNative<PairedView[]>("list_devices", ["devices:changed"]);
  const roam = useNative<{ enabled: boolean }>("get_roam_state", ["roam:changed"]);
  const computer = devices.value?.find((d) => d.clientId === paired && d.kind === "computer");
  const [mayRoam, setMayRoam] = useState(false);
  const id = computer?.clientId;
  useEffect(() => {
    setMayRoam(false);
    if (!id) return;
    const read = () =>
      invoke<PrincipalRoam>("get_principal_permissions", { kind: "computer", id }).then(
        (v) => setMayRoam(v.resources.some((r) => r.resource === "roam" && r.effective === "allowed")),
        () => undefined,
      );
    void read();
    const stops = ["permissions:changed", "roam:changed", "devices:changed"].map((e) => listen(e, read));
    return () => stops.forEach((stop) => stop());
  }, [id]);
  if (!computer) return null;
  return (
    <p class="next-step" role="status">
      {codeNextStep({
        name: computer.shownName ?? computer.name,
        online: computer.online,
        roamOn: roam.value?.enabled === true,
        mayRoam,
      })}
    </p>
  );
}
