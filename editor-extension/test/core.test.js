'use strict';
// The extension's behaviour against a fake editor API, and the package it is shipped in.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');

const core = require('../core');
const pack = require('../pack');

function emitter() {
  const listeners = [];
  const event = (listener) => {
    listeners.push(listener);
    return { dispose() {} };
  };
  event.fire = async (...args) => {
    for (const listener of listeners) await listener(...args);
  };
  return event;
}

function fakeTerminal(pid) {
  return { processId: Promise.resolve(pid), shown: 0, show() { this.shown++; } };
}

function fakeApi() {
  const api = {
    env: { uriScheme: 'vscode' },
    workspace: {
      workspaceFolders: [{ uri: { scheme: 'file', fsPath: '/work/app' } }, { uri: { scheme: 'vscode-remote', fsPath: '/x' } }],
      workspaceFile: undefined,
      onDidChangeWorkspaceFolders: emitter(),
    },
    window: {
      terminals: [fakeTerminal(4242), fakeTerminal(4343)],
      onDidOpenTerminal: emitter(),
      onDidCloseTerminal: emitter(),
      uriHandler: null,
      registerUriHandler(handler) {
        api.window.uriHandler = handler;
        return { dispose() {} };
      },
    },
  };
  return api;
}

function tempFolder() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'terminal-focus-'));
}

function readRecords(folder) {
  return fs.readdirSync(folder).filter((n) => n.endsWith('.json')).map((n) => ({
    name: n,
    mode: fs.statSync(path.join(folder, n)).mode & 0o777,
    value: JSON.parse(fs.readFileSync(path.join(folder, n), 'utf8')),
  }));
}

test('a window writes one private record, kept current and removed at the end', async () => {
  const root = tempFolder();
  const folder = path.join(root, 'editors');
  const api = fakeApi();
  await core.activate({ subscriptions: [] }, api, { folder });
  assert.strictEqual(fs.statSync(folder).mode & 0o777, 0o700);
  let records = readRecords(folder);
  assert.strictEqual(records.length, 1);
  assert.strictEqual(records[0].mode, 0o600);
  assert.deepStrictEqual(records[0].value, {
    scheme: 'vscode', pid: process.pid, folders: ['/work/app'], workspaceFile: null, terminals: [4242, 4343],
  });

  api.window.terminals.push(fakeTerminal(5151));
  await api.window.onDidOpenTerminal.fire();
  records = readRecords(folder);
  assert.strictEqual(records.length, 1);
  assert.deepStrictEqual(records[0].value.terminals, [4242, 4343, 5151]);
  assert.deepStrictEqual(fs.readdirSync(folder).filter((n) => n.endsWith('.tmp')), []);

  core.deactivate();
  assert.deepStrictEqual(readRecords(folder), []);
  fs.rmSync(root, { recursive: true });
});

test('a records folder that is a link is not written through', async () => {
  const root = tempFolder();
  const elsewhere = path.join(root, 'elsewhere');
  fs.mkdirSync(elsewhere);
  const folder = path.join(root, 'editors');
  fs.symlinkSync(elsewhere, folder);
  await core.activate({ subscriptions: [] }, fakeApi(), { folder });
  assert.deepStrictEqual(fs.readdirSync(elsewhere), []);
  core.deactivate();
  fs.rmSync(root, { recursive: true });
});

test('the focus-terminal link brings forward the terminal of one of its processes', async () => {
  const root = tempFolder();
  const api = fakeApi();
  await core.activate({ subscriptions: [] }, api, { folder: path.join(root, 'editors') });
  const [first, second] = api.window.terminals;
  await api.window.uriHandler.handleUri({ path: '/focus-terminal', query: 'pid=812&pid=4343' });
  assert.strictEqual(first.shown, 0);
  assert.strictEqual(second.shown, 1);
  await api.window.uriHandler.handleUri({ path: '/focus-terminal', query: 'pid=1&pid=-4242&pid=4242x' });
  await api.window.uriHandler.handleUri({ path: '/other', query: 'pid=4242' });
  assert.strictEqual(first.shown, 0);
  core.deactivate();
  fs.rmSync(root, { recursive: true });
});

test('link process ids: whole numbers above 1 only, in order, duplicates kept', () => {
  assert.deepStrictEqual(core.pidsFromQuery('pid=1&pid=345&pid=345&pid=0'), [345, 345]);
  assert.deepStrictEqual(core.pidsFromQuery('pid=1e3&pid=+5&pid=99999999999999999999'), []);
  assert.deepStrictEqual(core.pidsFromQuery(''), []);
});

test('the package holds the manifest and the extension files, intact', () => {
  const bytes = pack.zip(pack.entries());
  const found = {};
  let offset = 0;
  while (bytes.readUInt32LE(offset) === 0x04034b50) {
    const crc = bytes.readUInt32LE(offset + 14);
    const size = bytes.readUInt32LE(offset + 18);
    const nameLength = bytes.readUInt16LE(offset + 26);
    const name = bytes.toString('utf8', offset + 30, offset + 30 + nameLength);
    const data = bytes.subarray(offset + 30 + nameLength, offset + 30 + nameLength + size);
    assert.strictEqual(pack.crc32(data), crc, name);
    found[name] = data;
    offset += 30 + nameLength + size;
  }
  assert.deepStrictEqual(Object.keys(found).sort(), [
    '[Content_Types].xml', 'extension.vsixmanifest', 'extension/core.js', 'extension/extension.js', 'extension/package.json',
  ]);
  const manifest = JSON.parse(found['extension/package.json']);
  assert.strictEqual(`${manifest.publisher}.${manifest.name}`, 'veviva.terminal-focus');
  assert.match(found['extension.vsixmanifest'].toString(), /Id="terminal-focus" Version="0.1.0" Publisher="veviva"/);
  assert.strictEqual(pack.crc32(Buffer.from('123456789')), 0xcbf43926);
});
