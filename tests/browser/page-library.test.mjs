// The library: catalogue pages and their requests, AnimeVost results joining a text search, the
// notices, overtaken pages, the filter dialog and its summary line, history and favourites.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { catalogPage, entry, vostResult, vostSearch } from './lib/documents.mjs';
import { cards, frames, openPage, settled, stored, text } from './lib/page.mjs';
import { startRig } from './lib/rig.mjs';

const CATALOG = '/api/v1/anime/catalog/releases?';
const NOT_FOUND = 'Ничего не найдено. Измени жанры или запрос.';
const UNAVAILABLE = 'Каталог недоступен. Нажми «Найти», чтобы повторить.';

let rig;
before(async () => { rig = await startRig(); });
after(() => rig?.stop());
// Every test starts from no rules and empty logs (hooks would also run before each subtest).
const fresh = () => rig.fakes.reset();

const catalog = (json, more = {}) => rig.fakes.rule('mirror1', { prefix: CATALOG, json, ...more });
const vost = (json, more = {}) => rig.fakes.rule('vost', { method: 'POST', path: '/v1/search', json, ...more });
const paths = async (name) => (await rig.fakes.requests(name)).map((r) => r.path);

async function search(page, query) {
  await page.fill('#query', query);
  await page.press('#query', 'Enter');
  await settled(page);
}

test('the catalogue request: the page sends all seven parameters, the source gets the non-empty ones', async () => {
  await fresh();
  await catalog(catalogPage([entry(1, 'Первый')]));
  const filter = { genres: [1, 8], format: 'TV', year: '2001', sort: 'RATING_DESC' };
  const { page, requests, errors, close } = await openPage(rig, { storage: { filter } });
  await settled(page);

  const sent = new URL(requests.find((url) => url.includes('/api/catalog')));
  assert.deepEqual([...sent.searchParams], [
    ['page', '1'], ['f[search]', ''], ['f[genres]', '1,8'], ['f[types]', 'TV'],
    ['f[years][from_year]', '2001'], ['f[years][to_year]', '2001'], ['f[sorting]', 'RATING_DESC'],
  ]);
  await search(page, '  Blue Sky ');
  assert.deepEqual(await paths('mirror1'), [
    `${CATALOG}f%5Bgenres%5D=1%2C8&f%5Bsorting%5D=RATING_DESC&f%5Btypes%5D=TV`
      + '&f%5Byears%5D%5Bfrom_year%5D=2001&f%5Byears%5D%5Bto_year%5D=2001&limit=24&page=1',
    `${CATALOG}f%5Bgenres%5D=1%2C8&f%5Bsearch%5D=Blue+Sky&f%5Bsorting%5D=RATING_DESC&f%5Btypes%5D=TV`
      + '&f%5Byears%5D%5Bfrom_year%5D=2001&f%5Byears%5D%5Bto_year%5D=2001&limit=24&page=1',
  ]);
  assert.deepEqual(await paths('vost'), [], 'no AnimeVost search while a filter is set');
  assert.deepEqual(errors, []);
  await close();
});

test('a text search of 3 or more characters on page 1 without filters adds AnimeVost cards after the catalogue', async () => {
  await fresh();
  await catalog(catalogPage([
    entry(1, 'Сад камней'),
    entry(2, 'Сад', { year: '2019', type: null, poster: null }),
  ], 2));
  await vost(vostSearch([
    vostResult(7, 'Сад / Garden [1-12 из 12]'),
    vostResult(1, 'Сад камней', { year: 0, type: null, poster: 'http://vost.example/stone.jpg' }),
  ]));
  const { page, errors, close } = await openPage(rig);
  await settled(page);
  await search(page, ' Сад ');

  assert.deepEqual(await cards(page), [
    { name: 'Сад камней', meta: '2020 · ТВ · AniLiberty', poster: 'https://aniliberty.top/storage/posters/1.webp' },
    { name: 'Сад', meta: '2019 · AniLiberty', poster: null },
    { name: 'Сад', meta: '2020 · ТВ сериал · AnimeVost', poster: 'https://vost.example/7.jpg' },
    { name: 'Сад камней', meta: 'AnimeVost', poster: 'https://vost.example/stone.jpg' },
  ]);
  const asked = await rig.fakes.requests('vost');
  assert.deepEqual(asked.map((r) => [r.method, r.path, r.body]), [['POST', '/v1/search', 'name=%D0%A1%D0%B0%D0%B4']]);
  assert.equal(await text(page, '#notice'), '');

  await page.click('#more');
  await settled(page);
  assert.equal((await rig.fakes.requests('vost')).length, 1, 'page 2 does not search AnimeVost');
  assert.equal(await page.locator('#grid .card').count(), 6, 'page 2 is added below page 1');
  assert.deepEqual(errors, []);
  await close();
});

