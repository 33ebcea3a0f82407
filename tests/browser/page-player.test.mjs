// The player, with media made by ffmpeg and relayed by the host: HLS through hls.js and MP4 through
// "/media/" links only, resuming, recording, the opening skip and "+90 с", qualities, switches that
// keep the position, a local file, the keys, the lock, the seek bar, the upscaler hand-over and
// failures.
import assert from 'node:assert/strict';
import { copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { catalogPage, episode, release, vostResult, vostRow, vostSearch } from './lib/documents.mjs';
import { cards, frames, openTitle, stored, text } from './lib/page.mjs';
import { startRig, WORK } from './lib/rig.mjs';

const CATALOG = '/api/v1/anime/catalog/releases?';
const TITLE = { id: 5, name: 'Небесный сад', english: null, year: 2021, type: 'ТВ', tags: [], poster: '' };

let rig;
let media;
before(async () => {
  rig = await startRig({ media: 'long' });
  media = rig.fakes.origins.media;
});
after(() => rig?.stop());

// Stream links of the media fake: a multivariant playlist for 1080, variant playlists for 720
// and 480, all AES-128; dir '' is the 6 s media, 'long/' the 25-minute one.
const streams = (dir = '', query = '') => ({
  1080: `${media}/${dir}hls/master.m3u8${query}`,
  720: `${media}/${dir}hls/720/index.m3u8${query}`,
  480: `${media}/${dir}hls/480/index.m3u8${query}`,
});

async function fresh(episodes, { vost = [] } = {}) {
  await rig.fakes.reset();
  await rig.fakes.rule('mirror1', { prefix: CATALOG, json: catalogPage([]) });
  await rig.fakes.rule('mirror1', { method: 'GET', path: '/api/v1/anime/releases/5', json: release(5, episodes) });
  await rig.fakes.rule('vost', { method: 'POST', path: '/v1/search', json: vostSearch(vost) });
}

const video = (page, expression) => page.$eval('#stage video', new Function('v', `return ${expression}`));
const played = (page, seconds) => page.waitForFunction(
  (s) => { const v = document.querySelector('#stage video'); return !v.paused && v.currentTime >= s; }, seconds);
const metadata = (page) => page.waitForFunction(() => document.querySelector('#stage video').readyState >= 1);
const writes = (page) => page.evaluate(() => window.writes);

// Records every write to storage with its time, before the page's own script runs.
const spy = (context) => context.addInitScript(() => {
  window.writes = [];
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function record(key, value) {
    window.writes.push({ key, value: JSON.parse(value), at: Date.now() });
    return setItem.call(this, key, value);
  };
});

test('an AniLiberty episode plays through hls.js and "/media/" links only', async () => {
  await fresh([episode(1, { links: streams() })]);
  const { page, errors, requests, outside, close } = await openTitle(rig, TITLE);
  await played(page, 1.5);
  assert.equal(await text(page, '#status'), '');
  assert.equal(await text(page, '#play'), 'Ⅱ');
  assert.match(await video(page, 'v.currentSrc'), /^blob:/, 'played by hls.js over media source extensions');

  const fakes = Object.values(rig.fakes.origins);
  assert.deepEqual(requests.filter((url) => fakes.some((origin) => url.startsWith(origin))), [], 'nothing goes to a source directly');
  assert.deepEqual(outside, [], 'nor to any other outside address');
  const relayed = requests.filter((url) => url.startsWith(`${rig.origin}/media/`));
  assert.ok(relayed.some((url) => /\/media\/[0-9a-f]{32}\.m3u8$/.test(url)), 'playlists as media links');
  assert.ok(relayed.filter((url) => /\/media\/[0-9a-f]{32}$/.test(url)).length >= 2, 'the key and segments as media links');
  assert.ok((await rig.fakes.requests('media')).some((r) => r.path.endsWith('/key.bin')),
    'the key came from the media host through the relay');
  assert.deepEqual(errors, []);
  await close();
});

test('an AnimeVost voice found by the cross-source match plays its MP4 through the relay', async () => {
  await fresh([episode(1, { links: streams() })], { vost: [vostResult(31, 'Небесный сад / Sky', { year: 2021 })] });
  await rig.fakes.rule('vost', {
    method: 'POST', path: '/v1/playlist', requestBody: 'id=31',
    json: [vostRow('1 серия', { 720: `${media.replace('https:', 'http:')}/video.mp4` })],
  });
  const { page, errors, requests, close } = await openTitle(rig, TITLE);
  await page.waitForFunction(() => [...document.getElementById('voice').options].some((o) => o.value === 'AnimeVost'));
  await page.selectOption('#voice', 'AnimeVost');
  assert.deepEqual(await page.$$eval('#quality option', (all) => all.map((o) => o.textContent)), ['720p']);
  await played(page, 1);
  assert.match(await video(page, 'v.currentSrc'), new RegExp(`^${rig.origin}/media/[0-9a-f]{32}$`));
  assert.equal((await stored(page))['voice5'], 'AnimeVost');
  const fakes = Object.values(rig.fakes.origins);
  assert.deepEqual(requests.filter((url) => fakes.some((origin) => url.startsWith(origin))), []);
  assert.deepEqual(errors, []);
  await close();
});

test('resume at the stored position, one second before the end when stored past it', async (t) => {
  await fresh([episode(1, { links: streams() })]);
  for (const [name, storedAt, lowest, highest] of [
    ['a position inside', 3.5, 3.5, 4.5],
    ['a position past the end', 100, 4.9, 5.6],
    ['a position in the last second', 5.7, 4.9, 5.6],
  ]) {
    await t.test(name, async () => {
      const { page, errors, close } = await openTitle(rig, TITLE, { storage: { positions: { '5/1': storedAt } } });
      await metadata(page);
      await page.waitForFunction(() => document.querySelector('#stage video').currentTime > 0);
      const at = await video(page, 'v.currentTime');
      assert.ok(at >= lowest && at <= highest, `resumed at ${at}`);
      assert.deepEqual(errors, []);
      await close();
    });
  }
});

test('position and history are written at most every 2000 ms, and once more on pagehide', async () => {
  await fresh([episode(1, { links: streams() })]);
  const { page, errors, close } = await openTitle(rig, TITLE, { route: spy });
  await played(page, 5);
  const saved = (await writes(page)).filter((w) => w.key === 'mirt.positions' || w.key === 'mirt.history');
  assert.ok(saved.length >= 4, `${saved.length} writes`);
  for (let i = 0; i < saved.length; i += 2) {
    assert.deepEqual([saved[i].key, saved[i + 1].key], ['mirt.positions', 'mirt.history'], 'positions, then history');
    const entry = saved[i + 1].value['5'];
    assert.deepEqual({ ...entry, at: 0, updated: 0 }, { ...TITLE, updated: 0, last: '1', at: 0 });
    assert.equal(entry.at, saved[i].value['5/1']);
    if (i > 0) assert.ok(saved[i].at - saved[i - 2].at >= 2000, `writes ${saved[i].at - saved[i - 2].at} ms apart`);
  }

  // From here on the page's clock stands still, so only a forced save can write.
  await page.clock.setFixedTime(Date.now());
  await page.locator('#name').click();
  await page.keyboard.press('Space');
  await page.keyboard.press('ArrowLeft');
  await page.waitForFunction(() => { const v = document.querySelector('#stage video'); return !v.seeking && v.currentTime < 1; });
  const before = (await writes(page)).length;
  await frames(page);
  assert.equal((await writes(page)).length, before, 'nothing written within 2000 ms of the last write');
  const at = await video(page, 'v.currentTime');
  await page.reload();
  assert.equal((await stored(page)).positions['5/1'], at, 'leaving the page saved the position');
  assert.deepEqual(errors, []);
  await close();
});

test('a storage that refuses every write: the page plays, stars and leaves, and keeps its choices for the session', async () => {
  await fresh([episode(1, { links: streams() }), episode(2, { links: streams() })]);
  const full = (context) => context.addInitScript(() => {
    Storage.prototype.setItem = () => { throw new DOMException('The quota has been exceeded.', 'QuotaExceededError'); };
  });
  const { page, errors, close } = await openTitle(rig, TITLE, { route: full });
  await played(page, 2.5);
  await page.selectOption('#quality', '720');
  await page.click('#next');
  assert.equal(await page.inputValue('#episodes'), '1');
  assert.equal(await page.inputValue('#quality'), '720', 'the quality chosen is still preferred');
  await page.click('#star');
  assert.equal(await text(page, '#star'), '☆ В избранное');
  await page.click('#back');
  assert.equal(await page.isVisible('#library'), true);
  assert.equal(await page.isHidden('#watch'), true);
  await page.click('#recent');
  assert.deepEqual((await cards(page)).map((c) => c.name), [TITLE.name]);
  await page.click('#stars');
  assert.deepEqual(await cards(page), []);
  assert.deepEqual(errors, []);
  await close();
});

test('the opening is skipped once automatically and offered as a button after seeking back', async () => {
  await fresh([episode(1, { links: streams(), opening: { start: 1, stop: 3 } })]);
  const { page, errors, close } = await openTitle(rig, TITLE);
  await played(page, 3.2);
  const ranges = await page.$eval('#stage video', (v) => [...Array(v.played.length).keys()].map((i) => [v.played.start(i), v.played.end(i)]));
  assert.equal(ranges.length, 2, `played ${JSON.stringify(ranges)}`);
  assert.ok(ranges[0][1] < 1.6 && ranges[1][0] >= 2.9, `jumped from the start to the stop: ${JSON.stringify(ranges)}`);
  assert.equal(await page.isHidden('#skip'), true);

  await page.$eval('#stage video', (v) => { v.currentTime = 1.2; });
  await page.waitForFunction(() => !document.getElementById('skip').hidden);
  assert.equal(await text(page, '#skip'), 'Пропустить опенинг');
  const at = await video(page, 'v.currentTime');
  assert.ok(at < 3, `no second automatic skip (${at})`);
  await page.click('#skip');
  await page.waitForFunction(() => document.querySelector('#stage video').currentTime >= 3);
  await page.waitForFunction(() => document.getElementById('skip').hidden);
  assert.deepEqual(errors, []);
  await close();
});

test('openings that count as none, or are not skipped', async (t) => {
  for (const c of [
    { name: 'auto-skip off: the button while within', opening: { start: 1, stop: 3 }, storage: { auto: false }, button: 'Пропустить опенинг' },
    { name: 'a start of null', opening: { start: null, stop: 3 } },
    { name: 'a stop beyond the duration', opening: { start: 1, stop: 60 } },
    { name: 'a stop not above the start', opening: { start: 3, stop: 3 } },
  ]) {
    await t.test(c.name, async () => {
      await fresh([episode(1, { links: streams(), opening: c.opening })]);
      const { page, errors, close } = await openTitle(rig, TITLE, { storage: c.storage });
      const seen = [];
      await page.exposeFunction('seen', (s) => seen.push(s));
      await page.$eval('#skip', (skip) => new MutationObserver(() => window.seen(skip.hidden ? '' : skip.textContent))
        .observe(skip, { attributes: true, childList: true }));
      await played(page, 3.2);
      const ranges = await page.evaluate(() => document.querySelector('#stage video').played.length);
      assert.equal(ranges, 1, 'played straight through the opening');
      if (c.button) assert.ok(seen.includes(c.button), seen.join());
      else assert.ok(!seen.includes('Пропустить опенинг'), seen.join());
      assert.deepEqual(errors, []);
      await close();
    });
  }
});

test('"+90 с": shown before 300 s with more than 90 s left, hidden once used until another episode', async () => {
  await fresh([1, 2].map((n) => episode(n, { links: streams('long/', `?e=${n}`) })));
  const { page, errors, close } = await openTitle(rig, TITLE, {
    storage: { positions: { '5/1': 296, '5/2': 1415 } },
  });
  const shown = () => page.waitForFunction(() => !document.getElementById('skip').hidden);
  const seekTo = (at) => page.$eval('#stage video', (v, s) => { v.currentTime = s; }, at);
  await shown();
  assert.equal(await text(page, '#skip'), '+90 с');
  await played(page, 300);
  await page.waitForFunction(() => document.getElementById('skip').hidden);

  await seekTo(10);
  await shown();
  await page.click('#skip');
  await page.waitForFunction(() => document.querySelector('#stage video').currentTime >= 100);
  await played(page, 100.5);
  assert.equal(await page.isHidden('#skip'), true, 'hidden once used');
  await page.selectOption('#quality', '480');
  await played(page, 101);
  await seekTo(20);
  await played(page, 20.5);
  assert.equal(await page.isHidden('#skip'), true, 'and across a change of quality');

  await page.click('#next');
  await played(page, 1415.5);
  assert.equal(await page.isHidden('#skip'), true, 'hidden with 90 s or less left');
  await seekTo(50);
  await shown();
  assert.equal(await text(page, '#skip'), '+90 с', 'another episode offers it again');
  assert.deepEqual(errors, []);
  await close();
});

test('"+90 с" clicked while a change of quality still loads does nothing; it serves once the stream plays', async () => {
  await fresh([episode(1, { links: streams('long/') })]);
  const { page, errors, close } = await openTitle(rig, TITLE, { storage: { positions: { '5/1': 10 } } });
  const shown = () => page.waitForFunction(() => !document.getElementById('skip').hidden);
  await shown();
  await page.evaluate(() => {
    const quality = document.getElementById('quality');
    quality.value = '480';
    quality.dispatchEvent(new Event('change'));
    document.getElementById('skip').click();
  });
  await played(page, 10.5);
  assert.ok(await page.$eval('#stage video', (v) => v.currentTime) < 60, 'no jump from an unknown position');
  await shown();
  await page.click('#skip');
  await page.waitForFunction(() => document.querySelector('#stage video').currentTime >= 99);
  assert.deepEqual(errors, []);
  await close();
});

test('a switch paused while it loads ends its "Загрузка видео…" once the video can play', async () => {
  await fresh([episode(1, { links: streams() })]);
  const { page, errors, close } = await openTitle(rig, TITLE);
  await played(page, 0.5);
  await page.evaluate(() => {
    const quality = document.getElementById('quality');
    quality.value = '480';
    quality.dispatchEvent(new Event('change'));
    document.querySelector('#stage video').pause();
  });
  assert.equal(await text(page, '#status'), 'Загрузка видео…');
  await page.waitForFunction(() => document.querySelector('#stage video').readyState >= 3);
  await page.waitForFunction(() => document.getElementById('status').textContent === '', null, { timeout: 5000 });
  assert.equal(await page.$eval('#stage video', (v) => v.paused), true);
  assert.deepEqual(errors, []);
  await close();
});

test('qualities highest first, the stored preference applied when offered', async (t) => {
  for (const c of [
    { name: 'all three, no preference', links: [1080, 720, 480], chosen: '1080' },
    { name: 'preference 720 offered', links: [1080, 720, 480], storage: { quality: 720 }, chosen: '720' },
    { name: 'preference 720 not offered', links: [1080, 480], storage: { quality: 720 }, chosen: '1080' },
  ]) {
    await t.test(c.name, async () => {
      const all = streams();
      await fresh([episode(1, { links: Object.fromEntries(c.links.map((h) => [h, all[h]])) })]);
      const { page, errors, close } = await openTitle(rig, TITLE, { storage: c.storage });
      await metadata(page);
      assert.deepEqual(await page.$$eval('#quality option', (all) => all.map((o) => [o.value, o.textContent])),
        c.links.map((h) => [String(h), `${h}p`]));
      assert.equal(await page.inputValue('#quality'), c.chosen);
      assert.deepEqual(errors, []);
      await close();
    });
  }
});

test('a change of quality or voice keeps the position, also before the metadata', async (t) => {
  await t.test('while playing', async () => {
    await fresh([episode(1, { links: streams() })], { vost: [vostResult(31, 'Небесный сад', { year: 2021 })] });
    await rig.fakes.rule('vost', {
      method: 'POST', path: '/v1/playlist', requestBody: 'id=31', json: [vostRow('1 серия', { 480: `${media}/video.mp4` })],
    });
    const { page, errors, close } = await openTitle(rig, TITLE);
    await page.waitForFunction(() => [...document.getElementById('voice').options].some((o) => o.value === 'AnimeVost'));
    await played(page, 2);
    for (const change of [() => page.selectOption('#quality', '480'), () => page.selectOption('#voice', 'AnimeVost')]) {
      await page.$eval('#stage video', (v) => v.pause());
      const at = await video(page, 'v.currentTime');
      await change();
      await metadata(page);
      const resumed = await video(page, 'v.currentTime');
      assert.ok(Math.abs(resumed - at) < 0.3, `left at ${at}, resumed at ${resumed}`);
    }
    assert.equal((await stored(page)).quality, 480);
    assert.equal((await stored(page)).voice5, 'AnimeVost');
    assert.deepEqual(errors, []);
    await close();
  });

  await t.test('before the metadata', async () => {
    await fresh([episode(1, { links: streams() })]);
    await rig.fakes.rule('media', { path: '/hls/master.m3u8', delayMs: 1500, file: 'hls/master.m3u8' });
    const { page, errors, close } = await openTitle(rig, TITLE, { storage: { positions: { '5/1': 4 } } });
    await page.waitForFunction(() => document.getElementById('quality').options.length === 3);
    await page.selectOption('#quality', '720');
    await metadata(page);
    const at = await video(page, 'v.currentTime');
    assert.ok(at >= 4 && at < 4.3, `the pending position carried over: ${at}`);
    assert.deepEqual(errors, []);
    await close();
  });

  await t.test('back from a voice without qualities', async () => {
    await fresh([episode(1, { links: streams('long/') })], { vost: [vostResult(31, 'Небесный сад', { year: 2021 })] });
    await rig.fakes.rule('vost', { method: 'POST', path: '/v1/playlist', requestBody: 'id=31', json: [vostRow('1 серия')] });
    const { page, errors, close } = await openTitle(rig, TITLE, { route: spy });
    await page.waitForFunction(() => [...document.getElementById('voice').options].some((o) => o.value === 'AnimeVost'));
    await played(page, 3);
    await page.$eval('#stage video', (v) => v.pause());
    const at = await video(page, 'v.currentTime');
    const before = (await writes(page)).length;
    await page.selectOption('#voice', 'AnimeVost');
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Источник недоступен');
    await page.selectOption('#voice', 'AniLiberty');
    await metadata(page);
    const resumed = await video(page, 'v.currentTime');
    // Playing on writes the position again within 2000 ms.
    await page.waitForFunction((n) => window.writes.slice(n).some((w) => w.key === 'mirt.positions'), before);
    const saved = (await writes(page)).slice(before).filter((w) => w.key === 'mirt.positions').map((w) => w.value['5/1']);
    assert.ok(saved.every((s) => s >= at - 0.3), `left at ${at}, then stored ${saved}`);
    assert.ok(Math.abs(resumed - at) < 0.3, `left at ${at}, resumed at ${resumed}`);
    assert.deepEqual(errors, []);
    await close();
  });
});

test('a local file plays as "Мой файл"; both files stay usable until the title is left', async () => {
  await fresh([episode(1, { links: streams() })]);
  const { page, errors, close } = await openTitle(rig, TITLE, { storage: { positions: { '5/1': 2 } } });
  await page.waitForFunction(() => document.getElementById('quality').options.length === 3);
  // Two files: a picker offers no change when the same file is chosen again.
  const file = join(rig.media, 'video.mp4');
  const other = join(WORK, 'other.mp4');
  copyFileSync(file, other);
  await page.setInputFiles('#local', file);
  assert.deepEqual(await page.$$eval('#voice option', (all) => all.map((o) => o.value)), ['AniLiberty', 'Мой файл']);
  assert.equal(await page.inputValue('#voice'), 'Мой файл');
  assert.deepEqual(await page.$$eval('#quality option', (all) => all.map((o) => [o.value, o.textContent])), [['0', 'Файл']]);
  await metadata(page);
  const first = await video(page, 'v.currentSrc');
  assert.match(first, /^blob:/);
  assert.ok(await video(page, 'v.currentTime') >= 1.9, 'the file resumes at the position');

  await page.setInputFiles('#local', other);
  await page.waitForFunction((url) => document.querySelector('#stage video').currentSrc !== url, first);
  await metadata(page);
  const second = await video(page, 'v.currentSrc');
  assert.notEqual(second, first);
  assert.deepEqual(await page.$$eval('#voice option', (all) => all.map((o) => o.value)), ['AniLiberty', 'Мой файл']);
  assert.equal((await stored(page))['voice5'], undefined, 'a file is no voice preference');
  const usable = (urls) => page.evaluate((list) => Promise.all(list.map((u) => fetch(u).then(() => true, () => false))), urls);
  assert.deepEqual(await usable([first, second]), [true, true]);
  await page.click('#back');
  assert.deepEqual(await usable([first, second]), [false, false], 'released when the title is left');
  assert.deepEqual(errors, []);
  await close();
});

test('the keys: Space, arrows and F; ignored on controls and while locked', async () => {
  await fresh([episode(1, { links: streams('long/') })]);
  const { page, errors, close } = await openTitle(rig, TITLE, { storage: { positions: { '5/1': 100 } } });
  await played(page, 100.2);
  await page.locator('#name').click();
  const at = () => video(page, 'v.currentTime');
  const press = async (key) => {
    await page.keyboard.press(key);
    await frames(page, 1);
  };

  await press('Space');
  assert.equal(await video(page, 'v.paused'), true);
  const start = await at();
  await press('ArrowLeft');
  assert.equal(await at(), start - 10);
  await press('ArrowRight');
  await press('ArrowRight');
  assert.equal(await at(), start + 10);
  await page.$eval('#stage video', (v) => { v.currentTime = 5; });
  await press('ArrowLeft');
  assert.equal(await at(), 0, 'ArrowLeft at 5 s goes to 0');
  const duration = await video(page, 'v.duration');
  await page.$eval('#stage video', (v) => { v.currentTime = v.duration - 4; });
  await press('ArrowRight');
  assert.equal(await at(), duration, 'ArrowRight 4 s before the end goes to the end');
  await page.$eval('#stage video', (v) => { v.currentTime = 200; });

  await press('KeyF');
  await page.waitForFunction(() => document.fullscreenElement?.id === 'stage');
  await press('KeyF');
  await page.waitForFunction(() => document.fullscreenElement === null);

  await page.focus('#mute');
  await press('ArrowRight');
  assert.equal(await at(), 200, 'a key aimed at a button is left to the button');
  await page.focus('#play');
  await press('Space');
  await page.waitForFunction(() => !document.querySelector('#stage video').paused);
  await press('Space');
  assert.equal(await video(page, 'v.paused'), true, 'Space on the play button toggles once');

  await page.$eval('#stage video', (v) => { v.currentTime = 200; });
  await page.click('#lock');
  await page.locator('#name').click();
  await press('ArrowRight');
  await press('Space');
  assert.equal(await video(page, 'v.paused'), true, 'locked: keys do nothing');
  assert.equal(await at(), 200);
  assert.deepEqual(errors, []);
  await close();
});

test('the lock: no bar, no clicks on the picture; a new source releases it', async () => {
  await fresh([episode(1, { links: streams() })]);
  const { page, errors, close } = await openTitle(rig, TITLE);
  await played(page, 0.5);
  await page.click('#lock');
  assert.equal(await text(page, '#lock'), '🔒');
  assert.equal(await page.getAttribute('#lock', 'aria-label'), 'Разблокировать управление');
  assert.equal(await page.isHidden('#bar'), true, 'the bar is not displayed');
  const stage = await page.locator('#stage').boundingBox();
  await page.mouse.click(stage.x + stage.width / 2, stage.y + stage.height / 2);
  assert.equal(await video(page, 'v.paused'), false, 'a click on the picture does nothing');
  await page.selectOption('#quality', '720');
  assert.equal(await page.$eval('#stage', (s) => s.classList.contains('locked')), false);
  assert.equal(await text(page, '#lock'), '🔓');
  await metadata(page);
  await page.mouse.click(stage.x + stage.width / 2, stage.y + stage.height / 2);
  await page.waitForFunction(() => document.querySelector('#stage video').paused);
  assert.deepEqual(errors, []);
  await close();
});

test('the seek preview of a stream loads the 480 rendition through an hls.js of its own', async () => {
  const links = { ...streams(), 480: `${media}/hls/480/index.m3u8?preview` };
  await fresh([episode(1, { links })]);
  const { page, errors, requests, close } = await openTitle(rig, TITLE);
  await played(page, 0.5);
  const answer = await page.evaluate(() => fetch('/api/release?id=5').then((r) => r.json()));
  const low = rig.origin + answer.episodes[0].hls_480;
  assert.equal(requests.includes(low), false, 'the 480 rendition is not loaded before a drag');

  const seek = await page.locator('#seek').boundingBox();
  const y = seek.y + seek.height / 2;
  await page.mouse.move(seek.x + seek.width * 0.2, y);
  await page.mouse.down();
  await page.mouse.move(seek.x + seek.width * 0.6, y, { steps: 3 });
  await page.waitForFunction(() => {
    const thumb = document.getElementById('thumbnail');
    return thumb.readyState >= 2 && thumb.style.visibility === '';
  });
  assert.ok(requests.includes(low), 'the preview loads the 480 media link');
  const [source, muted, at] = await page.$eval('#thumbnail', (v) => [v.currentSrc, v.muted, v.currentTime]);
  assert.match(source, /^blob:/);
  assert.equal(muted, true);
  const wanted = await video(page, 'v.duration * document.getElementById("seek").value / 1000');
  assert.ok(Math.abs(at - wanted) < 1.5, `the preview shows ${at} for ${wanted}`);
  assert.equal(await text(page, '#thumbtime'), `0:0${Math.trunc(wanted)}`);
  await page.mouse.up();
  assert.equal(await page.isHidden('#thumb'), true);
  await page.waitForFunction((s) => Math.abs(document.querySelector('#stage video').currentTime - s) < 1, wanted);
  assert.deepEqual(errors, []);
  await close();
});

test('while the seek bar is held during playback, the clock keeps showing the dragged position', async () => {
  await fresh([episode(1, { links: streams('long/') })]);
  const { page, errors, close } = await openTitle(rig, TITLE);
  await played(page, 0.5);
  const box = await page.locator('#seek').boundingBox();
  await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.35, box.y + box.height / 2, { steps: 2 });
  const dragged = await text(page, '#thumbtime');
  assert.doesNotMatch(dragged, / \/ /);
  // Playback goes on beneath the held bar for a second: several time updates.
  for (let i = 0; i < 5; i++) {
    await new Promise((done) => setTimeout(done, 250));
    assert.equal(await text(page, '#clock'), dragged);
  }
  assert.equal(await video(page, 'v.paused'), false);
  await page.mouse.up();
  await page.waitForFunction(() => / \/ 25:00$/.test(document.getElementById('clock').textContent));
  assert.deepEqual(errors, []);
  await close();
});

