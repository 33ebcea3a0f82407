// The samples answer every outside request that the host makes, as the host writes it.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startFake } from './fake.mjs';
import { installSamples, samples } from './samples.mjs';
import { certificates } from './tls.mjs';

const work = mkdtempSync(join(tmpdir(), 'mirt-samples-'));
const tls = certificates(join(work, 'tls'));
const fakes = {};

before(async () => {
  for (const name of ['mirror1', 'mirror2', 'vost', 'studio', 'media']) {
    fakes[name] = await startFake({ tls, name });
  }
  installSamples(fakes);
});
after(async () => {
  await Promise.all(Object.values(fakes).map((f) => f.close()));
  rmSync(work, { recursive: true, force: true });
});

// The decoded JSON answer of a 200, or a failure naming the status.
function ask(fake, path, body) {
  return new Promise((done, fail) => {
    const options = { method: body === undefined ? 'GET' : 'POST', ca: readFileSync(tls.caFile) };
    const req = request(`${fake.origin}${path}`, options, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c)).on('end', () => {
        if (res.statusCode !== 200) return fail(new Error(`${path}: ${res.statusCode}`));
        done(JSON.parse(Buffer.concat(chunks)));
      });
    });
    req.on('error', fail).end(body);
  });
}

test('catalogue pages, by any query, from either mirror', async () => {
  for (const mirror of [fakes.mirror1, fakes.mirror2]) {
    const first = await ask(mirror, '/api/v1/anime/catalog/releases?f%5Bsearch%5D=%D0%9D&limit=24');
    const second = await ask(mirror, '/api/v1/anime/catalog/releases?limit=24&page=2');
    assert.deepEqual(first.data.map((t) => t.id), [9001, 9002, 9003]);
    assert.deepEqual(second.data.map((t) => t.id), [9004]);
    assert.equal(first.meta.pagination.total_pages, 2);
    assert.equal(first.data[1].name.main, '<b>Жирный</b>');
    assert.match(first.data[0].poster.preview, /^\/storage\/posters\/\d+\.webp$/);
  }
});

test('releases: unsorted ordinals and HLS links on the media fake, one of them null', async () => {
  const { episodes } = await ask(fakes.mirror2, '/api/v1/anime/releases/9001');
  assert.deepEqual(episodes.map((e) => e.ordinal), [2, 1, 3]);
  assert.equal(episodes[2].hls_1080, null);
  assert.ok(episodes[1].hls_720.startsWith(`${fakes.media.origin}/hls/720/index.m3u8?`));
  assert.deepEqual((await ask(fakes.mirror1, '/api/v1/anime/releases/9004')).episodes, []);
  await assert.rejects(ask(fakes.mirror1, '/api/v1/anime/releases/1'), /404/);
});

test('AnimeVost: the studio title is found, playlists told apart by the body', async () => {
  const { data } = await ask(fakes.vost, '/v1/search', 'name=%D0%9D');
  const studio = data.find((t) => t.id === 4058);
  assert.match(studio.title, /^.+ \/ .+ \[1-3 из 3\]$/);
  assert.ok(data.every((t) => t.urlImagePreview.startsWith('http:')));
  const rows = await ask(fakes.vost, '/v1/playlist', 'id=4058');
  assert.deepEqual(rows.map((r) => r.name), ['1 серия', '2 серия', '3 серия']);
  assert.ok(rows[0].hd.startsWith(fakes.media.origin.replace('https:', 'http:')));
  assert.equal((await ask(fakes.vost, '/v1/playlist', 'id=3002'))[0].name, '2 серия');
});

test('studio: the episodes of 26289 and a "Studio Band" row per episode', async () => {
  const { data } = await ask(fakes.studio, '/api/episodes?anime_id=26289');
  for (const { id } of data) {
    const { players } = (await ask(fakes.studio, `/api/episodes/${id}`)).data;
    const band = players.find((p) => p.team.name === 'Studio Band');
    assert.match(band.src, new RegExp(`^/seria/${id}/`));
  }
  assert.equal(data.length, 2);
});

test('drawn posters: a data: image per title, its letter taken from the name without markup', () => {
  const { catalog, vost } = samples('https://media.test', { drawnPosters: true });
  const posters = [
    ...catalog.flatMap((page) => page.data).filter((t) => t.poster).map((t) => t.poster.preview),
    ...vost.search.data.map((t) => t.urlImagePreview),
  ];
  assert.equal(posters.length, 6);
  const svgs = posters.map((p) => {
    assert.match(p, /^data:image\/svg\+xml,/);
    return decodeURIComponent(p.slice(p.indexOf(',') + 1));
  });
  assert.match(svgs[0], /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg".*>Н<\/text><\/svg>$/);
  assert.match(svgs[1], />Ж<\/text>/);
  assert.equal(new Set(svgs).size, svgs.length);
});
