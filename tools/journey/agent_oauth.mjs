// An agent application connecting to the agent endpoint the way MCP clients do: the SDK's
// own OAuth flow (discovery, dynamic registration, authorization with PKCE, code exchange),
// with this script in the user's browser's place on the consent page, then the steps asked
// for. Prints one JSON record of what it saw, the server's own name and version among it.
//
//   node agent_oauth.mjs <sdk folder> <endpoint url> <steps as JSON>
//
// <sdk folder> is the node_modules folder holding @modelcontextprotocol/sdk; the app registers
// as "Journey Agent", or as AGENT_NAME when that is set. Steps:
// {"call": name, "arguments": {...}}, {"read": uri}, {"waitFile": path} (waits up to two
// minutes for the file to exist) or {"bearer": true} (posts an initialize request of a new
// session with the access token it holds and records the answer's HTTP status). The consent page's "Allow" is
// posted as its form would be; the program then asks its operator, and the answer
// (given on the program's own page by whoever runs this) decides.
import http from "node:http";

const [sdkDir, endpoint, stepsText] = process.argv.slice(2);
const steps = JSON.parse(stepsText ?? "[]");
const sdk = (p) => import(`${sdkDir}/@modelcontextprotocol/sdk/dist/esm/${p}`);
const { Client } = await sdk("client/index.js");
const { StreamableHTTPClientTransport } = await sdk("client/streamableHttp.js");
const { UnauthorizedError } = await sdk("client/auth.js");

const out = { authorized: false, tools: [], steps: [] };
const log = (m) => process.stderr.write(`agent: ${m}\n`);

// The redirect target: a listener on loopback that takes the one authorization answer.
let answer;
const answered = new Promise((resolve) => (answer = resolve));
const server = http.createServer((req, res) => {
  const url = new URL(req.url, "http://127.0.0.1");
  res.writeHead(200, { "Content-Type": "text/plain" }).end("You can close this tab.");
  answer({ code: url.searchParams.get("code"), error: url.searchParams.get("error") });
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const redirectUrl = `http://127.0.0.1:${server.address().port}/callback`;

// The browser's part: opens the authorization page and submits its form with "Allow".
async function openInBrowser(url) {
  const page = await fetch(url, { redirect: "manual" });
  const html = await page.text();
  const nonce = /name="nonce" value="([^"]*)"/.exec(html)?.[1];
  if (!nonce) throw new Error(`no consent form at ${url} (${page.status}): ${html.slice(0, 200)}`);
  out.consentPage = /<h1>([^<]*)<\/h1>/.exec(html)?.[1] ?? null;
  const action = new URL("/oauth/consent", url);
  // As a browser does: while the operator has not answered, the page says it waits and posts
  // its form again two seconds later, for as long as the page stays open (here two minutes).
  let form = new URLSearchParams({ nonce, decision: "approve" });
  const until = Date.now() + 120_000;
  for (;;) {
    const posted = await fetch(action, {
      method: "POST",
      body: form,
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      redirect: "manual",
    });
    const location = posted.headers.get("location");
    if (location) {
      await fetch(location);
      return;
    }
    const page = await posted.text();
    const again = /<form id="again"[^>]*>(.*?)<\/form>/s.exec(page)?.[1];
    if (posted.status !== 200 || !again || Date.now() > until) {
      throw new Error(`consent answered ${posted.status} without a redirect`);
    }
    const fields = new URLSearchParams();
    for (const m of again.matchAll(/name="([^"]*)" value="([^"]*)"/g)) fields.append(m[1], m[2]);
    form = fields;
    await new Promise((r) => setTimeout(r, 2000));
  }
}

const store = {};
const provider = {
  get redirectUrl() { return redirectUrl; },
  get clientMetadata() {
    return {
      client_name: process.env.AGENT_NAME ?? "Journey Agent",
      redirect_uris: [redirectUrl],
      grant_types: ["authorization_code", "refresh_token"],
      response_types: ["code"],
      token_endpoint_auth_method: "none",
    };
  },
  clientInformation: () => store.client,
  saveClientInformation: (c) => { store.client = c; },
  tokens: () => store.tokens,
  saveTokens: (t) => { store.tokens = t; },
  saveCodeVerifier: (v) => { store.verifier = v; },
  codeVerifier: () => store.verifier,
  redirectToAuthorization: (url) => {
    log(`authorizing at ${url.origin}${url.pathname}`);
    openInBrowser(url.href).catch((e) => answer({ error: String(e.message ?? e) }));
  },
};

const client = new Client({ name: "journey-agent", version: "1.0.0" });
try {
  let transport = new StreamableHTTPClientTransport(new URL(endpoint), { authProvider: provider });
  try {
    await client.connect(transport);
  } catch (e) {
    if (!(e instanceof UnauthorizedError)) throw e;
    const got = await answered;
    if (!got.code) throw new Error(`authorization failed: ${got.error}`);
    await transport.finishAuth(got.code);
    transport = new StreamableHTTPClientTransport(new URL(endpoint), { authProvider: provider });
    await client.connect(transport);
  }
  out.authorized = Boolean(store.tokens?.access_token);
  out.server = client.getServerVersion() ?? null;
  out.tools = (await client.listTools()).tools.map((t) => t.name);
  for (const step of steps) {
    if (step.waitFile) {
      const fs = await import("node:fs");
      const until = Date.now() + 120_000;
      while (!fs.existsSync(step.waitFile) && Date.now() < until) {
        await new Promise((r) => setTimeout(r, 100));
      }
      out.steps.push({ waited: fs.existsSync(step.waitFile) });
      continue;
    }
    if (step.bearer) {
      const answered = await fetch(endpoint, {
        method: "POST",
        headers: {
          Authorization: `Bearer ${store.tokens?.access_token ?? ""}`,
          "Content-Type": "application/json",
          Accept: "application/json, text/event-stream",
        },
        body: JSON.stringify({
          jsonrpc: "2.0",
          id: 99,
          method: "initialize",
          params: {
            protocolVersion: "2025-03-26",
            capabilities: {},
            clientInfo: { name: "journey-agent", version: "1.0.0" },
          },
        }),
      });
      out.steps.push({ status: answered.status });
      continue;
    }
    try {
      out.steps.push({
        result: step.call
          ? await client.callTool({ name: step.call, arguments: step.arguments ?? {} })
          : await client.readResource({ uri: step.read }),
      });
    } catch (e) {
      out.steps.push({ error: { code: e.code ?? null, message: e.message } });
    }
  }
} catch (e) {
  out.failure = String(e?.stack ?? e);
} finally {
  await client.close().catch(() => {});
  server.close();
}
process.stdout.write(JSON.stringify(out));
