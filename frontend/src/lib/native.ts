// How pages reach the desktop program. The program's web view injects a bridge object before
// any page script runs; a page opened anywhere else (a plain browser, the development server
// without the program) has none and every call fails with "not connected".

import { releaseRemovedPictures } from "./released-pictures";

export interface NativeBridge {
  // Calls a command of the program ("get_server_info") or a built-in shell command
  // ("plugin:log|log") with one object of camelCase arguments. Resolves with the command's
  // answer (null when it has none); rejects with the error's display text.
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // Calls `callback` with the payload of every event of that name sent to this page; the
  // answer stops listening.
  listen(event: string, callback: (payload: unknown, event: string) => void): () => void;
  // The label of the window that shows this page ("main", "capture:1", ...).
  readonly label?: string;
}

declare global {
  interface Window {
    __ORVANE_BRIDGE__?: NativeBridge;
    __ORVANE_WINDOW_MATERIAL__?: boolean;
  }
}

export const NOT_CONNECTED = "not connected";

// Every page of the program lets go of the pictures it takes off itself.
if (typeof document !== "undefined") releaseRemovedPictures(document);

export function bridge(): NativeBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__ORVANE_BRIDGE__;
}

export function isConnected(): boolean {
  return bridge() !== undefined;
}

// The calling window's label, or "" outside the program.
export function windowLabel(): string {
  return bridge()?.label ?? "";
}

export async function invoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const b = bridge();
  if (!b) throw new Error(NOT_CONNECTED);
  return (await b.invoke(command, args)) as T;
}

// Listens to an event of the program; outside the program nothing arrives.
export function listen(event: string, callback: (payload: unknown) => void): () => void {
  const b = bridge();
  if (!b) return () => {};
  return b.listen(event, (payload) => callback(payload));
}

// The display text of a failed call: the program answers errors as plain strings.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}
