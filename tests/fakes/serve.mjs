// The fake sources as a process of their own, for the C++ tests and the offline demo:
//
//   node tests/fakes/serve.mjs DIR [--samples [--drawn-posters]] [--media MEDIADIR]
//
// Makes (or reuses) the test certificates in DIR and starts five fakes: mirror1, mirror2, vost,
// studio and media. --media serves MEDIADIR on the media fake, after make-media.sh has made it
// when it is not there yet; --samples installs the sample documents of samples.mjs (with
// --drawn-posters, their posters are data: images, for the offline demo). Then prints one JSON
// line on stdout:
//   {"control":"http://127.0.0.1:PORT","caFile":...,"wrongCertFile":...,"origins":{"mirror1":...}}
// and serves a control API on plain HTTP at "control":
//   POST /rule/NAME      add a rule (the body: one rule as JSON, see fake.mjs)
//   POST /reset/NAME     drop the fake's rules and logs (sample rules stay); POST /reset: all fakes
//   GET  /requests/NAME  the request log as a JSON list
//   GET  /gone/NAME      the clients that went away mid-answer, as a JSON list
// It ends when its standard input closes, so it never outlives the process that started it.
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { startFake } from './fake.mjs';
import { installSamples } from './samples.mjs';
import { certificates } from './tls.mjs';

const NAMES = ['mirror1', 'mirror2', 'vost', 'studio', 'media'];

const { values: options, positionals: [dir] } = parseArgs({
  allowPositionals: true,
  options: {
    samples: { type: 'boolean' }, 'drawn-posters': { type: 'boolean' }, media: { type: 'string' },
  },
});
if (!dir) {
  console.error('usage: node serve.mjs DIR [--samples [--drawn-posters]] [--media MEDIADIR]');
  process.exit(2);
}

const tls = certificates(dir);
if (options.media) {
  const makeMedia = join(import.meta.dirname, 'make-media.sh');
  execFileSync(makeMedia, [options.media], { stdio: ['ignore', 2, 2] });  // stdout is for the line
}
const fakes = {};
for (const name of NAMES) {
  fakes[name] = await startFake({ tls, name, root: name === 'media' ? options.media : undefined });
}
if (options.samples) installSamples(fakes, { drawnPosters: options['drawn-posters'] });

function reply(res, status, value) {
  const json = typeof value !== 'string';
  res.writeHead(status, { 'Content-Type': json ? 'application/json' : 'text/plain' });
  res.end(json ? JSON.stringify(value) : value);
}

async function control(req) {
  const [, action, name] = req.url.split('/');
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  if (req.method === 'POST' && action === 'reset' && name === undefined) {
    for (const fake of Object.values(fakes)) fake.reset();
    return [200, 'ok'];
  }
  if (!Object.hasOwn(fakes, name ?? '')) return [404, `no fake named "${name}"`];
  const fake = fakes[name];
  const route = `${req.method} ${action}`;
  if (route === 'POST rule') fake.rule(JSON.parse(Buffer.concat(chunks).toString('utf8')));
  else if (route === 'POST reset') fake.reset();
  else if (route === 'GET requests') return [200, fake.requests];
  else if (route === 'GET gone') return [200, fake.gone];
  else return [404, `no control route ${route}`];
  return [200, 'ok'];
}

const server = createServer((req, res) => {
  control(req).then(([status, value]) => reply(res, status, value),
    (e) => reply(res, 400, `${e.message}\n`));
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));

process.stdout.write(`${JSON.stringify({
  control: `http://127.0.0.1:${server.address().port}`,
  caFile: tls.caFile,
  wrongCertFile: tls.wrongCertFile,
  origins: Object.fromEntries(NAMES.map((name) => [name, fakes[name].origin])),
})}\n`);

process.stdin.on('close', () => process.exit(0)).resume();
