// The demo console: every command through window.__HALVORNS_IPC__, run events live.
'use strict';
const ipc = window.__HALVORNS_IPC__;
const $ = (id) => document.getElementById(id);
const out = $('out');
const events = $('events');
const HARNESSES = ['claude', 'codex', 'grok', 'hermes', 'opencode', 'qwen', 'omp', 'poolside',
  'deepseek', 'pi', 'droid', 'openclaw', 'copilot', 'cline'];

function show(where, label, value) {
  const text = typeof value === 'string' ? value : JSON.stringify(value, null, 2);
  where.textContent = `${label}: ${text}\n` + where.textContent;
}

async function call(name, args) {
  try {
    const answer = await ipc.invoke(name, args);
    show(out, name, answer);
    return answer;
  } catch (error) {
    show(out, `${name} failed`, String(error));
    return undefined;
  }
}

// The page-drawn title bar: drag to move, double-click to maximize, buttons through the
// shell channel.
const bar = $('titlebar');
bar.addEventListener('mousedown', (event) => {
  if (event.button !== 0 || event.target.closest('button')) return;
  if (event.detail === 2) ipc.invoke('core:window.internal_toggle_maximize');
  else ipc.invoke('core:window.start_dragging');
});
for (const button of document.querySelectorAll('[data-channel]')) {
  button.addEventListener('click', () => { location.href = button.dataset.channel; });
}
const desktop = window.__HALVORNS_DESKTOP__;
$('version').textContent = desktop ? `shell ${desktop.version}` : 'not in the desktop shell';

// Detection.
$('detect-claude').onclick = () => call('detect_claude');
$('detect-ollama').onclick = () => call('detect_ollama');
$('detect-harnesses').onclick = async () => {
  const list = await call('detect_harnesses');
  if (!Array.isArray(list)) return;
  const table = $('harnesses');
  table.innerHTML = '<tr><th>harness</th><th>installed</th><th>version</th></tr>';
  for (const h of list) {
    const row = table.insertRow();
    row.insertCell().textContent = h.id ?? h.harness ?? '?';
    row.insertCell().textContent = String(h.installed ?? h.found ?? '');
    row.insertCell().textContent = h.version ?? '';
  }
};
const harnessSelect = $('harness');
for (const id of HARNESSES) harnessSelect.add(new Option(id, id));

// Folder, worktree and report.
let runFolder = null;
let worktree = null;
let baseSha = null;
const folder = () => runFolder || $('repo').value;
$('pick-repo').onclick = async () => {
  const path = await call('pick_repo_dir');
  if (path) $('repo').value = path;
};
$('validate').onclick = () => call('validate_repo', { path: $('repo').value, expectedRepo: $('expected').value });
$('prepare-branch').onclick = async () => {
  const result = await call('prepare_run_branch', {
    path: $('repo').value, branch: $('branch').value, defaultBranch: $('default-branch').value,
  });
  if (result && result.ok) {
    worktree = result.worktreePath;
    baseSha = result.baseSha;
    runFolder = worktree;
    $('run-folder').textContent = worktree;
  }
};
$('report').onclick = () => call('git_run_report', { path: folder(), branch: $('branch').value, sinceSha: baseSha });
$('remove-worktree').onclick = async () => {
  if (!worktree) return;
  await call('remove_worktree', { repoPath: $('repo').value, worktreePath: worktree });
  worktree = runFolder = null;
  $('run-folder').textContent = '(the folder above)';
};

