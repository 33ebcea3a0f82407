// The fake source's rule features, seen from a client that trusts only the test CA.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { startFake } from './fake.mjs';
import { certificates } from './tls.mjs';

const work = mkdtempSync(join(tmpdir(), 'mirt-fakes-'));
const tls = certificates(join(work, 'tls'));
const FILE = Buffer.from('0123456789abcdefghij');  // 20 bytes
let fake;

before(async () => {
  writeFileSync(join(work, 'clip.mp4'), FILE);
  fake = await startFake({ tls, name: 'test', root: work });
});
beforeEach(() => fake.reset());
after(async () => {
  await fake.close();
  rmSync(work, { recursive: true, force: true });
});

const pairs = (flat) => flat.flatMap((v, i) => (i % 2 ? [] : [[v, flat[i + 1]]]));

// One exchange. Resolves with the status, the headers as [name, value] pairs, the body, the
// pieces in which it arrived and whether it ended. With `stopAfter` the client hangs up once it
// has that many bytes, `lingerMs` later.
function fetchFrom(url, options = {}) {
  const { method = 'GET', headers = [], body, stopAfter = Infinity, lingerMs = 0 } = options;
  // Headers as a list keep their order, but then node adds no Host of its own.
  const raw = [['Host', new URL(url).host], ...headers].flat();
  const ca = readFileSync(options.ca ?? tls.caFile);
  return new Promise((done, fail) => {
    const req = request(url, { method, headers: raw, ca, agent: false }, (res) => {
      const pieces = [];
      let received = 0;
      let ended = false;
      const result = () => ({
        status: res.statusCode, headers: pairs(res.rawHeaders), body: Buffer.concat(pieces),
        pieces, ended,
      });
      res.on('data', (piece) => {
        pieces.push(piece);
        const crossed = received < stopAfter && received + piece.length >= stopAfter;
        received += piece.length;
        if (crossed) {
          setTimeout(() => {
            req.destroy();
            done(result());
          }, lingerMs);
        }
      });
      res.on('end', () => {
        ended = true;
        done(result());
      });
    });
    req.on('error', fail);
    req.end(body);
  });
}

const text = async (url, options) => (await fetchFrom(url, options)).body.toString();
const header = (res, name) => res.headers.find(([n]) => n.toLowerCase() === name)?.[1];
const url = (path) => `${fake.origin}${path}`;

describe('certificates', () => {
  test('the server certificate is trusted through the CA for 127.0.0.1 and localhost', async () => {
    fake.rule({ body: 'ok' });
    assert.equal(await text(url('/')), 'ok');
    assert.equal(await text(url('/').replace('127.0.0.1', 'localhost')), 'ok');
  });

  test('the self-signed certificate is refused by a client that trusts the CA', async () => {
    const wrong = await startFake({ tls, name: 'wrong', selfSigned: true });
    try {
      await assert.rejects(fetchFrom(`${wrong.origin}/`), { code: 'DEPTH_ZERO_SELF_SIGNED_CERT' });
      // ... and it is the same names: trusting the certificate itself is enough.
      assert.equal((await fetchFrom(`${wrong.origin}/`, { ca: tls.wrongCertFile })).status, 404);
    } finally {
      await wrong.close();
    }
  });

  test('a second call reuses the files', () => {
    const again = certificates(join(work, 'tls'));
    assert.equal(readFileSync(again.caFile, 'utf8'), readFileSync(tls.caFile, 'utf8'));
  });
});

describe('request log', () => {
  test('keeps method, path with query, headers in their order and case, and the body', async () => {
    const headers = [['X-Zeta', '1'], ['accept', 'a/b'], ['X-Alpha', '2'], ['X-Zeta', '3']];
    const body = 'name=%D0%9D';
    await fetchFrom(url('/v1/search?f%5Bsearch%5D=a+b&x'), { method: 'POST', headers, body });
    await fetchFrom(url('/second'));
    const [first, second] = fake.requests;
    assert.equal(first.method, 'POST');
    assert.equal(first.path, '/v1/search?f%5Bsearch%5D=a+b&x');
    assert.deepEqual(first.headers.filter(([n]) => /^(x-|accept)/i.test(n)), headers);
    assert.equal(first.body, 'name=%D0%9D');
    assert.equal(second.path, '/second');
    assert.ok(second.at >= first.at);
  });
});

