// The studio voice-over in the stand-in of the outside web player (exactly one seek command, the
// positions it reports, messages from elsewhere ignored, links refused, late answers dropped),
// and the seek preview.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { catalogPage, studioEpisode, studioEpisodes, vostRow } from './lib/documents.mjs';
import { frames, openTitle, stored, text, until } from './lib/page.mjs';
import { frameOrigin, startRig } from './lib/rig.mjs';

const CATALOG = '/api/v1/anime/catalog/releases?';
const STUDIO = { id: -4058, name: 'Студийная история', english: null, year: 2020, type: 'ТВ', tags: [], poster: '' };
const REFUSED = 'Эта озвучка недоступна.';

let rig;
let media;
before(async () => {
  rig = await startRig({ media: true });
  media = rig.fakes.origins.media;
});
after(() => rig?.stop());

// The studio title with episodes 1 and 2 at AnimeVost and at the studio (ids 501 and 502).
async function fresh({ player = '/seria/501/abc/720p', studio = {} } = {}) {
  await rig.fakes.reset();
  await rig.fakes.rule('mirror1', { prefix: CATALOG, json: catalogPage([]) });
  await rig.fakes.rule('vost', {
    method: 'POST', path: '/v1/playlist', requestBody: 'id=4058',
    // Streams that never load, so that only the web player records positions.
    json: [1, 2].map((n) => vostRow(`${n} серия`, { 720: `${media}/missing/${n}.m3u8` })),
  });
  await rig.fakes.rule('studio', { method: 'GET', path: '/api/episodes?anime_id=26289', json: studioEpisodes([[1, 501], [2, 502]]) });
  await rig.fakes.rule('studio', {
    method: 'GET', path: '/api/episodes/501',
    json: studioEpisode([['Другая студия', '/seria/501/zz9/720p'], ['Studio Band', player]]), ...studio,
  });
  await rig.fakes.rule('studio', {
    method: 'GET', path: '/api/episodes/502', json: studioEpisode([['Studio Band', '/seria/502/abc/720p']]),
  });
}

// Opens the studio title from the favourites and chooses the studio voice-over.
async function studio(options) {
  const opened = await openTitle(rig, STUDIO, options);
  const { page } = opened;
  await page.waitForFunction(() => [...document.getElementById('voice').options].some((o) => o.value === 'Studio Band'));
  await page.selectOption('#voice', 'Studio Band');
  return opened;
}

// The stand-in web player inside the stage, once it has loaded.
async function player(page) {
  await page.waitForFunction(() => document.querySelector('#stage iframe').src !== '');
  const find = () => page.frames().find((f) => f.url().startsWith(frameOrigin));
  await until(find, { what: 'the web player' });
  await find().waitForFunction(() => Array.isArray(window.received));
  return find();
}

const received = (frame) => frame.evaluate(() => window.received);
const positions = async (page) => (await stored(page)).positions ?? {};

test('the studio voice-over plays in the web player and gets exactly one seek command', async () => {
  await fresh();
  const { page, errors, outside, close } = await studio({ storage: { positions: { '-4058/1': 42.5 } } });
  const frame = await player(page);
  assert.equal(await page.getAttribute('#stage iframe', 'src'), `${frameOrigin}/seria/501/abc/720p`);
  assert.equal(await text(page, '#status'), 'Студийная Банда · Kodik');
  assert.equal(await page.isVisible('#stage iframe'), true);
  assert.equal(await page.isHidden('#stage video'), true);
  assert.equal(await page.isHidden('#bar'), true);
  assert.equal(await page.isVisible('#lock'), true);
  assert.deepEqual(await page.$$eval('#quality option', (all) => all.length), 0);
  assert.equal((await stored(page))['voice-4058'], 'Studio Band');
  assert.deepEqual((await rig.fakes.requests('studio')).map((r) => r.path), ['/api/episodes?anime_id=26289', '/api/episodes/501']);

  // The page's clock stands still from here, so every report falls within 2000 ms of a write.
  await page.clock.setFixedTime(Date.now());
  await frame.evaluate(() => report('kodik_player_video_started'));
  await frame.waitForFunction(() => received.length > 0);
  await frame.evaluate(() => report('kodik_player_time_update', 50));
  await frame.evaluate(() => report('kodik_player_video_started'));
  await page.waitForFunction(() => (JSON.parse(localStorage.getItem('mirt.positions')) ?? {})['-4058/1'] === 50);
  await frame.evaluate(() => report('kodik_player_time_update', 51));
  await frames(page);
  assert.deepEqual(await received(frame), [{
    origin: rig.origin,
    data: { key: 'kodik_player_api', value: { method: 'seek', seconds: 42.5 } },
  }], 'one seek command, to the stored position');
  assert.equal((await positions(page))['-4058/1'], 50, 'a report within 2000 ms of a write is not written');
  const entry = (await stored(page)).history['-4058'];
  assert.deepEqual([entry.last, entry.at, entry.name], ['1', 50, STUDIO.name]);
  assert.ok(outside.every((url) => url.startsWith(frameOrigin)), 'the web player is the only outside page');
  assert.deepEqual(errors, []);
  await close();
});

