// The title page: episode lists of both sources, the starting episode, voices added later by the
// cross-source match and for the studio title, the favourite toggle, overtaken assemblies and
// answers that do not hold what the page needs.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { catalogPage, entry, episode, release, studioEpisodes, vostResult, vostRow, vostSearch } from './lib/documents.mjs';
import { frames, openPage, openTitle, settled, stored, text } from './lib/page.mjs';
import { startRig } from './lib/rig.mjs';

const CATALOG = '/api/v1/anime/catalog/releases?';

let rig;
let media;
before(async () => {
  rig = await startRig({ media: true });
  media = rig.fakes.origins.media;
});
after(() => rig?.stop());

const links = (name, heights = [1080, 720, 480]) =>
  Object.fromEntries(heights.map((h) => [h, `${media}/hls/${h}/index.m3u8?${name}`]));
const record = (id, name, more = {}) =>
  ({ id, name, english: null, year: 2021, type: 'ТВ', tags: ['Приключения', 'Фэнтези'], poster: '', ...more });

async function fresh() {
  await rig.fakes.reset();
  await rig.fakes.rule('mirror1', { prefix: CATALOG, json: catalogPage([]) });
}
const releaseRule = (id, json, more = {}) =>
  rig.fakes.rule('mirror1', { method: 'GET', path: `/api/v1/anime/releases/${id}`, json, ...more });
const playlistRule = (id, json, more = {}) =>
  rig.fakes.rule('vost', { method: 'POST', path: '/v1/playlist', requestBody: `id=${id}`, json, ...more });
const searchRule = (json, more = {}) => rig.fakes.rule('vost', { method: 'POST', path: '/v1/search', json, ...more });

const show = (title, options) => openTitle(rig, title, options);

const options = (page, selector) => page.$$eval(`${selector} option`, (all) => all.map((o) => [o.value, o.textContent]));
const values = async (page, selector) => (await options(page, selector)).map(([value]) => value);
const listed = (page) => page.waitForFunction(() => document.getElementById('episodes').options.length > 0);
const statusIs = (page, status) => page.waitForFunction((s) => document.getElementById('status').textContent === s, status);

test('an AniLiberty title: header, episodes by number, qualities, starting episode from the history', async (t) => {
  await fresh();
  await releaseRule(5, release(5, [
    episode(10, { name: 'Финал', links: links('e10') }),
    episode(2, { links: links('e2', [720, 480]) }),
    episode(1, { name: 'Пролог', links: links('e1') }),
  ]), { delayMs: 300 });
  await searchRule(vostSearch([]));
  const title = record(5, 'Небесный сад');

  for (const c of [
    { name: 'no history: the first episode', history: undefined, selected: '0' },
    { name: 'the episode the history names', history: '2', selected: '1' },
    { name: 'an episode the list no longer has: the first', history: '7', selected: '0' },
  ]) {
    await t.test(c.name, async () => {
      const storage = c.history ? { history: { 5: { ...title, last: c.history, at: 3, updated: 2 } } } : {};
      const { page, errors, close } = await show(title, { storage });
      assert.equal(await text(page, '#status'), 'Загрузка серий…');
      assert.equal(await page.isVisible('#watch'), true);
      assert.equal(await page.isHidden('#library'), true);
      await listed(page);
      assert.equal(await text(page, '#name'), 'Небесный сад');
      assert.equal(await text(page, '#meta'), '2021 · ТВ · Приключения · Фэнтези');
      assert.equal(await text(page, '#star'), '★ В избранном');
      assert.deepEqual(await options(page, '#episodes'), [['0', 'Серия 1 · Пролог'], ['1', 'Серия 2'], ['2', 'Серия 10 · Финал']]);
      assert.equal(await page.inputValue('#episodes'), c.selected);
      assert.deepEqual(await values(page, '#voice'), ['AniLiberty']);
      assert.deepEqual(await options(page, '#quality'), c.selected === '1'
        ? [['720', '720p'], ['480', '480p']]
        : [['1080', '1080p'], ['720', '720p'], ['480', '480p']]);
      assert.deepEqual(errors, []);
      await close();
    });
  }

  await t.test('an episode without a number goes last; the others are still in order', async () => {
    await releaseRule(6, release(6, [
      episode(3, { links: links('f3') }), episode('OVA', { links: links('fx') }),
      episode(1, { links: links('f1') }), episode(2, { links: links('f2') }),
    ]));
    const { page, errors, close } = await show(record(6, 'Спешл'));
    await listed(page);
    assert.deepEqual((await options(page, '#episodes')).map(([, label]) => label),
      ['Серия 1', 'Серия 2', 'Серия 3', 'Серия OVA']);
    assert.deepEqual(errors, []);
    await close();
  });

  await t.test('"Следующая серия" walks the list and stops at its end', async () => {
    const { page, errors, close } = await show(title);
    await listed(page);
    assert.equal(await page.isEnabled('#next'), true);
    await page.click('#next');
    assert.equal(await page.inputValue('#episodes'), '1');
    await page.click('#next');
    assert.equal(await page.inputValue('#episodes'), '2');
    assert.equal(await page.isDisabled('#next'), true);
    await page.selectOption('#episodes', '0');
    assert.equal(await page.isEnabled('#next'), true);
    assert.deepEqual(errors, []);
    await close();
  });
});

