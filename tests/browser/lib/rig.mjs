// One test file's world: the fake sources, the development host pointed at them, and one browser.
// Pages are opened in fresh contexts, so every test starts with empty storage.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { launch } from './browser.mjs';
import { startHost } from './host.mjs';

export const ROOT = resolve(import.meta.dirname, '../../..');
export const WORK = join(ROOT, 'build/browser-tests');
export const posterOrigin = 'https://aniliberty.top';
export const frameOrigin = 'https://kodik.info';

// Media made by ffmpeg (tests/fakes/make-media.sh) for the media fake: a 6 s multivariant HLS
// stream (hls/master.m3u8, hls/480|720|1080/index.m3u8, AES-128) and video.mp4 at the root, and
// with long, a 25-minute version of both under long/. Made once; later runs reuse it.
export const MEDIA = join(WORK, 'media');
export function makeMedia({ long = false } = {}) {
  const script = join(ROOT, 'tests/fakes/make-media.sh');
  execFileSync(script, [MEDIA, '6'], { stdio: 'inherit' });
  if (long) execFileSync(script, [join(MEDIA, 'long'), '1500'], { stdio: 'inherit' });
  return MEDIA;
}

// The fake sources (tests/fakes/serve.mjs) and a client of their control interface.
export async function startFakes({ samples = false, media } = {}) {
  mkdirSync(WORK, { recursive: true });
  const args = [join(ROOT, 'tests/fakes/serve.mjs'), join(WORK, 'fakes')];
  if (samples) args.push('--samples');
  if (media) args.push('--media', media);
  const child = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((done) => child.once('exit', done));
  const line = await new Promise((done, fail) => {
    createInterface({ input: child.stdout }).once('line', done);
    exited.then(() => fail(new Error('the fake sources did not start')));
  });
  const info = JSON.parse(line);

  async function call(method, path, body) {
    const response = await fetch(info.control + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${await response.text()}`);
    return method === 'GET' ? response.json() : undefined;
  }

  return {
    origins: info.origins,
    caFile: info.caFile,
    rule: (name, rule) => call('POST', `/rule/${name}`, rule),
    reset: (name) => call('POST', name ? `/reset/${name}` : '/reset'),
    requests: (name) => call('GET', `/requests/${name}`),
    async stop() {
      child.stdin.end();
      await exited;
    },
  };
}

// media: false, true (the short media) or 'long' (both).
export async function startRig({ samples = false, media = false } = {}) {
  const mediaDir = media ? makeMedia({ long: media === 'long' }) : undefined;
  const fakes = await startFakes({ samples, media: mediaDir });
  const { mirror1, mirror2, vost, studio } = fakes.origins;
  const host = await startHost({
    releaseMirrors: [mirror1, mirror2],
    vostApiRoot: vost,
    studioApiRoot: studio,
    studioReferer: `${studio}/`,
    caFile: fakes.caFile,
  });
  const browser = await launch();
  return {
    fakes,
    host,
    browser,
    media: mediaDir,
    origin: host.origin,
    async stop() {
      await browser.close();
      await host.stop();
      await fakes.stop();
    },
  };
}
