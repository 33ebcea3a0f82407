// The page's look: screenshots of the catalogue in two themes and in a narrow window (saved under
// tests/browser/artifacts/ for a person to look at), and measurements of the layout rules that
// a broken style sheet would get wrong.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { catalogPage, entry } from './lib/documents.mjs';
import { openPage, settled } from './lib/page.mjs';
import { ROOT, startRig } from './lib/rig.mjs';

const ARTIFACTS = join(ROOT, 'tests/browser/artifacts');
const CATALOG = '/api/v1/anime/catalog/releases?';

let rig;
before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  rig = await startRig();
  const names = ['Небесный сад', 'Тихая гавань', 'Последний поезд до станции, которой нет на карте',
    'Жирный', 'Сёнен без правил', 'Ветер', 'Очень длинное название, которое не влезает в одну строку карточки',
    'Туман', 'Сакура', 'Лёд'];
  await rig.fakes.rule('mirror1', {
    prefix: CATALOG,
    json: catalogPage(names.map((name, i) => entry(i + 1, name, {
      year: 2015 + i, type: i % 3 ? 'ТВ' : 'Фильм', poster: i === 3 ? null : `/storage/posters/${i}.webp`,
    })), 3),
  });
  await rig.fakes.rule('mirror1', { path: '/api/v1/anime/releases/1', json: { id: 1, episodes: [] } });
});
after(() => rig?.stop());

const box = (page, selector) => page.locator(selector).first().boundingBox();
const style = (page, selector, property) => page.$eval(selector, (el, p) => getComputedStyle(el)[p], property);

// The x positions of the cards of the grid's first row.
async function columns(page) {
  const boxes = await page.$$eval('#grid .card', (all) => all.map((c) => c.getBoundingClientRect().toJSON()));
  return boxes.filter((b) => b.top === boxes[0].top);
}

for (const c of [
  { theme: 'dark', width: 1280, columns: 6, file: 'catalog-dark.png' },
  { theme: 'purple', width: 1280, columns: 6, file: 'catalog-purple.png' },
  { theme: 'ice', width: 600, columns: 3, file: 'catalog-600.png' },
]) {
  test(`the catalogue at ${c.width} px in the theme ${c.theme}`, async () => {
    const { page, errors, close } = await openPage(rig, { storage: { theme: c.theme }, viewport: { width: c.width, height: 900 } });
    await settled(page);
    await page.waitForFunction(() => [...document.images].every((img) => !img.src || img.complete));
    await page.screenshot({ path: join(ARTIFACTS, c.file) });

    const row = await columns(page);
    assert.equal(row.length, c.columns, 'columns that fit');
    assert.ok(row.every((b) => Math.abs(b.width - row[0].width) < 0.5 && b.width >= 170), 'equal columns of at least 170 px');
    assert.ok(Math.abs(row[1].left - row[0].right - 18) < 0.5, '18 px gaps');
    const poster = await box(page, '#grid .card img');
    assert.ok(Math.abs(poster.height / poster.width - 2.85 / 2) < 0.01, 'posters of 2 : 2.85');
    const empty = await page.$eval('#grid .card:nth-child(4) img', (img) => img.getBoundingClientRect().height);
    assert.ok(Math.abs(empty - poster.height) < 0.5, 'a card without a poster keeps the empty poster box');

    const inner = await page.$eval('header', (h) => {
      const s = getComputedStyle(h);
      return h.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
    });
    const nav = await box(page, 'nav');
    const logo = await box(page, '.logo');
    if (c.width <= 680) {
      assert.ok(nav.y >= logo.y + logo.height, 'the tabs get a row of their own below the logo');
      assert.ok(Math.abs(nav.width - inner) < 1, 'the tab row spans the header');
      assert.equal(await style(page, 'main', 'paddingLeft'), '14px');
    } else {
      assert.ok(Math.abs(nav.y + nav.height / 2 - (logo.y + logo.height / 2)) < 2, 'one header row');
      assert.equal(await style(page, 'main', 'paddingTop'), '24px');
    }
    await page.mouse.wheel(0, 600);
    await page.waitForFunction(() => scrollY > 0);
    assert.equal((await box(page, 'header')).y, 0, 'the header sticks to the top');
    assert.deepEqual(errors, []);
    await close();
  });
}

test('the watch section: a 16:9 stage within 69% of the window height, the bar along its bottom', async () => {
  const { page, errors, close } = await openPage(rig, { viewport: { width: 1280, height: 700 } });
  await settled(page);
  await page.click('#grid .card');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Серии пока недоступны.');
  await page.screenshot({ path: join(ARTIFACTS, 'watch.png'), fullPage: true });

  const stage = await box(page, '#stage');
  const main = await page.$eval('main', (m) => {
    const r = m.getBoundingClientRect();
    const s = getComputedStyle(m);
    return { left: r.left + parseFloat(s.paddingLeft), right: r.right - parseFloat(s.paddingRight) };
  });
  assert.ok(stage.height <= 700 * 0.69 + 0.5, 'at most 69% of the window height');
  assert.ok(Math.abs(stage.width / stage.height - 16 / 9) < 0.01, '16 : 9');
  assert.ok(Math.abs(stage.x - main.left - (main.right - stage.x - stage.width)) < 1, 'centred');
  const bar = await box(page, '#bar');
  assert.ok(Math.abs(bar.y + bar.height - (stage.y + stage.height)) < 0.5 && Math.abs(bar.width - stage.width) < 0.5);
  const seek = await box(page, '#seek');
  assert.ok(seek.width > stage.width / 2, 'the seek bar takes the free width');
  const video = await box(page, '#stage video');
  assert.deepEqual([video.x, video.y, video.width, video.height], [stage.x, stage.y, stage.width, stage.height]);
  assert.equal(await style(page, '#stage video', 'objectFit'), 'contain');
  await page.click('#fit');
  assert.equal(await style(page, '#stage video', 'objectFit'), 'fill');
  assert.equal(await page.getAttribute('#fit', 'class'), 'active');
  await page.click('#fit');
  assert.equal(await style(page, '#stage video', 'objectFit'), 'contain');
  assert.deepEqual(errors, []);
  await close();
});