test('an AnimeVost title: rows in the answer\'s order, numbers from the first word, its own qualities', async () => {
  await fresh();
  await playlistRule(77, [
    vostRow('3 серия', { 1080: `${media}/video.mp4?3`, 480: `${media}/video.mp4?3s` }),
    vostRow('2 серия', { 720: `${media}/video.mp4?2` }),
    vostRow('1', { 480: `${media}/video.mp4?1` }),
  ]);
  const { page, errors, requests, close } = await show(record(-77, 'Ветер', { year: undefined, type: '', tags: [] }));
  await listed(page);
  assert.equal(await text(page, '#meta'), '');
  assert.deepEqual(await options(page, '#episodes'), [['0', 'Серия 3'], ['1', 'Серия 2'], ['2', 'Серия 1']]);
  assert.deepEqual(await values(page, '#voice'), ['AnimeVost']);
  assert.deepEqual(await values(page, '#quality'), ['1080', '480']);
  assert.deepEqual((await rig.fakes.requests('vost')).map((r) => [r.path, r.body]), [['/v1/playlist', 'id=77']]);
  assert.equal(requests.filter((url) => url.includes('/api/search-vost')).length, 0, 'no cross-source match for AnimeVost titles');
  await page.click('#next');
  await page.click('#next');
  assert.deepEqual(await values(page, '#quality'), ['480']);
  assert.equal(await page.isDisabled('#next'), true);
  assert.deepEqual(errors, []);
  await close();
});

test('the header leaves out a year of zero, written as a number or as text', async (t) => {
  for (const year of [0, '0']) {
    await t.test(JSON.stringify(year), async () => {
      await fresh();
      await playlistRule(77, [vostRow('1 серия', { 480: `${media}/video.mp4?1` })]);
      const { page, errors, close } = await show(record(-77, 'Ветер', { year, tags: ['Драма'] }));
      await listed(page);
      assert.equal(await text(page, '#meta'), 'ТВ · Драма');
      assert.deepEqual(errors, []);
      await close();
    });
  }
});

test('the cross-source match adds AnimeVost to the episodes its playlist has', async () => {
  await fresh();
  await releaseRule(9, release(9, [1, 2, 3].map((n) => episode(n, { links: links(`a${n}`) }))));
  await searchRule(vostSearch([
    vostResult(40, 'Небесный сад / Sky Garden', { year: 2020 }),
    vostResult(41, '  небесный САД  / Sky Garden [1-3 из 3]', { year: '2021' }),
  ]));
  await playlistRule(41, [
    vostRow('1 серия', { 720: `${media}/video.mp4?v1` }),
    vostRow('2 серия'),
  ]);
  const { page, errors, close } = await show(record(9, 'Небесный Сад'), { storage: { voice9: 'AnimeVost' } });
  await page.waitForFunction(() => [...document.getElementById('voice').options].some((o) => o.value === 'AnimeVost'));
  assert.equal(await page.inputValue('#voice'), 'AniLiberty', 'the voice that plays does not change');
  const asked = await rig.fakes.requests('vost');
  assert.deepEqual(asked.map((r) => [r.path, r.body]), [
    ['/v1/search', 'name=%D0%9D%D0%B5%D0%B1%D0%B5%D1%81%D0%BD%D1%8B%D0%B9+%D0%A1%D0%B0%D0%B4'],
    ['/v1/playlist', 'id=41'],
  ]);

  await page.click('#next');
  assert.deepEqual(await values(page, '#voice'), ['AniLiberty', 'AnimeVost']);
  assert.equal(await page.inputValue('#voice'), 'AnimeVost', 'the stored preference applies from the next episode');
  await statusIs(page, 'Источник недоступен');
  assert.deepEqual(await values(page, '#quality'), [], 'a row without links gives a voice without qualities');

  await page.click('#next');
  assert.deepEqual(await values(page, '#voice'), ['AniLiberty'], 'episode 3 is not in the playlist');
  assert.deepEqual(errors, []);
  await close();
});