test('a drag of the seek bar released where it began seeks nowhere, and the bar follows playback again', async () => {
  await fresh([episode(1, { links: streams('long/') })]);
  const { page, errors, close } = await openTitle(rig, TITLE);
  await played(page, 0.5);
  // Paused half-way through: the bar holds still at 500, with its handle in the bar's middle.
  await page.$eval('#stage video', (v) => { v.pause(); v.currentTime = 750; });
  await page.waitForFunction(() => document.getElementById('seek').value === '500');
  const middle = async () => {
    const box = await page.locator('#seek').boundingBox();
    return [box.x + box.width / 2, box.y + box.height / 2, box.width];
  };
  const [x, y, width] = await middle();
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + width * 0.3, y, { steps: 3 });
  // The clock shortens while dragging and the bar widens, so its middle is measured again.
  const [back] = await middle();
  await page.mouse.move(back, y, { steps: 3 });
  await page.mouse.up();
  assert.equal(await page.inputValue('#seek'), '500', 'released where it began');
  assert.equal(await page.isHidden('#thumb'), true);
  assert.equal(await video(page, 'v.currentTime'), 750, 'no seek');

  await page.$eval('#stage video', (v) => { v.currentTime = 300; v.play(); });
  await played(page, 300.3);
  const value = Number(await page.inputValue('#seek'));
  assert.ok(Math.abs(value - 200) <= 1, `the bar at ${value} for 300 s of 1500 s`);
  assert.deepEqual(errors, []);
  await close();
});

