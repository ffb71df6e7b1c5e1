// Names of agent configuration files and folders. App folders refuse and skip them; a read-only
// run refuses a folder holding one.
#pragma once

#include <array>
#include <string_view>

namespace halvorns {

inline constexpr std::array<std::string_view, 17> kAgentConfigNames = {
    ".claude", ".cline",    ".clinerules", ".codex",  ".cursor", ".factory",
    ".gemini", ".git",      ".grok",       ".hermes", ".husky",  ".mcp.json",
    ".omp",    ".opencode", ".pi",         ".qwen",   ".vscode"};

// True when `name` (one file or folder name), with every trailing "." removed and ASCII letters
// lower-cased, equals one of kAgentConfigNames. ".Git", ".vscode." and ".MCP.json.." count.
bool is_agent_config_name(std::string_view name);

}  // namespace halvorns