test('no cross-source match', async (t) => {
  for (const c of [
    { name: 'the years differ', title: { year: 2021 }, result: vostResult(50, 'Сад / Garden', { year: 2020 }) },
    { name: 'the title has no year', title: { year: null }, result: vostResult(50, 'Сад / Garden', { year: 0 }) },
    { name: 'the result has no year', title: { year: 2021 }, result: { id: 50, title: 'Сад / Garden' } },
    { name: 'the names differ in more than case', title: { year: 2021 }, result: vostResult(50, 'Сады / Garden', { year: 2021 }) },
    { name: 'a bracketed range without " / "', title: { year: 2021 }, result: vostResult(50, 'Сад [1-3 из 3]', { year: 2021 }) },
    { name: 'the search fails', title: { year: 2021 } },
  ]) {
    await t.test(c.name, async () => {
      await fresh();
      await releaseRule(9, release(9, [episode(1, { links: links('n1') })]));
      if (c.result) await searchRule(vostSearch([c.result]));
      await playlistRule(50, [vostRow('1 серия', { 720: `${media}/video.mp4?n` })]);
      const { page, errors, requests, answered, close } = await show(record(9, 'Сад', c.title));
      await listed(page);
      await answered('/api/search-vost');
      await frames(page);
      // A match would have asked for its playlist right after the search answer.
      assert.deepEqual(requests.filter((url) => url.includes('/api/vost?')), []);
      assert.deepEqual(await values(page, '#voice'), ['AniLiberty']);
      assert.equal(await text(page, '#status') === 'Загрузка серий…', false);
      assert.deepEqual(errors, []);
      await close();
    });
  }
});

test('the studio title offers the studio voice-over for the episodes the studio has', async (t) => {
  await fresh();
  await playlistRule(4058, [1, 2, 3].map((n) => vostRow(`${n} серия`, { 720: `${media}/video.mp4?s${n}` })));
  await rig.fakes.rule('studio', {
    method: 'GET', path: '/api/episodes?anime_id=26289',
    json: studioEpisodes([[1, 501], ['2', 7], [3, 0], [2, 502]]),
  });
  const studio = record(-4058, 'Студийная история');

  await t.test('episodes 1 and 2, not 3 (its id is 0)', async () => {
    const { page, errors, close } = await show(studio);
    await page.waitForFunction(() => document.getElementById('voice').options.length === 2);
    assert.deepEqual(await options(page, '#voice'), [['AnimeVost', 'AnimeVost'], ['Studio Band', 'Студийная Банда']]);
    assert.equal(await page.inputValue('#voice'), 'AnimeVost');
    await page.click('#next');
    assert.deepEqual(await values(page, '#voice'), ['AnimeVost', 'Studio Band']);
    await page.click('#next');
    assert.deepEqual(await values(page, '#voice'), ['AnimeVost']);
    assert.deepEqual((await rig.fakes.requests('studio')).map((r) => r.path), ['/api/episodes?anime_id=26289']);
    assert.deepEqual(errors, []);
    await close();
  });

  await t.test('a failed studio list only leaves the voice out', async () => {
    await rig.fakes.reset('studio');
    const { page, errors, answered, close } = await show(studio);
    await listed(page);
    await answered('/api/studio-episodes');
    await frames(page);
    assert.deepEqual(await values(page, '#voice'), ['AnimeVost']);
    assert.notEqual(await text(page, '#status'), 'Источник недоступен. Попробуй ещё раз.');
    assert.deepEqual(errors, []);
    await close();
  });
});

test('the star: two clicks leave no favourite; a title opened from the history keeps that entry', async () => {
  await fresh();
  await releaseRule(5, release(5, [episode(1, { links: links('f1') })]));
  const title = record(5, 'Небесный сад');
  const { page, errors, close } = await openPage(rig, { storage: { history: { 5: { ...title, last: '1', at: 42, updated: 7 } } } });
  await settled(page);
  await page.click('#recent');
  await page.click('#grid .card');
  await listed(page);
  assert.equal(await text(page, '#star'), '☆ В избранное');
  const before = Date.now();
  await page.click('#star');
  assert.equal(await text(page, '#star'), '★ В избранном');
  const star = (await stored(page)).stars['5'];
  assert.deepEqual({ ...star, updated: 0 }, { ...title, last: '1', at: 42, updated: 0 });
  assert.ok(star.updated >= before && star.updated <= Date.now());
  await page.click('#star');
  assert.equal(await text(page, '#star'), '☆ В избранное');
  assert.deepEqual((await stored(page)).stars, {});
  await page.click('#star');
  await page.click('#stars');
  assert.deepEqual(await page.$$eval('#grid .card strong', (all) => all.map((s) => s.textContent)), ['Небесный сад']);
  assert.deepEqual(errors, []);
  await close();
});

