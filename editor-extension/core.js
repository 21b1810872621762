'use strict';
// Keeps one record per editor window in ~/.config/Veviva/editors (the scheme of the editor,
// a process of the window, its folders and workspace file, and the processes of its integrated
// terminals), and brings forward the terminal named by a focus-terminal link.
const fs = require('fs');
const os = require('os');
const path = require('path');
const crypto = require('crypto');

function recordsFolder(home) {
  return path.join(home, '.config', 'Veviva', 'editors');
}

// The folder is ours alone: made 0700, and refused when it is a link or belongs to another user.
function ensureFolder(folder) {
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  const stat = fs.lstatSync(folder);
  if (!stat.isDirectory() || (typeof process.getuid === 'function' && stat.uid !== process.getuid())) {
    throw new Error('the records folder is not ours');
  }
  if ((stat.mode & 0o077) !== 0) fs.chmodSync(folder, 0o700);
}

function record(api, terminalPids) {
  const folders = (api.workspace.workspaceFolders || [])
    .filter((f) => f.uri && f.uri.scheme === 'file')
    .map((f) => f.uri.fsPath);
  const file = api.workspace.workspaceFile;
  return {
    scheme: api.env.uriScheme,
    pid: process.pid,
    folders,
    workspaceFile: file && file.scheme === 'file' ? file.fsPath : null,
    terminals: terminalPids.filter((pid) => Number.isInteger(pid) && pid > 1),
  };
}

// Written to a private temporary file in the folder and renamed over the record.
function writeRecord(folder, name, value) {
  ensureFolder(folder);
  const target = path.join(folder, name);
  const temporary = path.join(folder, '.' + name + '.' + crypto.randomBytes(6).toString('hex') + '.tmp');
  const fd = fs.openSync(temporary, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL, 0o600);
  try {
    fs.writeSync(fd, JSON.stringify(value));
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(temporary, target);
  return target;
}

// The process ids of a focus-terminal link: every "pid" value that is a whole number above 1.
function pidsFromQuery(query) {
  const params = new URLSearchParams(query || '');
  return params
    .getAll('pid')
    .filter((value) => /^[0-9]+$/.test(value))
    .map(Number)
    .filter((pid) => Number.isSafeInteger(pid) && pid > 1);
}

async function terminalPids(api) {
  const ids = await Promise.all(api.window.terminals.map((t) => Promise.resolve(t.processId).catch(() => undefined)));
  return ids;
}

async function findTerminal(api, pids) {
  const wanted = new Set(pids);
  for (const terminal of api.window.terminals) {
    let pid;
    try {
      pid = await terminal.processId;
    } catch (e) {
      pid = undefined;
    }
    if (wanted.has(pid)) return terminal;
  }
  return undefined;
}

let state = null;

async function refresh() {
  if (!state) return;
  const current = state;
  try {
    current.file = writeRecord(current.folder, current.name, record(current.api, await terminalPids(current.api)));
  } catch (e) {
    // A record that cannot be written only means the window cannot be found from outside.
  }
}

async function activate(context, api, options = {}) {
  const folder = options.folder || recordsFolder(os.homedir());
  state = {
    api,
    folder,
    name: api.env.uriScheme + '-' + process.pid + '-' + crypto.randomBytes(4).toString('hex') + '.json',
    file: null,
  };
  const subscriptions = context.subscriptions;
  subscriptions.push(api.window.onDidOpenTerminal(refresh));
  subscriptions.push(api.window.onDidCloseTerminal(refresh));
  subscriptions.push(api.workspace.onDidChangeWorkspaceFolders(refresh));
  subscriptions.push(
    api.window.registerUriHandler({
      async handleUri(uri) {
        if (uri.path !== '/focus-terminal') return;
        const terminal = await findTerminal(api, pidsFromQuery(uri.query));
        if (terminal) terminal.show(false);
      },
    })
  );
  await refresh();
}

function deactivate() {
  if (state && state.file) {
    try {
      fs.unlinkSync(state.file);
    } catch (e) {
      // Already gone.
    }
  }
  state = null;
}

module.exports = { activate, deactivate, record, writeRecord, pidsFromQuery, recordsFolder, findTerminal };
