// A tiny ACP agent built on the official SDK: it answers initialize, session/new and
// session/prompt; each prompt tries to read a file through the client, asks the client for one
// permission, and reports both outcomes as a message chunk before the prompt ends.
import { Readable, Writable } from "node:stream";
import * as acp from "@agentclientprotocol/sdk";

let sessions = 0;

const app = acp
  .agent({ name: "interop-agent" })
  .onRequest(acp.methods.agent.initialize, () => ({
    protocolVersion: acp.PROTOCOL_VERSION,
    agentCapabilities: { loadSession: false },
  }))
  .onRequest(acp.methods.agent.session.new, ({ params }) => {
    sessions += 1;
    return { sessionId: `interop-${sessions}-${params.mcpServers.length}` };
  })
  .onRequest(acp.methods.agent.session.prompt, async ({ params, client }) => {
    const text = params.prompt.map((block) => block.text ?? "").join("");
    // The client does not serve file reads: the request comes back as an error.
    let read = "answered";
    try {
      await client.request(acp.methods.client.fs.readTextFile, { sessionId: params.sessionId, path: "/etc/hostname" });
    } catch (e) {
      read = `refused ${e.code} ${e.message}`;
    }
    const answer = await client.request(acp.methods.client.session.requestPermission, {
      sessionId: params.sessionId,
      toolCall: { toolCallId: "call-1", title: `Read notes for: ${text}`, kind: "read", status: "pending" },
      options: [
        { optionId: "allow", name: "Allow", kind: "allow_once" },
        { optionId: "reject", name: "Reject", kind: "reject_once" },
      ],
    });
    const outcome =
      answer.outcome.outcome === "selected" ? `selected ${answer.outcome.optionId}` : answer.outcome.outcome;
    await client.notify(acp.methods.client.session.update, {
      sessionId: params.sessionId,
      update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text: `read: ${read}; outcome: ${outcome}` } },
    });
    return { stopReason: "end_turn" };
  });

const connection = app.connect(acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)));
await connection.closed;
