// A fake outside source: an HTTPS server on 127.0.0.1 that answers by rules that a test sets,
// can serve a media folder with byte ranges, and logs every request exactly as it arrived.
//
// A rule is a plain object (so it can also travel as JSON through the control API of serve.mjs):
//   match:   method, path (exact, query included) or prefix, requestBody (exact text),
//            times (answer only the next n matching requests)
//   answer:  status (200), headers ([[name, value], ...] sent in this order), and one body of
//            body (text), base64, json (serialised) or file (byte ranges; relative to the root);
//            "Content-Length" is added unless the headers give one or noLength is set
//   timing:  delayMs before the head; dripMs + dripBytes to send the body in slow pieces;
//            stallAfter: n body bytes, then silence, the body never ends; endless: after the
//            body, filler until the client goes
//   other:   redirect (path or URL; status 302 unless given), redirectChain: n redirects in a
//            row through /hop/<rule>/1 ... /hop/<rule>/n, the last of which gives the answer;
//            destroy (close the socket unanswered); raw (write the body bytes on the socket
//            instead of an HTTP answer)
// Without a matching rule, a file under `root` is served (types by ending), else 404.
// `requests` logs every request; `gone` every client that hung up before its answer was
// complete, with the time, so a test can see how quickly a client gave up.
import { readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:https';
import { extname, resolve, sep } from 'node:path';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';

const TYPES = {
  '.m3u8': 'application/vnd.apple.mpegurl', '.ts': 'video/mp2t', '.mp4': 'video/mp4',
  '.key': 'application/octet-stream', '.bin': 'application/octet-stream',
};
const RULE_FIELDS = new Set([
  'method', 'path', 'prefix', 'requestBody', 'times',
  'status', 'headers', 'body', 'base64', 'json', 'file', 'noLength',
  'delayMs', 'dripMs', 'dripBytes', 'stallAfter', 'endless',
  'redirect', 'redirectChain', 'destroy', 'raw',
]);
const FILLER = Buffer.alloc(16384, ' ');
const HOP = /^\/hop\/(\d+)\/(\d+)$/;

// Milliseconds since 1970, with a fraction: comparable with the clock of another process.
const now = () => performance.timeOrigin + performance.now();

function check(rule) {
  for (const key of Object.keys(rule)) {
    if (!RULE_FIELDS.has(key)) throw new Error(`unknown rule field "${key}"`);
  }
  const bodies = ['body', 'base64', 'json', 'file'].filter((k) => rule[k] !== undefined);
  if (bodies.length > 1) throw new Error(`a rule has one body, not ${bodies.join(' and ')}`);
  const pair = (h) => Array.isArray(h) && h.length === 2;
  if (rule.headers !== undefined && !rule.headers.every(pair)) {
    throw new Error('headers must be a list of [name, value] pairs');
  }
}

const hasHeader = (headers, name) => headers.some(([n]) => n.toLowerCase() === name);

function framed(rule, headers, body) {
  if (rule.noLength || rule.endless || hasHeader(headers, 'content-length')) return headers;
  return [...headers, ['Content-Length', String(body.length)]];
}

function bodyOf(rule) {
  if (rule.base64 !== undefined) return Buffer.from(rule.base64, 'base64');
  if (rule.json !== undefined) return Buffer.from(JSON.stringify(rule.json));
  return Buffer.from(rule.body ?? '');
}

// One range "bytes=a-b", "bytes=a-" or "bytes=-n": [start, end], 'unsatisfiable', or null for
// no usable range (absent, several, malformed), which serves the whole file.
function byteRange(value, size) {
  const m = /^bytes=(\d*)-(\d*)$/.exec(value ?? '');
  if (!m || (m[1] === '' && m[2] === '')) return null;
  if (m[1] === '') {
    const n = Number(m[2]);
    return n === 0 || size === 0 ? 'unsatisfiable' : [Math.max(0, size - n), size - 1];
  }
  const start = Number(m[1]);
  if (m[2] !== '' && Number(m[2]) < start) return null;
  if (start >= size) return 'unsatisfiable';
  return [start, m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1)];
}