test('the filter dialog in a low window: the body scrolls, opens at its top again, and shows whole focus outlines', async (t) => {
  const { page, errors, close } = await openPage(rig, { viewport: { width: 1024, height: 600 } });
  await settled(page);
  await page.click('#filters');
  const scrollTop = () => page.$eval('.filter-body', (b) => b.scrollTop);
  const body = await page.$eval('.filter-body', (b) => ({ scroll: b.scrollHeight, client: b.clientHeight }));
  assert.ok(body.scroll > body.client, `the genres (${body.scroll} px) fit the body (${body.client} px)`);
  assert.equal(await style(page, '.filter-body', 'overflowY'), 'auto');
  const dialog = await box(page, '#dialog');
  const footer = await box(page, '#dialog footer');
  assert.ok(footer.y + footer.height <= dialog.y + dialog.height + 0.5, 'the footer stays inside the dialog');

  await t.test('an outline of 2 px fits inside the body around the first genre and the year field', async () => {
    // Room between the element and the body's clipping edges: left, top and right.
    const room = (selector) => page.$eval(selector, (el) => {
      const body = document.querySelector('.filter-body');
      const b = body.getBoundingClientRect();
      const e = el.getBoundingClientRect();
      const left = b.left + body.clientLeft;
      const top = b.top + body.clientTop;
      return Math.min(e.left - left, e.top - top, left + body.clientWidth - e.right);
    });
    assert.ok(await room('#tags button') >= 2, `first genre: ${await room('#tags button')} px`);
    await page.click('#otherTab');
    assert.ok(await room('#year') >= 2, `year field: ${await room('#year')} px`);
    await page.click('#genresTab');
  });

  for (const [how, closeIt] of [['×', () => page.click('#cancel')], ['Escape', () => page.keyboard.press('Escape')],
    ['Применить', () => page.click('#apply')]]) {
    await t.test(`scrolled, closed with ${how} and opened again: the genres from the top`, async () => {
      const bodyBox = await box(page, '.filter-body');
      await page.mouse.move(bodyBox.x + bodyBox.width / 2, bodyBox.y + bodyBox.height / 2);
      await page.mouse.wheel(0, 400);
      await page.waitForFunction(() => document.querySelector('.filter-body').scrollTop > 0);
      await closeIt();
      assert.equal(await page.$eval('#dialog', (d) => d.open), false);
      await page.click('#filters');
      assert.equal(await scrollTop(), 0);
    });
  }
  assert.deepEqual(errors, []);
  await close();
});

test('the filter dialog: its size, and the footer buttons sharing the width 1 : 1.5', async () => {
  for (const [width, dialogWidth] of [[1280, 590], [600, 564]]) {
    const { page, errors, close } = await openPage(rig, { viewport: { width, height: 800 } });
    await settled(page);
    await page.click('#filters');
    await page.screenshot({ path: join(ARTIFACTS, `filters-${width}.png`) });
    const dialog = await box(page, '#dialog');
    assert.ok(Math.abs(dialog.width - dialogWidth) < 0.5, `${width}: width ${dialog.width}`);
    assert.ok(Math.abs(dialog.height - 636) < 0.5, `${width}: height ${dialog.height}`);
    const reset = await box(page, '#reset');
    const apply = await box(page, '#apply');
    assert.ok(Math.abs(reset.y - apply.y) < 0.5, 'one footer row');
    assert.ok(reset.height >= 45);
    assert.ok(apply.width > reset.width * 1.3 && apply.width < reset.width * 1.7, `${apply.width} to ${reset.width}`);
    const body = await page.$eval('.filter-body', (b) => ({ scroll: b.scrollHeight, client: b.clientHeight }));
    const shell = await box(page, '.filter-shell');
    assert.ok(shell.y + shell.height <= dialog.y + dialog.height + 0.5, 'the dialog holds its whole column');
    if (body.scroll > body.client) assert.equal(await style(page, '.filter-body', 'overflowY'), 'auto');
    await page.click('#otherTab');
    await page.screenshot({ path: join(ARTIFACTS, `filters-other-${width}.png`) });
    const year = await box(page, '#year');
    const page2 = await box(page, '#otherPage');
    assert.ok(Math.abs(year.width - page2.width) < 0.5, 'the year field spans the width');
    assert.deepEqual(errors, []);
    await close();
  }
});
