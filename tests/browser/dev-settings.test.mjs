// The development host's settings file: every bad one ends the program at once with one line on
// stderr and exit status 2, before it listens or asks anything of the network.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { MIRT_DEV } from './lib/host.mjs';

test('a bad settings file is one line on stderr and exit status 2', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'mirt-settings-'));
  const notPem = join(dir, 'not-pem.txt');
  writeFileSync(notPem, 'no certificate here\n');
  mkdirSync(join(dir, 'folder'));
  const listen = (address) => JSON.stringify({ listen: address });
  // Each case: a name, and the settings file's text (or a path that is no file).
  const cases = [
    ['a folder', { path: join(dir, 'folder') }],
    ['no such file', { path: join(dir, 'missing.json') }],
    ['a list', '[]'],
    ['text after the object', `${listen('127.0.0.1:0')} trailing`],
    ['a second object after the first', `${listen('127.0.0.1:0')}{}`],
    ['an unknown key', '{"port": 1}'],
    ['launch as text', '{"launch": "true"}'],
    ['a port with a letter', listen('127.0.0.1:4798x')],
    ['a port past 65535', listen('127.0.0.1:70000')],
    ['no port', listen('127.0.0.1')],
    ['an IPv6 address', listen('[::1]:47993')],
    ['a name', listen('localhost:47993')],
    ['a part past 255', listen('127.0.0.256:1')],
    ['a part with a leading zero', listen('127.0.0.01:1')],
    ['three parts', listen('127.0.1:1')],
    ['a later bad listen wins', '{"listen": "127.0.0.1:0", "listen": "127.0.0.1:x"}'],
    ['a caFile that is a folder', JSON.stringify({ listen: '127.0.0.1:0', caFile: join(dir, 'folder') })],
    ['a caFile without a certificate', JSON.stringify({ listen: '127.0.0.1:0', caFile: notPem })],
  ];
  try {
    for (const [name, settings] of cases) {
      await t.test(name, () => {
        let path = settings.path;
        if (!path) writeFileSync(path = join(dir, 'settings.json'), settings);
        const run = spawnSync(MIRT_DEV, [path], { encoding: 'utf8', timeout: 10_000 });
        assert.equal(run.status, 2, `exit status (stderr: ${run.stderr})`);
        assert.match(run.stderr, /^mirt-dev: [^\n]+\n$/);
      });
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
