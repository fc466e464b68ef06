// An MCP client of the agent endpoint, for its tests: connects with a bearer token, lists the
// tools, compiles every input schema, runs the steps asked for and prints one JSON record of
// what it saw on standard output.
//
//   node agent_client.mjs <endpoint url> <access token> <steps as JSON>
//
// Steps: {"call": name, "arguments": {...}} or {"read": uri}; each result (or error) is
// recorded in order.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import Ajv from "ajv";

const [url, token, stepsText] = process.argv.slice(2);
const steps = JSON.parse(stepsText ?? "[]");

// Every object schema, nested ones included, is closed.
function closed(schema) {
  if (schema.type !== "object") return true;
  if (schema.additionalProperties !== false) return false;
  return Object.values(schema.properties ?? {}).every(closed);
}

const out = { tools: [], schemasCompile: true, schemasClosed: true, steps: [] };
const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: "orvane-test-agent", version: "1.0.0" });
try {
  await client.connect(transport);
  const listed = await client.listTools();
  const ajv = new Ajv({ strict: true });
  for (const tool of listed.tools) {
    out.tools.push(tool.name);
    try {
      ajv.compile(tool.inputSchema);
    } catch (e) {
      out.schemasCompile = false;
      out.schemaError = `${tool.name}: ${e.message}`;
    }
    if (!closed(tool.inputSchema)) out.schemasClosed = false;
  }
  for (const step of steps) {
    try {
      if (step.call) {
        out.steps.push({ result: await client.callTool({ name: step.call, arguments: step.arguments ?? {} }) });
      } else {
        out.steps.push({ result: await client.readResource({ uri: step.read }) });
      }
    } catch (e) {
      out.steps.push({ error: { code: e.code ?? null, message: e.message } });
    }
  }
} catch (e) {
  out.failure = String(e?.stack ?? e);
} finally {
  await client.close().catch(() => {});
}
process.stdout.write(JSON.stringify(out));