// Runs.
let session = null;
function newSessionId() {
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40; b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// Permission asks arrive as agent output lines: Claude Code control requests and ACP
// session/request_permission calls.
function offerAsk(line) {
  let frame;
  try { frame = JSON.parse(line); } catch (e) { return; }
  let requestId = null; let allow; let deny; let what;
  if (frame.type === 'control_request' && frame.request && frame.request.subtype === 'can_use_tool') {
    requestId = frame.request_id;
    what = `${frame.request.tool_name} ${JSON.stringify(frame.request.input)}`;
    allow = { behavior: 'allow', updatedInput: frame.request.input };
    deny = { behavior: 'deny', message: 'Declined in the console' };
  } else if (frame.method === 'session/request_permission' && frame.params) {
    requestId = String(frame.id);
    const options = frame.params.options || [];
    const pick = (kind) => (options.find((o) => o.kind.startsWith(kind)) || options[0] || {}).optionId;
    what = JSON.stringify(frame.params.toolCall || {});
    allow = { outcome: { outcome: 'selected', optionId: pick('allow') } };
    deny = { outcome: { outcome: 'selected', optionId: pick('reject') } };
  }
  if (!requestId) return;
  const box = document.createElement('div');
  box.className = 'ask';
  box.textContent = `Permission asked: ${what} `;
  for (const [label, response] of [['Allow', allow], ['Deny', deny]]) {
    const b = document.createElement('button');
    b.textContent = label;
    b.onclick = async () => {
      box.remove();
      await call('respond_permission', { sessionId: session, decision: { requestId, response } });
    };
    box.append(b);
  }
  $('asks').append(box);
}

$('start').onclick = async () => {
  const channel = new ipc.Channel();
  const id = newSessionId();
  channel.onmessage = (event) => {
    show(events, event.kind, event.kind === 'line' || event.kind === 'stderr' ? event.line : event);
    if (event.kind === 'line') offerAsk(event.line);
    if (event.kind === 'exit') $('session').textContent = `ended (${event.code})`;
  };
  const input = {
    sessionId: id,
    harness: harnessSelect.value,
    repoPath: folder(),
    prompt: $('prompt').value,
    systemAppend: '',
    permissionMode: $('mode').value,
    settingsJson: '{}',
    model: $('model').value || null,
    effort: null,
    apiUrl: null,
    apiToken: null,
    halvornsMcp: false,
    exec: !$('readonly').checked,
    remoteOrder: null,
    chrome: false,
    claudeAccount: null,
  };
  const answer = await call('start_claude_run', { input, onEvent: channel });
  if (answer) {
    session = answer;
    $('session').textContent = `session ${answer}`;
  }
};
$('send').onclick = () => call('send_user_message', { sessionId: session, text: $('message').value, order: null });
$('end').onclick = () => call('end_claude_input', { sessionId: session });
$('cancel').onclick = () => call('cancel_claude_run', { sessionId: session });

// Remote access.
let sharedFolders = [];
$('remote-state').onclick = () => call('remote_access_state');
$('remote-on').onclick = () => call('set_remote_access', { input: { on: true, folders: sharedFolders } });
$('remote-off').onclick = () => call('set_remote_access', { input: { on: false } });
$('remote-pick').onclick = async () => {
  const path = await call('pick_remote_folder');
  if (path) sharedFolders.push(path);
};

// App folders.
let appFolder = null;
$('app-prepare').onclick = async () => {
  appFolder = await call('prepare_app_dir', {
    label: $('app-label').value,
    files: [{ path: 'index.html', content: '<!doctype html><h1>Made by the console</h1>' }],
  });
};
$('app-read').onclick = () => appFolder && call('read_app_dir', { path: appFolder });

// Accounts.
$('accounts').onclick = () => call('claude_accounts');
$('account-usage').onclick = () => call('claude_account_usage', { id: $('account-id').value });
$('account-remove').onclick = () => call('claude_account_remove', { id: $('account-id').value });

// Notifications and badge go through the shell channel.
$('notify').onclick = () => {
  const q = new URLSearchParams({ title: $('notify-title').value, body: 'Sent by the console', url: '/' });
  location.href = `halvorns://notify?${q}`;
};
$('set-badge').onclick = () => { location.href = `halvorns://badge/${$('badge').value}`; };

// Any other command with JSON arguments.
$('any-call').onclick = () => {
  let args;
  try { args = JSON.parse($('any-args').value); } catch (e) { show(out, 'arguments', String(e)); return; }
  call($('any-name').value, args);
};

// The reload guard while a run is going: the native Ctrl+R asks first.
window.__HALVORNS_RELOAD_GUARD__ = true;
window.addEventListener('halvorns:menu-reload', () => {
  if (!session || confirm('Reloading stops the running agent. Reload?')) location.reload();
});