describe('rules', () => {
  test('first match wins, times limits a rule, and unmatched paths get 404', async () => {
    fake.rule({ path: '/a', times: 1, status: 503, body: 'busy' });
    fake.rule({ method: 'GET', prefix: '/a', body: 'prefix' });
    fake.rule({ method: 'POST', path: '/p', requestBody: 'id=7', json: { id: 7 } });
    assert.equal((await fetchFrom(url('/a'))).status, 503);
    assert.equal(await text(url('/a')), 'prefix');
    assert.equal(await text(url('/a?q')), 'prefix');
    assert.equal((await fetchFrom(url('/a'), { method: 'POST' })).status, 404);
    assert.equal(await text(url('/p'), { method: 'POST', body: 'id=7' }), '{"id":7}');
    assert.equal((await fetchFrom(url('/p'), { method: 'POST', body: 'id=8' })).status, 404);
  });

  test('reset drops the rules and logs but keeps default rules', async () => {
    fake.defaultRule({ path: '/d', body: 'default' });
    fake.rule({ path: '/d', body: 'test' });
    assert.equal(await text(url('/d')), 'test');
    fake.reset();
    assert.equal(fake.requests.length, 0);
    assert.equal(await text(url('/d')), 'default');
  });

  test('headers go out as given, a length is added unless noLength', async () => {
    const given = [['X-B', '2'], ['Content-Type', 'text/x'], ['X-A', '1']];
    fake.rule({ path: '/h', headers: given, base64: 'AAEC' });
    fake.rule({ path: '/n', noLength: true, body: 'streamed' });
    const h = await fetchFrom(url('/h'));
    assert.deepEqual(h.headers.slice(0, 4), [...given, ['Content-Length', '3']]);
    assert.deepEqual([...h.body], [0, 1, 2]);
    assert.ok(!h.headers.some(([n]) => /^date$/i.test(n)));
    const n = await fetchFrom(url('/n'));
    assert.equal(header(n, 'content-length'), undefined);
    assert.equal(header(n, 'transfer-encoding'), 'chunked');
    assert.equal(n.body.toString(), 'streamed');
  });

  test('a rule that fails to answer says why with 500', async () => {
    fake.rule({ path: '/missing', file: 'no-such-file.ts' });
    const res = await fetchFrom(url('/missing'));
    assert.equal(res.status, 500);
    assert.match(res.body.toString(), /no-such-file/);
    assert.throws(() => fake.rule({ pth: '/x' }), /unknown rule field "pth"/);
  });
});

describe('files and byte ranges', () => {
  const cases = [
    { range: undefined, status: 200, body: '0123456789abcdefghij', contentRange: undefined },
    { range: 'bytes=10-14', status: 206, body: 'abcde', contentRange: 'bytes 10-14/20' },
    { range: 'bytes=15-', status: 206, body: 'fghij', contentRange: 'bytes 15-19/20' },
    { range: 'bytes=-3', status: 206, body: 'hij', contentRange: 'bytes 17-19/20' },
    { range: 'bytes=18-99', status: 206, body: 'ij', contentRange: 'bytes 18-19/20' },
    { range: 'bytes=20-', status: 416, body: '', contentRange: 'bytes */20' },
    { range: 'bytes=5-2', status: 200, body: '0123456789abcdefghij', contentRange: undefined },
  ];
  for (const { range, status, body, contentRange } of cases) {
    test(`Range ${range ?? 'absent'} gives ${status}`, async () => {
      fake.rule({ path: '/rule.bin', file: 'clip.mp4' });
      for (const path of ['/clip.mp4', '/rule.bin']) {
        const res = await fetchFrom(url(path), { headers: range ? [['Range', range]] : [] });
        assert.equal(res.status, status);
        assert.equal(res.body.toString(), body);
        assert.equal(header(res, 'content-range'), contentRange);
        assert.equal(header(res, 'content-length'), String(body.length));
        assert.equal(header(res, 'accept-ranges'), 'bytes');
        assert.equal(header(res, 'content-type'), 'video/mp4');
      }
    });
  }

  test('types by ending, queries ignored, rules win over files, root kept', async () => {
    writeFileSync(join(work, 'index.m3u8'), '#EXTM3U\n');
    const playlist = await fetchFrom(url('/index.m3u8?token=1'));
    assert.equal(header(playlist, 'content-type'), 'application/vnd.apple.mpegurl');
    fake.rule({ path: '/clip.mp4', status: 403, body: 'no' });
    assert.equal((await fetchFrom(url('/clip.mp4'))).status, 403);
    assert.equal((await fetchFrom(url('/..%2F..%2Fetc%2Fpasswd'))).status, 404);
  });
});