test('opening a second title while the first still loads: nothing of the first shows', async (t) => {
  for (const c of [
    { name: 'a late answer', first: { json: release(1, [episode(1, { name: 'Чужая', links: links('x1') })]) } },
    { name: 'a late failure', first: { status: 503, body: 'busy' } },
  ]) {
    await t.test(c.name, async () => {
      await fresh();
      await rig.fakes.rule('mirror1', { method: 'GET', path: '/api/v1/anime/releases/1', delayMs: 1000, ...c.first });
      await rig.fakes.rule('mirror2', { method: 'GET', path: '/api/v1/anime/releases/1', delayMs: 1000, status: 503, body: 'busy' });
      await releaseRule(2, release(2, [episode(1, { name: 'Своя', links: links('y1') })]));
      const { page, errors, answered, close } = await show(record(1, 'Первый'), {
        storage: { stars: { 1: { ...record(1, 'Первый'), updated: 2 }, 2: { ...record(2, 'Второй'), updated: 1 } } },
      });
      await page.click('#back');
      await page.click('#grid .card >> nth=1');
      await listed(page);
      await answered('/api/release?id=1');
      await frames(page);
      assert.equal(await text(page, '#name'), 'Второй');
      assert.deepEqual(await options(page, '#episodes'), [['0', 'Серия 1 · Своя']]);
      assert.notEqual(await text(page, '#status'), 'Источник недоступен. Попробуй ещё раз.');
      assert.deepEqual(errors, []);
      await close();
    });
  }
});

// Plays a second of a title whose opening is offered as a button, goes back and opens the title.
// Its two episodes leave "Следующая серия" enabled.
async function afterPlaying(title) {
  const earlier = record(8, 'Просмотренный');
  const opening = { start: 0, stop: 5 };
  await releaseRule(8, release(8, [1, 2].map((n) => episode(n, { links: links(`p${n}`), opening }))));
  const opened = await show(earlier, {
    storage: { auto: false, stars: { 8: { ...earlier, updated: 2 }, [title.id]: { ...title, updated: 1 } } },
  });
  await opened.page.waitForFunction(() => document.querySelector('#stage video').currentTime >= 1
    && !document.getElementById('skip').hidden);
  await opened.page.click('#back');
  await opened.page.click('#grid .card >> nth=1');
  return opened;
}

test('answers that do not hold episodes', async (t) => {
  for (const c of [
    { name: 'an empty episode list', id: 5, json: release(5, []), status: 'Серии пока недоступны.' },
    { name: 'no episode list', id: 5, json: { id: 5 }, status: 'Серии пока недоступны.' },
    { name: 'an empty playlist', id: -6, json: [], status: 'Серии пока недоступны.' },
    { name: 'the source fails', id: 5, fail: true, status: 'Источник недоступен. Попробуй ещё раз.' },
    { name: 'the source fails after another title played', id: 5, fail: true, played: true,
      status: 'Источник недоступен. Попробуй ещё раз.' },
    { name: 'a playlist that is no list', id: -6, json: { name: '1 серия' }, browserMessage: true },
    { name: 'a release whose rows are no records', id: 5, json: release(5, [null]), browserMessage: true },
  ]) {
    await t.test(c.name, async () => {
      await fresh();
      if (!c.fail) {
        if (c.id > 0) await releaseRule(c.id, c.json);
        else await playlistRule(-c.id, c.json);
      }
      const title = record(c.id, 'Пустой');
      const { page, errors, close } = c.played ? await afterPlaying(title) : await show(title);
      await page.waitForFunction(() => document.getElementById('status').textContent !== 'Загрузка серий…');
      const status = await text(page, '#status');
      if (c.browserMessage) {
        assert.ok(status && !status.startsWith('Загрузка') && !status.startsWith('Серии') && !status.startsWith('Источник'), status);
      } else {
        assert.equal(status, c.status);
      }
      assert.equal(await page.isVisible('#watch'), true, 'the watch section stays open');
      for (const list of ['#episodes', '#voice', '#quality']) assert.deepEqual(await options(page, list), []);
      assert.equal(await page.isHidden('#skip'), true, 'no position of an earlier title shows');
      assert.equal(await text(page, '#clock'), '0:00');
      assert.equal(await page.inputValue('#seek'), '0');
      await page.click('#next');
      assert.equal(await text(page, '#status'), status, '"Следующая серия" does nothing');
      assert.deepEqual(errors, []);
      await close();
    });
  }
});
