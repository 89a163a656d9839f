// Checks `zelmor mcp` from the outside with the protocol maintainers' TypeScript SDK: the
// handshake, the tool listing, and tool calls whose structured results the SDK validates
// against the output schemas the server advertised (it does so once listTools has run).
//
// Environment:
//   ZELMOR_BIN     the executable to start
//   ZELMOR_API     the platform to talk to (a fake one in tests)
//   ZELMOR_TOKEN   the token it runs with
//   HOME           a throw-away home for the server
//   ZELMOR_CHECK_PLAN  JSON: {"tools": [names every listing must hold],
//                             "calls": [{"tool", "arguments", "isError", "structured"?, "text"?}]}
//     "structured" is compared with the result's structured content, "text" with the text of
//     an error-flagged result.
//
// Exits 0 when every check passed, 1 otherwise (each failure printed on standard error).
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { isDeepStrictEqual } from 'node:util';

const failures = [];
const fail = (msg) => failures.push(msg);

function need(name) {
  const v = process.env[name];
  if (!v) {
    console.error(`check.mjs: ${name} is not set`);
    process.exit(2);
  }
  return v;
}

const plan = JSON.parse(need('ZELMOR_CHECK_PLAN'));
const serverEnv = {
  ZELMOR_API: need('ZELMOR_API'),
  ZELMOR_TOKEN: need('ZELMOR_TOKEN'),
  HOME: need('HOME'),
  no_proxy: '127.0.0.1,localhost',
  NO_PROXY: '127.0.0.1,localhost',
};
if (process.env.XDG_CONFIG_HOME) serverEnv.XDG_CONFIG_HOME = process.env.XDG_CONFIG_HOME;
if (process.env.TMPDIR) serverEnv.TMPDIR = process.env.TMPDIR;

const transport = new StdioClientTransport({
  command: need('ZELMOR_BIN'),
  args: ['mcp'],
  env: serverEnv,
  stderr: 'inherit',
});
const client = new Client({ name: 'zelmor-check', version: '1.0.0' });

try {
  await client.connect(transport);

  const info = client.getServerVersion();
  if (info?.name !== 'zelmor') fail(`server name: got ${JSON.stringify(info?.name)}, want "zelmor"`);
  if (!client.getServerCapabilities()?.tools) fail('server does not announce tools');

  // Every page, as an agent would read them.
  const tools = [];
  let cursor;
  do {
    const page = await client.listTools(cursor ? { cursor } : {});
    tools.push(...page.tools);
    cursor = page.nextCursor;
  } while (cursor);
  const names = tools.map((t) => t.name);
  const sorted = [...names].sort((a, b) => (Buffer.from(a) < Buffer.from(b) ? -1 : a === b ? 0 : 1));
  if (!isDeepStrictEqual(names, sorted)) fail(`tools are not listed in byte order: ${names.join(', ')}`);
  for (const want of plan.tools ?? []) if (!names.includes(want)) fail(`tool ${want} is not listed`);
  for (const t of tools) {
    if (t.inputSchema?.type !== 'object') fail(`${t.name}: input schema is not an object schema`);
    if (!t.outputSchema) fail(`${t.name}: no output schema`);
    if (!t.description) fail(`${t.name}: no description`);
  }

  await client.listResources();

  for (const call of plan.calls ?? []) {
    const label = `${call.tool} ${JSON.stringify(call.arguments ?? {})}`;
    let result;
    try {
      // Throws when a structured result does not match the tool's output schema.
      result = await client.callTool({ name: call.tool, arguments: call.arguments ?? {} });
    } catch (err) {
      fail(`${label}: ${err.message}`);
      continue;
    }
    if (Boolean(result.isError) !== Boolean(call.isError)) {
      fail(`${label}: isError ${Boolean(result.isError)}, want ${Boolean(call.isError)} (${JSON.stringify(result)})`);
      continue;
    }
    if (call.isError) {
      const text = result.content?.[0]?.text;
      if (call.text !== undefined && text !== call.text) fail(`${label}: error text ${JSON.stringify(text)}, want ${JSON.stringify(call.text)}`);
      if (result.structuredContent !== undefined) fail(`${label}: an error result carries structured content`);
      continue;
    }
    if (result.content?.length !== 1 || result.content[0].type !== 'text') {
      fail(`${label}: want exactly one text content, got ${JSON.stringify(result.content)}`);
    } else if (!isDeepStrictEqual(JSON.parse(result.content[0].text), result.structuredContent)) {
      fail(`${label}: the text content is not the structured content`);
    }
    if ('structured' in call && !isDeepStrictEqual(result.structuredContent, call.structured)) {
      fail(`${label}: structured content ${JSON.stringify(result.structuredContent)}, want ${JSON.stringify(call.structured)}`);
    }
  }
} catch (err) {
  fail(`session failed: ${err?.stack ?? err}`);
} finally {
  await client.close().catch(() => {});
}

for (const f of failures) console.error(`FAIL ${f}`);
console.log(`mcp client check: ${failures.length === 0 ? 'ok' : `${failures.length} failure(s)`}`);
process.exit(failures.length === 0 ? 0 : 1);