describe('redirects', () => {
  test('redirect names the target as given', async () => {
    fake.rule({ path: '/r', redirect: 'https://elsewhere.example/x', status: 307 });
    fake.rule({ path: '/p', redirect: '/x' });
    const r = await fetchFrom(url('/r'));
    assert.equal(r.status, 307);
    assert.equal(header(r, 'location'), 'https://elsewhere.example/x');
    assert.equal(header(await fetchFrom(url('/p')), 'location'), '/x');
  });

  test('redirectChain leads through n hops to the answer', async () => {
    fake.rule({ path: '/start', redirectChain: 3, body: 'arrived' });
    let path = '/start';
    let res;
    const hops = [];
    for (;;) {
      res = await fetchFrom(url(path));
      if (res.status !== 302) break;
      path = header(res, 'location');
      hops.push(path);
    }
    assert.equal(hops.length, 3);
    assert.match(hops[0], /^\/hop\/\d+\/1$/);
    assert.equal(res.body.toString(), 'arrived');
    assert.deepEqual(fake.requests.map((r) => r.path), ['/start', ...hops]);
  });

  test('the hops of a chain redirect; only the final answer breaks', async () => {
    fake.rule({ path: '/broken', redirectChain: 2, destroy: true });
    const hop = await fetchFrom(url('/broken'));
    assert.equal(hop.status, 302);
    const last = await fetchFrom(url(header(hop, 'location')));
    assert.equal(last.status, 302);
    await assert.rejects(fetchFrom(url(header(last, 'location'))), { code: 'ECONNRESET' });
  });
});

describe('timing and broken answers', () => {
  test('drip sends the body in pieces apart in time', async () => {
    fake.rule({ path: '/drip', body: 'abcdef', dripMs: 60, dripBytes: 2 });
    const started = Date.now();
    const res = await fetchFrom(url('/drip'));
    assert.equal(res.body.toString(), 'abcdef');
    assert.deepEqual(res.pieces.map(String), ['ab', 'cd', 'ef']);
    assert.ok(Date.now() - started >= 3 * 60 - 5);
  });

  test('delayMs holds the head back', async () => {
    fake.rule({ path: '/slow', delayMs: 150, body: 'late' });
    const started = Date.now();
    assert.equal(await text(url('/slow')), 'late');
    assert.ok(Date.now() - started >= 145);
  });

  test('stallAfter sends part of the body, never all; the client leaving is recorded', async () => {
    fake.rule({ path: '/stall', body: 'abcdefgh', stallAfter: 3 });
    const res = await fetchFrom(url('/stall'), { stopAfter: 3, lingerMs: 200 });
    const left = Date.now();
    assert.equal(header(res, 'content-length'), '8');
    assert.equal(res.body.toString(), 'abc');
    assert.equal(res.ended, false);
    for (let i = 0; i < 50 && fake.gone.length === 0; i++) await sleep(10);
    const [gone] = fake.gone;
    assert.deepEqual({ ...gone, at: 0 }, { method: 'GET', path: '/stall', sent: 3, at: 0 });
    assert.ok(gone.at >= left - 5 && gone.at <= Date.now());
  });

  test('endless keeps sending filler until the client goes', async () => {
    fake.rule({ path: '/endless', body: '[1]', endless: true });
    const res = await fetchFrom(url('/endless'), { stopAfter: 1_000_000 });
    assert.equal(header(res, 'content-length'), undefined);
    assert.equal(res.body.subarray(0, 4).toString(), '[1] ');
    assert.equal(res.body.subarray(3).toString().trim(), '');
    for (let i = 0; i < 50 && fake.gone.length === 0; i++) await sleep(10);
    assert.equal(fake.gone[0]?.path, '/endless');
  });

  test('destroy and raw break the exchange, and are not taken for a client leaving', async () => {
    fake.rule({ path: '/destroy', destroy: true });
    fake.rule({ path: '/raw', raw: true, body: 'garbage\r\n\r\n' });
    await assert.rejects(fetchFrom(url('/destroy')), { code: 'ECONNRESET' });
    await assert.rejects(fetchFrom(url('/raw')), { code: 'HPE_INVALID_CONSTANT' });
    await sleep(50);
    assert.equal(fake.gone.length, 0);
    assert.equal(fake.requests.length, 2);
  });
});