function fileAnswer(rule, file, rangeHeader) {
  const data = readFileSync(file);
  const given = rule.headers ?? [];
  const head = [...given];
  if (!hasHeader(given, 'content-type')) {
    head.push(['Content-Type', TYPES[extname(file)] ?? 'application/octet-stream']);
  }
  head.push(['Accept-Ranges', 'bytes']);
  const range = byteRange(rangeHeader, data.length);
  if (range === null) return { status: 200, headers: framed(rule, head, data), body: data };
  if (range === 'unsatisfiable') {
    const none = Buffer.alloc(0);
    head.push(['Content-Range', `bytes */${data.length}`]);
    return { status: 416, headers: framed(rule, head, none), body: none };
  }
  const [start, end] = range;
  const part = data.subarray(start, end + 1);
  head.push(['Content-Range', `bytes ${start}-${end}/${data.length}`]);
  return { status: 206, headers: framed(rule, head, part), body: part };
}

function redirectAnswer(location, status, rule) {
  const none = Buffer.alloc(0);
  const headers = framed(rule, [['Location', location], ...(rule.headers ?? [])], none);
  return { status, headers, body: none };
}

const NOT_FOUND = textAnswer(404, 'not found\n');

function textAnswer(status, text) {
  const body = Buffer.from(text);
  const type = ['Content-Type', 'text/plain; charset=utf-8'];
  return { status, body, headers: [type, ['Content-Length', String(body.length)]] };
}

