// An MCP client that reaches the agent endpoint through orvane_cli's stdio bridge, as a
// coding agent does: starts "<cli> mcp-bridge --name <label>" over the SDK's stdio transport,
// initializes, lists the tools, closes its input and prints one JSON record of what it saw.
//
//   node bridge_client.mjs <orvane_cli path> <label> [<round trips>]
//
// With a number of round trips it times that many tools/list calls and adds "ms" to the
// record. With BRIDGE_CALLS (a JSON list of [tool, arguments]) it then calls those tools in
// turn and adds their results as "calls" (["wait", {"ms": N}] pauses instead, and
// ["wait_file", {"path": P}] pauses until the file P exists; ["probe_artifact", {}] reads,
// the moment the call before it has answered, the video its answer names with ffprobe and
// adds {path, streams} to "probes"). The bridge
// inherits this process's environment (HOME, ORVANE_BRIDGE_NO_BROWSER).
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [cli, label, roundsText] = process.argv.slice(2);
const out = { tools: [], stderr: "" };
const transport = new StdioClientTransport({
  command: cli,
  args: ["mcp-bridge", "--name", label],
  env: process.env,
  stderr: "pipe",
});
transport.stderr?.on("data", (d) => (out.stderr += d.toString()));
const client = new Client({ name: "orvane-bridge-test", version: "1.0.0" });
try {
  await client.connect(transport);
  out.server = client.getServerVersion();
  const listed = await client.listTools();
  out.tools = listed.tools.map((t) => t.name);
  const rounds = Number(roundsText ?? 0);
  if (rounds > 0) {
    const started = performance.now();
    for (let i = 0; i < rounds; i++) await client.listTools();
    out.ms = (performance.now() - started) / rounds;
  }
  const calls = JSON.parse(process.env.BRIDGE_CALLS ?? "[]");
  if (calls.length > 0) out.calls = [];
  for (const [name, args] of calls) {
    // ["wait", {"ms": N}] pauses between calls instead.
    if (name === "wait") {
      await new Promise((done) => setTimeout(done, args.ms));
      continue;
    }
    if (name === "wait_file") {
      while (!existsSync(args.path)) await new Promise((done) => setTimeout(done, 10));
      continue;
    }
    if (name === "probe_artifact") {
      const last = out.calls[out.calls.length - 1];
      let path = "";
      try {
        path = JSON.parse(last?.content?.[0]?.text ?? "{}")?.artifact?.hostPath ?? "";
      } catch {}
      let streams = "";
      try {
        streams = execFileSync("ffprobe", ["-v", "error", "-count_packets", "-show_entries",
          "stream=codec_name,nb_read_packets", "-of", "csv=p=0", path], { encoding: "utf8" });
      } catch (e) {
        streams = "ffprobe failed: " + String(e?.stderr ?? e);
      }
      (out.probes ??= []).push({ path, streams });
      continue;
    }
    out.calls.push(await client.callTool({ name, arguments: args }, undefined, { timeout: 120000 }));
  }
} catch (e) {
  out.failure = String(e?.stack ?? e);
} finally {
  await client.close().catch(() => {});
}
process.stdout.write(JSON.stringify(out));