test('no AnimeVost search for 2 characters or with a filter set', async (t) => {
  await fresh();
  await catalog(catalogPage([entry(1, 'Первый')]));
  await vost(vostSearch([vostResult(7, 'Лишний')]));
  for (const c of [
    { name: 'two characters', query: 'Ад' },
    { name: 'a format set', query: 'Сад', filter: { genres: [], format: 'TV', year: '', sort: '' } },
    { name: 'a genre set', query: 'Сад', filter: { genres: [4], format: '', year: '', sort: '' } },
    { name: 'a year set', query: 'Сад', filter: { genres: [], format: '', year: '2020', sort: '' } },
    { name: 'a sort set', query: 'Сад', filter: { genres: [], format: '', year: '', sort: 'YEAR_ASC' } },
  ]) {
    await t.test(c.name, async () => {
      await rig.fakes.reset('vost');
      await vost(vostSearch([vostResult(7, 'Лишний')]));
      const { page, errors, close } = await openPage(rig, { storage: c.filter ? { filter: c.filter } : {} });
      await settled(page);
      await search(page, c.query);
      assert.deepEqual(await paths('vost'), []);
      assert.deepEqual((await cards(page)).map((c) => c.name), ['Первый']);
      assert.deepEqual(errors, []);
      await close();
    });
  }
});

test('"Показать ещё" shows while total_pages is above the page loaded', async (t) => {
  await fresh();
  for (const c of [
    { name: 'more pages', total: 3, shown: true },
    { name: 'the last page', total: 1, shown: false },
    { name: 'no pagination', answer: { data: [entry(1, 'Один')] }, shown: false },
    { name: 'total_pages as text', answer: { data: [entry(1, 'Один')], meta: { pagination: { total_pages: 'x' } } }, shown: false },
  ]) {
    await t.test(c.name, async () => {
      await rig.fakes.reset();
      await catalog(c.answer ?? catalogPage([entry(1, 'Один')], c.total));
      const { page, errors, close } = await openPage(rig);
      await settled(page);
      assert.equal(await page.isVisible('#more'), c.shown);
      assert.deepEqual(errors, []);
      await close();
    });
  }
  await t.test('page by page until the last', async () => {
    await rig.fakes.reset();
    await rig.fakes.rule('mirror1', { path: `${CATALOG}limit=24&page=2`, json: catalogPage([entry(3, 'Три')], 2) });
    await catalog(catalogPage([entry(1, 'Один'), entry(2, 'Два')], 2));
    const { page, errors, close } = await openPage(rig);
    await settled(page);
    await page.click('#more');
    await settled(page);
    assert.deepEqual((await cards(page)).map((c) => c.name), ['Один', 'Два', 'Три']);
    assert.equal(await page.isHidden('#more'), true);
    assert.deepEqual(errors, []);
    await close();
  });
});