test('messages from another origin or another window are ignored', async () => {
  await fresh();
  const { page, errors, close } = await studio();
  const frame = await player(page);
  await frame.evaluate(() => report('kodik_player_time_update', 12));
  await page.waitForFunction(() => (JSON.parse(localStorage.getItem('mirt.positions')) ?? {})['-4058/1'] === 12);

  // The page itself, and a second window on the web player's origin, report other positions.
  await page.evaluate(() => window.postMessage({ key: 'kodik_player_time_update', value: 99 }, '*'));
  await page.evaluate((origin) => {
    const other = document.createElement('iframe');
    other.src = `${origin}/other`;
    document.body.append(other);
    return new Promise((done) => other.addEventListener('load', done));
  }, frameOrigin);
  const other = page.frames().find((f) => f.url().endsWith('/other'));
  await other.evaluate(() => report('kodik_player_time_update', 77));
  await frames(page);
  // Choosing the next episode saves the last accepted position at once.
  await page.click('#next');
  assert.equal((await positions(page))['-4058/1'], 12);
  assert.deepEqual(errors, []);
  await close();
});

test('the first report clears the pending position', async (t) => {
  for (const c of [
    { name: 'a position report with a position pending: seek, and the report is not recorded',
      stored: 30, first: ['kodik_player_time_update', 3], seeks: [30], saved: 30 },
    { name: 'a start position of 0: no seek, and the report is recorded',
      stored: undefined, first: ['kodik_player_time_update', 7], seeks: [], saved: 7 },
    { name: 'a start report with nothing stored: no seek', stored: undefined, first: ['kodik_player_video_started'], seeks: [], saved: 0 },
  ]) {
    await t.test(c.name, async () => {
      await fresh();
      const storage = c.stored === undefined ? {} : { positions: { '-4058/1': c.stored } };
      const { page, errors, close } = await studio({ storage });
      const frame = await player(page);
      await frame.evaluate(([key, value]) => report(key, value), c.first);
      await frames(page);
      assert.deepEqual((await received(frame)).map((m) => m.data.value.seconds), c.seeks);
      await page.click('#next');
      assert.equal((await positions(page))['-4058/1'], c.saved);
      assert.deepEqual(errors, []);
      await close();
    });
  }
});

test('studio links that are refused, and a failed request', async (t) => {
  for (const c of [
    { name: 'another origin', player: 'https://evil.example/seria/501/abc/720p', status: REFUSED },
    { name: 'plain http on the right host', player: 'http://kodik.info/seria/501/abc/720p', status: REFUSED },
    { name: 'a path outside /seria/', player: '/video/501/abc/720p', status: REFUSED },
    { name: 'no Studio Band row', studio: { json: studioEpisode([['Другая студия', '/seria/501/zz9/720p']]) }, status: REFUSED },
    { name: 'no players at all', studio: { json: { data: {} } }, status: REFUSED },
    { name: 'the studio fails', studio: { status: 503, json: {} }, status: 'Источник недоступен. Попробуй ещё раз.' },
    { name: 'a link without scheme on the right host is accepted', player: '//kodik.info/seria/501/x/720p',
      src: `${frameOrigin}/seria/501/x/720p` },
  ]) {
    await t.test(c.name, async () => {
      await fresh({ player: c.player, studio: c.studio });
      const { page, errors, close } = await studio({ storage: { positions: { '-4058/1': 5 } } });
      if (c.src) {
        await player(page);
        assert.equal(await page.getAttribute('#stage iframe', 'src'), c.src);
      } else {
        await page.waitForFunction((s) => document.getElementById('status').textContent === s, c.status);
        assert.equal(await page.isHidden('#stage iframe'), true);
        assert.equal(await page.getAttribute('#stage iframe', 'src'), null);
        assert.equal(await page.isHidden('#lock'), true, 'nothing plays');
        await page.selectOption('#voice', 'AnimeVost');
        assert.equal(await text(page, '#clock'), '0:05', 'going back resumes at the stored position');
        await page.click('#next');
        assert.equal((await positions(page))['-4058/1'], 5, 'nothing was saved');
      }
      assert.deepEqual(errors, []);
      await close();
    });
  }
});