export async function startFake({ tls, name, root, selfSigned = false }) {
  const rules = [];     // a test's rules, in the order added
  const defaults = [];  // rules that stay over reset(), consulted after the test's
  let requests = [];
  let gone = [];
  let numbered = 0;
  const stopping = new AbortController();
  const rootDir = root && resolve(root);

  const server = createServer({
    key: readFileSync(selfSigned ? tls.wrongKeyFile : tls.keyFile),
    cert: readFileSync(selfSigned ? tls.wrongCertFile : tls.certFile),
  });
  server.on('request', (req, res) => {
    handle(req, res).catch((e) => {
      if (res.headersSent || stopping.signal.aborted) return res.destroy();
      // A rule that cannot be answered (a missing file, say) is a test's mistake: say which.
      const { status, headers, body } = textAnswer(500, `${e.message}\n`);
      res.writeHead(status, headers.flat()).end(body);
    });
  });
  await new Promise((done, fail) => server.listen(0, '127.0.0.1', done).once('error', fail));
  const origin = `https://127.0.0.1:${server.address().port}`;

  function add(list, rule) {
    check(rule);
    list.push({ rule, id: ++numbered, left: rule.times ?? Infinity });
  }

  function matches(entry, req, body) {
    const { rule } = entry;
    return entry.left > 0
      && (rule.method === undefined || rule.method === req.method)
      && (rule.path === undefined || rule.path === req.url)
      && (rule.prefix === undefined || req.url.startsWith(rule.prefix))
      && (rule.requestBody === undefined || rule.requestBody === body);
  }

  // The rule that answers, and how many redirects of its chain are already behind.
  function choose(req, body) {
    const hop = HOP.exec(req.url);
    const all = [...rules, ...defaults];
    if (hop) {
      const entry = all.find((e) => e.id === Number(hop[1]));
      if (entry) return { entry, step: Number(hop[2]) };
    }
    const entry = all.find((e) => matches(e, req, body));
    if (entry) entry.left--;
    return { entry, step: 0 };
  }

  function staticFile(url) {
    if (!rootDir) return null;
    try {
      const file = resolve(rootDir, `.${decodeURIComponent(url.split('?')[0])}`);
      return file.startsWith(rootDir + sep) && statSync(file).isFile() ? file : null;
    } catch {
      return null;
    }
  }

  function plan(req, entry, step) {
    const rule = entry?.rule;
    if (!rule) {
      const file = staticFile(req.url);
      return file ? fileAnswer({}, file, req.headers.range) : NOT_FOUND;
    }
    if (step < (rule.redirectChain ?? 0)) {
      return redirectAnswer(`/hop/${entry.id}/${step + 1}`, 302, rule);
    }
    if (rule.redirect !== undefined) return redirectAnswer(rule.redirect, rule.status ?? 302, rule);
    if (rule.file !== undefined) {
      return fileAnswer(rule, resolve(rootDir ?? '.', rule.file), req.headers.range);
    }
    const body = bodyOf(rule);
    return { status: rule.status ?? 200, headers: framed(rule, rule.headers ?? [], body), body };
  }

  // Writes one piece; false once the client has gone.
  function put(res, piece, progress) {
    if (progress.closed) return false;
    progress.sent += piece.length;
    if (res.write(piece)) return true;
    return new Promise((done) => {
      const settle = () => {
        res.off('drain', settle).off('close', settle);
        done(!progress.closed);
      };
      res.on('drain', settle).on('close', settle);
    });
  }

  async function sendBody(res, body, rule, progress) {
    const pause = () => sleep(rule.dripMs, undefined, { signal: stopping.signal });
    const limit = Math.min(rule.stallAfter ?? body.length, body.length);
    const piece = rule.dripBytes ?? Math.max(body.length, 1);
    if (rule.stallAfter !== undefined) res.flushHeaders();  // the head goes even with no body byte
    for (let at = 0; at < limit; at += piece) {
      if (rule.dripMs) await pause();
      if (!await put(res, body.subarray(at, Math.min(at + piece, limit)), progress)) return;
    }
    if (rule.stallAfter !== undefined) return;  // holds the connection open, the body unfinished
    while (rule.endless) {
      if (rule.dripMs) await pause();
      if (!await put(res, FILLER, progress)) return;
    }
    res.end();
  }

  async function handle(req, res) {
    res.sendDate = false;
    const record = { method: req.method, path: req.url, headers: [], body: '', at: now() };
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
      record.headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    }
    requests.push(record);

    // A client that goes before the answer is complete is recorded, unless the fake itself
    // closed the connection (destroy, raw, shutting down).
    const progress = { sent: 0, closed: false, ours: false };
    res.on('close', () => {
      progress.closed = true;
      if (res.writableFinished || progress.ours || stopping.signal.aborted) return;
      gone.push({ method: req.method, path: req.url, at: now(), sent: progress.sent });
    });

    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    record.body = Buffer.concat(chunks).toString('utf8');

    const { entry, step } = choose(req, record.body);
    // The hops of a redirect chain are plain redirects; the rule's timing and breakage apply
    // to its final answer.
    const hopping = entry && step < (entry.rule.redirectChain ?? 0);
    const rule = (!hopping && entry?.rule) || {};
    if (rule.delayMs) await sleep(rule.delayMs, undefined, { signal: stopping.signal });
    if (progress.closed) return;
    if (rule.destroy) {
      progress.ours = true;
      req.socket.destroy();
      return;
    }
    const answer = plan(req, entry, step);
    if (rule.raw) {
      progress.ours = true;
      req.socket.end(answer.body);
      return;
    }
    res.writeHead(answer.status, answer.headers.flat());
    await sendBody(res, answer.body, rule, progress);
  }

  return {
    name,
    origin,
    get requests() { return requests; },
    get gone() { return gone; },
    rule(rule) { add(rules, rule); },
    defaultRule(rule) { add(defaults, rule); },
    // Drops the test's rules and both logs; default rules stay.
    reset() {
      rules.length = 0;
      requests = [];
      gone = [];
    },
    close() {
      stopping.abort();
      server.closeAllConnections();
      return new Promise((done) => server.close(done));
    },
  };
}