test('the notices', async (t) => {
  await fresh();
  const cases = [
    { name: 'catalogue and AnimeVost both fail', query: 'Сад', notice: UNAVAILABLE, names: [] },
    { name: 'catalogue fails, AnimeVost finds nothing', query: 'Сад', vost: vostSearch([]), notice: UNAVAILABLE, names: [] },
    { name: 'catalogue fails, AnimeVost answers', query: 'Сад', vost: vostSearch([vostResult(5, 'Сад / G')]), notice: '', names: ['Сад'] },
    { name: 'nothing found', query: 'Сад', catalog: catalogPage([]), vost: vostSearch([]), notice: NOT_FOUND, names: [] },
    { name: 'an answer without data', query: 'Сад', catalog: { meta: {} }, vost: {}, notice: NOT_FOUND, names: [] },
    { name: 'data that is no list', query: 'Сад', catalog: { data: 'Сад' }, vost: { data: 5 }, notice: NOT_FOUND, names: [] },
    { name: 'entries missing fields', query: 'Сад', catalog: { data: [{ id: 4 }, null] }, vost: { data: [{ id: 6 }] },
      notice: '', names: ['', ''], metas: ['AniLiberty', 'AnimeVost'] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await rig.fakes.reset();
      if (c.catalog) await catalog(c.catalog);
      if (c.vost) await vost(c.vost);
      const { page, errors, close } = await openPage(rig);
      await settled(page);
      await search(page, c.query);
      assert.equal(await text(page, '#notice'), c.notice);
      const shown = await cards(page);
      assert.deepEqual(shown.map((s) => s.name), c.names);
      if (c.metas) assert.deepEqual(shown.map((s) => s.meta), c.metas);
      assert.equal(await page.isHidden('#more'), true);
      assert.deepEqual(errors, []);
      await close();
    });
  }
  await t.test('a failed second page keeps the first', async () => {
    await rig.fakes.reset();
    // Slow enough to see the page while it loads.
    await rig.fakes.rule('mirror1', { path: `${CATALOG}limit=24&page=2`, delayMs: 600, status: 503, body: 'busy' });
    await rig.fakes.rule('mirror2', { path: `${CATALOG}limit=24&page=2`, status: 503, body: 'busy' });
    await catalog(catalogPage([entry(1, 'Один')], 2));
    const { page, errors, close } = await openPage(rig);
    await settled(page);
    await page.click('#more');
    assert.equal(await text(page, '#notice'), 'Загрузка…');
    assert.equal(await page.isHidden('#more'), true, 'hidden while a page loads');
    await settled(page);
    assert.equal(await text(page, '#notice'), UNAVAILABLE);
    assert.deepEqual((await cards(page)).map((c) => c.name), ['Один']);
    assert.deepEqual(errors, []);
    await close();
  });
});

test('a page overtaken by a newer search or a change of tab is dropped', async () => {
  await fresh();
  const slow = `${CATALOG}f%5Bsearch%5D=%D0%9C%D0%B5%D0%B4%D0%BB%D0%B5%D0%BD%D0%BD%D0%BE&limit=24&page=1`;
  await rig.fakes.rule('mirror1', { path: slow, delayMs: 1200, json: catalogPage([entry(1, 'Опоздавший')]) });
  await catalog(catalogPage([entry(2, 'Свежий')]));
  const { page, errors, close } = await openPage(rig);
  await settled(page);

  const finished = () => page.waitForEvent('requestfinished',
    (r) => r.url().includes('/api/catalog') && r.url().includes('%D0%9C%D0%B5%D0%B4'));
  let late = finished();
  await page.fill('#query', 'Медленно');
  await page.press('#query', 'Enter');
  await search(page, 'Быстро');
  assert.deepEqual((await cards(page)).map((c) => c.name), ['Свежий']);
  await late;
  await frames(page);
  assert.deepEqual((await cards(page)).map((c) => c.name), ['Свежий'], 'the late page changed nothing');
  assert.equal(await text(page, '#notice'), '');

  late = finished();
  await page.fill('#query', 'Медленно');
  await page.press('#query', 'Enter');
  await page.click('#recent');
  await late;
  await frames(page);
  assert.equal(await text(page, '#heading'), 'Продолжить просмотр');
  assert.equal(await page.locator('#grid .card').count(), 0);
  assert.equal(await text(page, '#notice'), 'Пока пусто');
  assert.deepEqual(errors, []);
  await close();
});