test('the upscaler starts on "Anime4K" and stops on "Выкл."', async () => {
  await fresh([episode(1, { links: streams() })]);
  const { page, errors, close } = await openTitle(rig, TITLE, { storage: { scale: '1080' } });
  await page.waitForFunction(() => !document.querySelector('#stage canvas').hidden);
  const [width, height, videoWidth, videoHeight] = await page.$eval('#stage canvas',
    (c) => [c.width, c.height, document.querySelector('#stage video').videoWidth, document.querySelector('#stage video').videoHeight]);
  assert.equal(height, 1080);
  assert.equal(width, Math.round(1080 * videoWidth / videoHeight));

  // A lost graphics context hides the canvas; once the browser gives it back, drawing resumes,
  // at the size chosen meanwhile, and a choice made while it was lost is no failure.
  await page.evaluate(() => { window.loser = up.gl.getExtension('WEBGL_lose_context'); loser.loseContext(); });
  await page.waitForFunction(() => document.querySelector('#stage canvas').hidden);
  await page.selectOption('#scale', '1440');
  await frames(page);
  assert.equal(await text(page, '#status'), '');
  await page.evaluate(() => loser.restoreContext());
  await page.waitForFunction(() => !document.querySelector('#stage canvas').hidden);
  assert.equal(await page.$eval('#stage canvas', (c) => c.height), 1440);
  assert.equal(await text(page, '#status'), '');

  await page.selectOption('#scale', '0');
  assert.equal(await page.isHidden('#stage canvas'), true);
  assert.equal((await stored(page)).scale, '0');
  assert.deepEqual(errors, []);
  await close();
});

