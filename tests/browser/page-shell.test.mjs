// The page shell: first start, the stored settings read at load, stored state of the wrong shape,
// and the keep-alive ping.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { catalogPage, entry } from './lib/documents.mjs';
import { openPage, settled, stored, text } from './lib/page.mjs';
import { startRig } from './lib/rig.mjs';

const CATALOG = '/api/v1/anime/catalog/releases?';
const DARK = 'rgb(16, 16, 20)';

let rig;
before(async () => { rig = await startRig(); });
after(() => rig?.stop());
beforeEach(async () => {
  await rig.fakes.reset();
  await rig.fakes.rule('mirror1', { prefix: CATALOG, json: catalogPage([entry(1, 'Первый')]) });
});

const background = (page) => page.$eval('body', (body) => getComputedStyle(body).backgroundColor);

test('first start with empty storage: dark theme written, auto-skip on, scale off, no filters, empty lists', async () => {
  const { page, errors, close } = await openPage(rig);
  await settled(page);

  assert.equal(await page.getAttribute('body', 'data-theme'), 'dark');
  assert.equal(await page.inputValue('#theme'), 'dark');
  assert.equal(await background(page), DARK);
  assert.deepEqual(await stored(page), { theme: 'dark' }, 'only the theme is written at start');
  assert.equal(await page.isChecked('#auto'), true);
  assert.equal(await page.$eval('#scale', (s) => s.selectedOptions[0].textContent), 'Выкл.');
  assert.equal(await text(page, '#summary'), '');
  assert.deepEqual((await rig.fakes.requests('mirror1')).map((r) => r.path), [`${CATALOG}limit=24&page=1`]);
  assert.equal(await page.locator('#grid .card').count(), 1);

  for (const [tab, heading] of [['#recent', 'Продолжить просмотр'], ['#stars', 'Избранное']]) {
    await page.click(tab);
    assert.equal(await text(page, '#heading'), heading);
    assert.equal(await text(page, '#notice'), 'Пока пусто');
    assert.equal(await page.locator('#grid .card').count(), 0);
    assert.equal(await page.isHidden('#browse'), true);
    assert.deepEqual(await page.$$eval('nav .active', (all) => all.map((b) => b.id)), [tab.slice(1)]);
  }
  assert.deepEqual(errors, []);
  await close();
});

// What the page shows and writes back for each stored setting.
const SETTINGS = [
  { name: 'a known theme', storage: { theme: 'rose' }, theme: 'rose', select: 'rose', colour: 'rgb(27, 16, 24)' },
  { name: 'a theme outside the table keeps its name and shows dark colours',
    storage: { theme: 'neon' }, theme: 'neon', select: '', colour: DARK },
  { name: 'a theme that is not JSON', raw: { 'mirt.theme': 'rose' }, theme: 'dark', select: 'dark', colour: DARK },
  { name: 'a theme stored as null', raw: { 'mirt.theme': 'null' }, theme: 'dark', select: 'dark', colour: DARK },
  { name: 'a theme that is not text', storage: { theme: 5 }, theme: 'dark', select: 'dark', colour: DARK },
  { name: 'auto-skip stored false stays off', storage: { auto: false }, auto: false },
  { name: 'auto-skip that is not JSON', raw: { 'mirt.auto': 'nein' }, auto: true },
  { name: 'scale 1440', storage: { scale: '1440' }, scale: '1440' },
  { name: 'a scale that is no choice', storage: { scale: '720' }, scale: '0' },
];

test('stored settings are applied at load, bad ones give the defaults', async (t) => {
  for (const c of SETTINGS) {
    await t.test(c.name, async () => {
      const { page, errors, close } = await openPage(rig, { storage: c.storage, raw: c.raw });
      await settled(page);
      if (c.theme) {
        assert.equal(await page.getAttribute('body', 'data-theme'), c.theme);
        assert.equal(await page.$eval('#theme', (s) => (s.selectedIndex < 0 ? '' : s.value)), c.select);
        assert.equal(await background(page), c.colour);
        assert.equal((await stored(page)).theme, c.theme, 'the theme applied is written back');
      }
      if (c.auto !== undefined) assert.equal(await page.isChecked('#auto'), c.auto);
      if (c.scale) assert.equal(await page.inputValue('#scale'), c.scale);
      assert.deepEqual(errors, []);
      await close();
    });
  }
});

test('changes of theme, auto-skip and scale are stored at once', async () => {
  await rig.fakes.rule('mirror1', { path: '/api/v1/anime/releases/1', json: { id: 1, episodes: [] } });
  const { page, errors, close } = await openPage(rig);
  await settled(page);
  await page.click('#grid .card');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Серии пока недоступны.');
  await page.selectOption('#theme', 'oled');
  await page.uncheck('#auto');
  await page.selectOption('#scale', '1080');
  assert.equal(await page.getAttribute('body', 'data-theme'), 'oled');
  assert.equal(await background(page), 'rgb(0, 0, 0)');
  const values = await stored(page);
  assert.deepEqual([values.theme, values.auto, values.scale], ['oled', false, '1080']);
  assert.deepEqual(errors, []);
  await close();
});

test('stored state of the wrong shape counts as absent', async () => {
  const { page, errors, close } = await openPage(rig, {
    storage: {
      filter: { genres: 'Комедия', format: 7, year: null, sort: ['x'] },
      history: [{ id: 1, name: 'Список', last: '1', at: 1, updated: 1 }],
      stars: { 1: null, 2: 'Строка' },
      positions: 12,
    },
  });
  await settled(page);
  assert.equal(await text(page, '#summary'), '');
  assert.deepEqual((await rig.fakes.requests('mirror1')).map((r) => r.path), [`${CATALOG}limit=24&page=1`]);
  for (const tab of ['#recent', '#stars']) {
    await page.click(tab);
    assert.equal(await text(page, '#notice'), 'Пока пусто');
  }
  assert.deepEqual(errors, []);
  await close();
});

test('the keep-alive ping reaches the host every 20 s from 20 s after load; a failed one is ignored', async () => {
  const { page, errors, requests, close } = await openPage(rig, { clock: true });
  await settled(page);
  const pings = () => requests.filter((url) => new URL(url).pathname === '/alive').length;

  await page.clock.runFor(19_000);
  await sleep(200);
  assert.equal(pings(), 0, 'no ping before 20 s');

  let answer = page.waitForResponse((r) => new URL(r.url()).pathname === '/alive');
  await page.clock.runFor(1_000);
  answer = await answer;
  assert.equal(answer.request().method(), 'GET');
  assert.equal(answer.status(), 200);
  assert.equal(answer.headers()['x-mirt'], 'desktop', 'answered by the host itself');

  await page.route('**/alive', (route) => route.abort());
  const failed = page.waitForEvent('requestfailed', (r) => new URL(r.url()).pathname === '/alive');
  await page.clock.runFor(20_000);
  await failed;
  await page.unroute('**/alive');

  answer = page.waitForResponse((r) => new URL(r.url()).pathname === '/alive');
  await page.clock.runFor(20_000);
  assert.equal((await answer).status(), 200, 'the ping goes on after a failure');
  assert.equal(pings(), 3);
  assert.deepEqual(errors, [], 'a failed ping throws nothing');
  await close();
});
