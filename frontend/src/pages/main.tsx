// The Settings window ("main"): how this computer is reached, pairing, and the settings.
import "../styles/common.css";
import "../styles/settings.css";
import { render } from "preact";
import { useCallback, useEffect, useState } from "preact/hooks";
import { renderSVG } from "uqr";

import { errorText, invoke, isConnected, listen, NOT_CONNECTED } from "../lib/native";

interface PortStatus {
  status: "ok" | "bumped" | "unavailable";
  sessionPort?: number;
  defaultBase?: number;
  triedBlocks?: number;
}

interface ServerInfo {
  port: number;
  hostId: string;
  hostName: string;
  hostPublicKey: string;
  urls: string[];
  version: string;
  portStatus: PortStatus;
  os: string;
}

interface NetworkInterface {
  id: string;
  name: string;
  ip: string;
  kind: string;
  url: string;
  enabled: boolean;
}

interface PairingOffer {
  code: string;
  expiresAtMs: number;
  qrUrl: string;
  url: string;
  interfaceId: string;
  cloudUrl?: string | null;
}

// Loads a value once and again after each of the events named.
function useNative<T>(command: string, events: readonly string[] = []) {
  const [value, setValue] = useState<T | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const load = useCallback(() => {
    invoke<T>(command).then(
      (v) => {
        setValue(v);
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

function portText(p: PortStatus): string {
  switch (p.status) {
    case "ok":
      return "the preferred port";
    case "bumped":
      return `port ${p.defaultBase} was in use; bound ${p.sessionPort} instead`;
    case "unavailable":
      return `no free port (${p.triedBlocks} block(s) tried); the session server is off`;
  }
}

function Failure({ text }: { text?: string }) {
  return text ? <p class="failure">{text}</p> : null;
}

function Server() {
  const info = useNative<ServerInfo>("get_server_info", ["interfaces:changed"]);
  const v = info.value;
  return (
    <section class="card">
      <h2>This computer</h2>
      <Failure text={info.error} />
      {v && (
        <dl class="facts">
          <dt>Name</dt>
          <dd>{v.hostName}</dd>
          <dt>Host id</dt>
          <dd class="mono">{v.hostId}</dd>
          <dt>Session port</dt>
          <dd>
            {v.port} <span class="dim">({portText(v.portStatus)})</span>
          </dd>
          <dt>Addresses</dt>
          <dd>
            {v.urls.map((u) => (
              <div class="mono" key={u}>
                {u}
              </div>
            ))}
          </dd>
          <dt>Version</dt>
          <dd>
            {v.version} on {v.os}
          </dd>
        </dl>
      )}
    </section>
  );
}

function secondsLeft(offer: PairingOffer, now: number): number {
  return Math.max(0, Math.round((offer.expiresAtMs - now) / 1000));
}

function Pairing() {
  const [offer, setOffer] = useState<PairingOffer | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const [now, setNow] = useState(Date.now());
  const mint = useCallback(() => {
    invoke<PairingOffer>("create_pairing_code", {}).then(
      (o) => {
        setOffer(o);
        setError(undefined);
      },
      (e) => setError(errorText(e)),
    );
  }, []);
  useEffect(mint, [mint]);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const left = offer ? secondsLeft(offer, now) : 0;
  const qr = offer
    ? "data:image/svg+xml;charset=utf-8," +
      encodeURIComponent(renderSVG(offer.qrUrl, { whiteColor: "#ffffff", blackColor: "#000000" }))
    : "";
  return (
    <section class="card">
      <h2>Pair a device</h2>
      <Failure text={error} />
      {offer && (
        <div class="pairing">
          <img class="qr" src={qr} alt={`QR code for ${offer.qrUrl}`} width={184} height={184} />
          <div>
            <p>Scan the code, or open the address and enter the pairing code.</p>
            <p class="code">{offer.code}</p>
            <p class="mono">{offer.url}</p>
            <p class="dim">{left > 0 ? `Valid for ${left} s` : "Expired"}</p>
            <button type="button" onClick={mint}>
              New code
            </button>
          </div>
        </div>
      )}
    </section>
  );
}

function Choice({
  label,
  get,
  set,
  argument,
  options,
  event,
}: {
  label: string;
  get: string;
  set: string;
  argument: string;
  options: readonly string[];
  event: string;
}) {
  const current = useNative<string>(get, [event]);
  const [error, setError] = useState<string | undefined>(undefined);
  const choose = (value: string) =>
    invoke(set, { [argument]: value }).then(
      () => {
        setError(undefined);
        current.reload();
      },
      (e) => setError(errorText(e)),
    );
  return (
    <label class="row">
      <span>{label}</span>
      <select value={current.value ?? ""} onChange={(e) => choose(e.currentTarget.value)}>
        {options.map((o) => (
          <option key={o} value={o}>
            {o}
          </option>
        ))}
      </select>
      <Failure text={error ?? current.error} />
    </label>
  );
}

function DeveloperMode() {
  const on = useNative<boolean>("get_developer_mode", ["developer-mode:changed"]);
  const [error, setError] = useState<string | undefined>(undefined);
  return (
    <label class="row">
      <span>Developer mode</span>
      <input
        type="checkbox"
        checked={on.value === true}
        onChange={(e) =>
          invoke("set_developer_mode", { on: e.currentTarget.checked }).then(
            () => on.reload(),
            (err) => setError(errorText(err)),
          )
        }
      />
      <Failure text={error ?? on.error} />
    </label>
  );
}

function Interfaces() {
  const list = useNative<NetworkInterface[]>("list_network_interfaces", ["interfaces:changed"]);
  const selected = useNative<NetworkInterface | null>("get_selected_interface", [
    "interfaces:changed",
  ]);
  const [error, setError] = useState<string | undefined>(undefined);
  const act = (command: string, args: Record<string, unknown>) =>
    invoke(command, args).then(
      () => {
        setError(undefined);
        list.reload();
        selected.reload();
      },
      (e) => setError(errorText(e)),
    );
  return (
    <div class="interfaces">
      <h3>Network interfaces</h3>
      <Failure text={error ?? list.error} />
      <table>
        <tbody>
          {(list.value ?? []).map((n) => (
            <tr key={n.id}>
              <td>
                <input
                  type="radio"
                  name="selected-interface"
                  checked={selected.value?.id === n.id}
                  onChange={() => act("set_selected_interface", { id: n.id })}
                />
              </td>
              <td>{n.name}</td>
              <td class="mono">{n.ip}</td>
              <td class="dim">{n.kind}</td>
              <td>
                <label>
                  <input
                    type="checkbox"
                    checked={n.enabled}
                    onChange={(e) =>
                      act("set_interface_enabled", { id: n.id, enabled: e.currentTarget.checked })
                    }
                  />{" "}
                  enabled
                </label>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function Settings() {
  return (
    <section class="card">
      <h2>Settings</h2>
      <Choice
        label="Theme"
        get="get_theme"
        set="set_theme"
        argument="theme"
        options={["dark", "light"]}
        event="theme:changed"
      />
      <Choice
        label="Log level"
        get="get_log_level"
        set="set_log_level"
        argument="level"
        options={["info", "debug", "trace"]}
        event="log-level:changed"
      />
      <DeveloperMode />
      <Interfaces />
    </section>
  );
}

function SettingsPage() {
  if (!isConnected()) {
    return (
      <main class="page">
        <h1>Orvane Settings</h1>
        <p class="status">{NOT_CONNECTED}</p>
      </main>
    );
  }
  return (
    <main class="page settings">
      <h1>Orvane Settings</h1>
      <div class="columns">
        <Server />
        <Pairing />
      </div>
      <Settings />
    </main>
  );
}

const root = document.getElementById("root");
if (root) render(<SettingsPage />, root);
