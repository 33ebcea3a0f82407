// Starts the development host (build/mirt-dev) on a free loopback port with the given settings
// and waits until it answers.
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const ROOT = resolve(import.meta.dirname, '../../..');
export const MIRT_DEV = process.env.MIRT_DEV ?? join(ROOT, 'build/mirt-dev');

function freePort() {
  return new Promise((done, fail) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => done(port));
    }).on('error', fail);
  });
}

// settings: the mirt-dev keys (releaseMirrors, vostApiRoot, studioApiRoot, studioReferer, caFile);
// listen and launch are chosen here. Returns { origin, host, stop() }.
export async function startHost(settings = {}) {
  const port = await freePort();
  const host = `127.0.0.1:${port}`;
  const dir = mkdtempSync(join(tmpdir(), 'mirt-host-'));
  const file = join(dir, 'settings.json');
  writeFileSync(file, JSON.stringify({
    releaseMirrors: ['https://127.0.0.1:9'], vostApiRoot: 'https://127.0.0.1:9',
    studioApiRoot: 'https://127.0.0.1:9', studioReferer: 'https://127.0.0.1:9/',
    ...settings, listen: host, launch: false,
  }));
  const child = spawn(MIRT_DEV, [file], { stdio: ['ignore', 'inherit', 'inherit'] });
  const exited = new Promise((done) => child.once('exit', done));
  const origin = `http://${host}`;
  for (let i = 0; ; i++) {
    try {
      const r = await fetch(`${origin}/alive`);
      if (r.ok) break;
    } catch {}
    if (child.exitCode !== null || i > 100) throw new Error(`mirt-dev did not start (${MIRT_DEV})`);
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    origin, host,
    async stop() {
      if (child.exitCode === null) child.kill();
      await exited;
    },
  };
}