test('the upscaler\'s failure stays on show once playback begins', async () => {
  await fresh([episode(1, { links: streams() })]);
  const broken = (context) => context.route('**/shaders/cnn0.glsl',
    (route) => route.fulfill({ contentType: 'text/plain', body: 'not a shader' }));
  const { page, errors, close } = await openTitle(rig, TITLE, { storage: { scale: '1080' }, route: broken });
  await page.waitForFunction(() => !document.querySelector('#stage video').paused
    && document.querySelector('#stage video').currentTime > 0.5);
  assert.equal(await text(page, '#status'), 'Ошибка шейдера Anime4K');
  assert.equal(await page.isHidden('#stage canvas'), true);
  assert.deepEqual(errors, []);
  await close();
});

test('failures: a fatal stream error and a broken video file', async (t) => {
  await t.test('a stream that cannot load', async () => {
    await fresh([episode(1, { links: { 1080: `${media}/missing/index.m3u8` } })]);
    const { page, errors, close } = await openTitle(rig, TITLE);
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Не удалось загрузить поток. Выбери другое качество.');
    assert.deepEqual(errors, []);
    await close();
  });
  await t.test('a video file that cannot load', async () => {
    await fresh([episode(1, { links: { 1080: `${media}/missing.mp4` } })]);
    const { page, errors, close } = await openTitle(rig, TITLE);
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Видео недоступно. Попробуй другое качество.');
    assert.deepEqual(errors, []);
    await close();
  });
});