// The summary line for stored filters, and what it shows before or without the genre list.
test('the summary line', async (t) => {
  await fresh();
  await catalog(catalogPage([entry(1, 'Один')]));
  const cases = [
    { filter: { genres: [1, 8], format: 'TV', year: '', sort: 'RATING_DESC' }, line: 'Комедия · Драма · TV · Сортировка: По рейтингу' },
    { filter: { genres: [], format: 'MOVIE', year: '', sort: 'YEAR_DESC' }, line: 'MOVIE · Сортировка: Сначала новые' },
    { filter: { genres: [23, 99, 15], format: '', year: '2001', sort: '' }, line: 'Этти · Боевые искусства · 2001' },
    { filter: { genres: [1, 8], format: 'TV', year: '', sort: '' }, line: 'TV', noGenres: true },
  ];
  for (const c of cases) {
    await t.test(c.line, async () => {
      const route = c.noGenres ? (context) => context.route('**/genres.json', (r) => r.abort()) : undefined;
      const { page, errors, close } = await openPage(rig, { storage: { filter: c.filter }, route });
      await settled(page);
      await page.waitForFunction((line) => document.getElementById('summary').textContent === line, c.line);
      if (c.noGenres) {
        await page.click('#filters');
        assert.equal(await page.locator('#tags button').count(), 0, 'no genre buttons without the list');
        assert.equal(await text(page, '#genresTab'), 'Жанры · 2');
        await page.click('#cancel');
        const sent = new URL((await rig.fakes.requests('mirror1')).at(-1).path, 'https://x');
        assert.equal(sent.searchParams.get('f[genres]'), '1,8', 'stored genre ids are still sent');
      }
      assert.deepEqual(errors, []);
      await close();
    });
  }
});

