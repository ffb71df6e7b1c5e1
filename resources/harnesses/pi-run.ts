// Halvorns: one run's extension. Nothing here is written to ~/.pi.
export default async function(pi: any) {
  const host = (process.env.HV_OLLAMA_HOST ?? "").replace(/\/+$/, "");
  if (host) {
    let models: any[] = [];
    try {
      const res = await fetch(host + "/api/tags", { signal: AbortSignal.timeout(3000) });
      const got = (await res.json())?.models;
      if (Array.isArray(got)) models = got;
    } catch {}
    pi.registerProvider("ollama", {
      name: "Ollama",
      baseUrl: host + "/v1",
      api: "openai-completions",
      apiKey: "@KEY@",
      models: models.map((m: any) => ({
        id: m.name, name: m.name, reasoning: false, input: ["text"],
        cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 },
        contextWindow: m.details?.context_length ?? 32768, maxTokens: 8192
      }))
    });
  }
  const url = process.env.HV_MCP_URL;
  if (!url) return;
  const description = "Halvorns: the team's tasks, pages, chat and tools";
  if (typeof pi.registerMcpServer === "function") {
    pi.registerMcpServer("halvorns", {
      url,
      headers: { Authorization: "Bearer ${HALVORNS_TOKEN}" },
      exposure: "direct",
      description
    });
    return;
  }
  const headers: Record<string, string> = {
    "Content-Type": "application/json",
    Accept: "application/json, text/event-stream",
    Authorization: "Bearer " + (process.env.HALVORNS_TOKEN ?? "")
  };
  let next = 0;
  const call = async (method: string, params: any, signal?: AbortSignal) => {
    const id = method.startsWith("notifications/") ? undefined : ++next;
    const res = await fetch(url, {
      method: "POST", headers, signal: signal ?? AbortSignal.timeout(30000),
      body: JSON.stringify({ jsonrpc: "2.0", id, method, params })
    });
    const session = res.headers.get("mcp-session-id");
    if (session) headers["Mcp-Session-Id"] = session;
    const text = await res.text();
    if (id === undefined) return;
    if (!res.ok) throw new Error(method + ": HTTP " + res.status);
    const answers = (res.headers.get("content-type") ?? "").includes("text/event-stream")
      ? text.split(/\r?\n/).filter((l) => l.startsWith("data:")).map((l) => JSON.parse(l.slice(5)))
      : [JSON.parse(text)];
    const answer = answers.find((a: any) => a?.id === id);
    if (!answer || answer.error) throw new Error(method + ": " + (answer?.error?.message ?? "no answer"));
    return answer.result;
  };
  try {
    await call("initialize", {
      protocolVersion: "2025-03-26", capabilities: {},
      clientInfo: { name: "halvorns-pi-run", version: "1" }
    });
    await call("notifications/initialized", {});
    const listed = await call("tools/list", {});
    for (const tool of listed?.tools ?? []) {
      pi.registerTool({
        name: tool.name,
        label: tool.title ?? tool.name,
        description: tool.description ?? description,
        parameters: tool.inputSchema ?? { type: "object", properties: {} },
        async execute(_id: string, params: any, signal?: AbortSignal) {
          const done = await call("tools/call", { name: tool.name, arguments: params ?? {} }, signal);
          const content = (done?.content ?? []).map((c: any) =>
            c?.type === "text" || c?.type === "image" ? c : { type: "text", text: JSON.stringify(c) });
          if (done?.isError) throw new Error(content.map((c: any) => c.text ?? "").join("\n"));
          return { content, details: {} };
        }
      });
    }
  } catch (e) {
    console.error("halvorns: the service's tools are not available: " + e);
  }
}