test('a studio answer that arrives after the user moved on changes nothing', async (t) => {
  const web = 'Студийная Банда · Kodik';
  for (const c of [
    {
      name: 'an answer, after a change of voice',
      studio: { delayMs: 1000 },
      move: (page) => page.selectOption('#voice', 'AnimeVost'),
      async check(page) {
        assert.equal(await page.isHidden('#stage iframe'), true);
        assert.equal(await page.getAttribute('#stage iframe', 'src'), null);
        assert.equal(await page.isVisible('#bar'), true);
        assert.notEqual(await text(page, '#status'), web);
        assert.equal(await text(page, '#clock'), '0:05', 'the stored position is kept');
      },
    },
    {
      name: 'a failure, after a change of episode',
      studio: { delayMs: 1000, status: 503, json: {} },
      move: (page) => page.click('#next'),
      async check(page) {
        await player(page);
        assert.equal(await page.getAttribute('#stage iframe', 'src'), `${frameOrigin}/seria/502/abc/720p`);
        assert.equal(await text(page, '#status'), web, 'the next episode plays in the web player');
      },
    },
  ]) {
    await t.test(c.name, async () => {
      await fresh({ studio: c.studio });
      const { page, errors, answered, close } = await studio({ storage: { positions: { '-4058/1': 5 } } });
      await c.move(page);
      await answered('/api/studio?id=501');
      await frames(page);
      await c.check(page);
      assert.deepEqual(errors, []);
      await close();
    });
  }
});

test('leaving the studio voice unloads the web player; its lock covers it', async () => {
  await fresh();
  const { page, errors, close } = await studio();
  await player(page);
  await page.click('#lock');
  const stage = await page.locator('#stage').boundingBox();
  const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y).id, [stage.x + stage.width / 2, stage.y + stage.height / 2]);
  assert.equal(hit, 'stage', 'the lock layer takes the pointer');
  assert.equal(await page.getAttribute('#lock', 'aria-label'), 'Разблокировать управление');
  await page.selectOption('#voice', 'AnimeVost');
  assert.equal(await page.isHidden('#stage iframe'), true);
  assert.equal(await page.getAttribute('#stage iframe', 'src'), null);
  await page.waitForFunction(() => !document.querySelector('#stage').classList.contains('locked'));
  await frames(page);
  assert.equal(page.frames().some((f) => f.url().startsWith(frameOrigin)), false, 'the web player is gone');
  assert.equal(await page.isVisible('#bar'), true);
  assert.deepEqual(errors, []);
  await close();
});

test('the seek preview of a local file: its own picture, inside the stage, never while locked', async () => {
  await fresh();
  const { page, errors, close } = await openTitle(rig, STUDIO);
  await page.waitForFunction(() => document.getElementById('episodes').options.length > 0);
  await page.setInputFiles('#local', join(rig.media, 'video.mp4'));
  await page.waitForFunction(() => document.querySelector('#stage video').duration > 0);
  assert.equal(await page.inputValue('#voice'), 'Мой файл');

  const stage = await page.locator('#stage').boundingBox();
  const seek = await page.locator('#seek').boundingBox();
  const y = seek.y + seek.height / 2;
  await page.mouse.move(seek.x + seek.width / 2, y);
  await page.mouse.down();
  for (const x of [seek.x + 1, seek.x + seek.width * 0.3, seek.x + seek.width - 1]) {
    await page.mouse.move(x, y, { steps: 2 });
    assert.equal(await page.isVisible('#thumb'), true);
    const thumb = await page.locator('#thumb').boundingBox();
    assert.ok(thumb.x >= stage.x + 4 - 0.5 && thumb.x + thumb.width <= stage.x + stage.width - 4 + 0.5,
      `box ${thumb.x}..${thumb.x + thumb.width} inside ${stage.x}..${stage.x + stage.width}`);
    assert.match(await text(page, '#thumbtime'), /^0:0\d$/);
  }
  const main = await page.$eval('#stage video', (v) => v.currentSrc);
  assert.equal(await page.$eval('#thumbnail', (v) => v.currentSrc), main, 'a local file previews from itself');
  await page.waitForFunction(() => document.getElementById('thumbnail').style.visibility === '');
  await page.mouse.up();
  assert.equal(await page.isHidden('#thumb'), true);
  assert.equal(await page.getAttribute('#thumbnail', 'src'), null, 'the preview lets its stream go');
  const at = await page.$eval('#stage video', (v) => v.currentTime);
  assert.ok(at > 5, `released near the end: ${at}`);

  await page.click('#lock');
  await page.$eval('#seek', (s) => { s.value = '500'; s.dispatchEvent(new Event('input')); });
  assert.notEqual(await page.getAttribute('#thumb', 'hidden'), null, 'no preview while locked');
  assert.equal(await page.getAttribute('#thumbnail', 'src'), null, 'and no stream loaded for it');
  assert.equal(await page.getAttribute('#bar', 'hidden'), null, 'the bar keeps its hidden attribute off');
  assert.equal(await page.$eval('#bar', (b) => getComputedStyle(b).display), 'none', 'but is not displayed');
  assert.deepEqual(errors, []);
  await close();
});