test('the filter dialog: choices, apply, reset, cancel and Escape', async (t) => {
  await fresh();
  await catalog(catalogPage([entry(1, 'Один')]));
  const { page, errors, close } = await openPage(rig);
  await settled(page);
  const pressed = (selector) => page.$$eval(selector, (all) => all
    .filter((b) => b.getAttribute('aria-pressed') === 'true').map((b) => b.textContent));
  const catalogueCalls = async () => (await rig.fakes.requests('mirror1')).length;

  await t.test('opens on the genres page with every genre in order', async () => {
    await page.click('#filters');
    assert.equal(await page.$eval('#dialog', (d) => d.open), true);
    const names = await page.$$eval('#tags button', (all) => all.map((b) => b.textContent));
    const list = await page.evaluate(() => fetch('genres.json').then((r) => r.json()));
    assert.equal(names.length, 35);
    assert.deepEqual(names, list.map((g) => g.name));
    assert.equal(await page.isVisible('#genrePage'), true);
    assert.equal(await page.isHidden('#otherPage'), true);
    assert.equal(await text(page, '#genresTab'), 'Жанры');
  });

  await t.test('genre buttons toggle and count', async () => {
    await page.click('#tags >> text=Драма');
    await page.click('#tags >> text=Комедия');
    await page.click('#tags >> text=Экшен');
    await page.click('#tags >> text=Драма');
    assert.deepEqual(await pressed('#tags button'), ['Комедия', 'Экшен']);
    assert.equal(await text(page, '#genresTab'), 'Жанры · 2');
  });

  await t.test('choice buttons: one pressed per group, pressed again stays pressed', async () => {
    await page.click('#otherTab');
    assert.equal(await page.isVisible('#otherPage'), true);
    assert.deepEqual(await page.$$eval('#formats button', (all) => all.map((b) => b.textContent)),
      ['Любой формат', 'ТВ', 'Фильм', 'OVA', 'ONA', 'WEB', 'Спецвыпуск', 'OAD', 'Дорама']);
    assert.deepEqual(await page.$$eval('#sorts button', (all) => all.map((b) => b.textContent)),
      ['По обновлению', 'По рейтингу', 'Сначала новые', 'Сначала старые']);
    assert.deepEqual(await pressed('#formats button'), ['Любой формат']);
    await page.click('#formats >> text=Фильм');
    await page.click('#formats >> text=Фильм');
    await page.click('#sorts >> text=Сначала старые');
    assert.deepEqual(await pressed('#formats button'), ['Фильм']);
    assert.deepEqual(await pressed('#sorts button'), ['Сначала старые']);
  });

  await t.test('a year outside 1000 to 2999 or with a fraction refuses Apply', async () => {
    const before = await catalogueCalls();
    for (const year of ['999', '3000', '2001.5']) {
      await page.fill('#year', year);
      await page.click('#genresTab');
      await page.click('#apply');
      assert.equal(await page.$eval('#dialog', (d) => d.open), true, `${year}: the dialog stays open`);
      assert.equal(await page.isVisible('#otherPage'), true, `${year}: the parameters page is shown`);
      assert.equal(await page.getAttribute('#otherTab', 'aria-pressed'), 'true');
      assert.equal(await page.$eval('#year', (y) => y.validity.valid), false);
    }
    assert.equal(await catalogueCalls(), before, 'nothing was loaded');
    assert.equal((await stored(page)).filter, undefined, 'nothing was stored');
  });

  await t.test('Apply stores the choices, closes and loads page 1', async () => {
    await page.fill('#year', '2001');
    await page.click('#apply');
    await settled(page);
    assert.equal(await page.$eval('#dialog', (d) => d.open), false);
    assert.deepEqual((await stored(page)).filter, { genres: [1, 14], format: 'MOVIE', year: '2001', sort: 'YEAR_ASC' });
    assert.equal(await text(page, '#summary'), 'Комедия · Экшен · 2001 · MOVIE · Сортировка: Сначала старые');
    assert.equal((await rig.fakes.requests('mirror1')).at(-1).path,
      `${CATALOG}f%5Bgenres%5D=1%2C14&f%5Bsorting%5D=YEAR_ASC&f%5Btypes%5D=MOVIE`
      + '&f%5Byears%5D%5Bfrom_year%5D=2001&f%5Byears%5D%5Bto_year%5D=2001&limit=24&page=1');
  });

  await t.test('another spelling of a whole year is stored and asked for as its plain digits', async () => {
    for (const [typed, year] of [['1e3', '1000'], ['2001.0', '2001'], ['02001', '2001']]) {
      await page.click('#filters');
      await page.click('#otherTab');
      await page.fill('#year', typed);
      await page.click('#apply');
      await settled(page);
      assert.equal((await stored(page)).filter.year, year, typed);
      assert.match((await rig.fakes.requests('mirror1')).at(-1).path,
        new RegExp(`from_year%5D=${year}&f%5Byears%5D%5Bto_year%5D=${year}&`), typed);
      assert.equal(await text(page, '#summary'), `Комедия · Экшен · ${year} · MOVIE · Сортировка: Сначала старые`, typed);
    }
  });

  await t.test('cancel and Escape drop changed choices; reopening shows the stored ones', async () => {
    for (const close of [() => page.click('#cancel'), () => page.keyboard.press('Escape')]) {
      const before = await catalogueCalls();
      await page.click('#filters');
      assert.deepEqual(await pressed('#tags button'), ['Комедия', 'Экшен']);
      await page.click('#tags >> text=Ужасы');
      await page.click('#otherTab');
      await page.click('#formats >> text=OVA');
      await page.fill('#year', '1999');
      await close();
      assert.equal(await page.$eval('#dialog', (d) => d.open), false);
      assert.equal(await catalogueCalls(), before);
      assert.deepEqual((await stored(page)).filter, { genres: [1, 14], format: 'MOVIE', year: '2001', sort: 'YEAR_ASC' });
    }
    await page.click('#filters');
    assert.deepEqual(await pressed('#tags button'), ['Комедия', 'Экшен']);
    assert.equal(await page.inputValue('#year'), '2001');
    assert.deepEqual(await pressed('#formats button'), ['Фильм']);
    await page.click('#cancel');
  });

  await t.test('a click on the backdrop does nothing', async () => {
    await page.click('#filters');
    await page.mouse.click(5, 5);
    assert.equal(await page.$eval('#dialog', (d) => d.open), true);
    await page.click('#cancel');
  });

  await t.test('Reset clears every filter, keeps the query and loads page 1', async () => {
    await page.fill('#query', 'Сад');
    await page.click('#filters');
    await page.click('#reset');
    await settled(page);
    assert.deepEqual((await stored(page)).filter, { genres: [], format: '', year: '', sort: '' });
    assert.equal(await page.inputValue('#query'), 'Сад');
    assert.equal(await text(page, '#summary'), '');
    assert.equal((await rig.fakes.requests('mirror1')).at(-1).path, `${CATALOG}f%5Bsearch%5D=%D0%A1%D0%B0%D0%B4&limit=24&page=1`);
  });
  assert.deepEqual(errors, []);
  await close();
});

test('history and favourites: newest first, with their meta lines', async () => {
  await fresh();
  await catalog(catalogPage([entry(1, 'Один')]));
  const record = (id, name, year, type) => ({ id, name, english: null, year, type, tags: [], poster: '' });
  const { page, errors, close } = await openPage(rig, {
    storage: {
      history: {
        1: { ...record(1, 'Давний', 2020, 'ТВ'), last: '5', at: 723.4, updated: 1000 },
        '-7': { ...record(-7, 'Свежий', 2019, ''), last: '12', at: 3605, updated: 3000 },
        3: { ...record(3, 'Без отметки', 2021, 'ТВ'), last: '1', at: 59.99 },
      },
      stars: {
        1: { ...record(1, 'Давний', 2020, 'ТВ'), updated: 5 },
        '-7': { ...record(-7, 'Свежий', 0, ''), updated: 9 },
        3: { ...record(3, 'Без отметки', '0', 'ТВ'), updated: 7 },
      },
    },
  });
  await settled(page);
  await page.click('#recent');
  assert.deepEqual(await cards(page), [
    { name: 'Свежий', meta: 'Серия 12 · 60:05', poster: null },
    { name: 'Давний', meta: 'Серия 5 · 12:03', poster: null },
    { name: 'Без отметки', meta: 'Серия 1 · 0:59', poster: null },
  ]);
  assert.equal(await text(page, '#notice'), '');
  assert.equal(await page.isHidden('#more'), true);
  await page.click('#stars');
  assert.deepEqual((await cards(page)).map((c) => [c.name, c.meta]), [
    ['Свежий', 'AnimeVost'],
    ['Без отметки', 'ТВ · AniLiberty'],
    ['Давний', '2020 · ТВ · AniLiberty'],
  ]);
  await page.click('#catalog');
  await settled(page);
  assert.equal(await text(page, '#heading'), 'Каталог');
  assert.equal(await page.isVisible('#browse'), true);
  assert.deepEqual(errors, []);
  await close();
});

test('a poster that fails to load leaves the plain box of the card', async () => {
  await fresh();
  await catalog(catalogPage([entry(1, 'Один', { poster: '/storage/posters/missing.webp' }), entry(2, 'Два')]));
  const { page, errors, close } = await openPage(rig, {
    route: (context) => context.route('**/missing.webp', (r) => r.fulfill({ status: 404 })),
  });
  await settled(page);
  await page.waitForFunction(() => !document.querySelector('#grid .card img').hasAttribute('src'));
  const images = await page.$$eval('#grid .card img', (all) => all.map((img) => {
    const r = img.getBoundingClientRect();
    return { src: img.getAttribute('src'), width: r.width, height: r.height };
  }));
  assert.equal(images[0].src, null);
  assert.match(images[1].src, /\/storage\/posters\/2\.webp$/);
  assert.deepEqual([images[0].width, images[0].height], [images[1].width, images[1].height]);
  assert.deepEqual(errors, []);
  await close();
});

test('a title whose name is markup shows as text', async () => {
  await fresh();
  const name = '<b>Жирный</b> <img src=x onerror="window.hit=1">';
  await catalog(catalogPage([entry(1, name)]));
  await vost(vostSearch([vostResult(2, `${name} / Bold`)]));
  await rig.fakes.rule('mirror1', { path: '/api/v1/anime/releases/1', json: { id: 1, episodes: [] } });
  const { page, errors, close } = await openPage(rig);
  await settled(page);
  await search(page, 'Жирный');
  assert.deepEqual((await cards(page)).map((c) => c.name), [name, name]);
  assert.equal(await page.locator('#grid b, #grid strong img').count(), 0);
  await page.click('#grid .card >> nth=0');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Серии пока недоступны.');
  assert.equal(await text(page, '#name'), name);
  assert.equal(await page.locator('#name *').count(), 0);
  assert.equal(await page.evaluate(() => window.hit), undefined);
  assert.deepEqual(errors, []);
  await close();
});
