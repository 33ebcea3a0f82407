// Opens the page at the host's own origin in a fresh browser context and records what a test
// wants to look at afterwards: uncaught errors, every request the page made, and what was sent to
// the stand-ins for posters and the outside web player.
import { posterOrigin, frameOrigin } from './rig.mjs';

// The outside web player's stand-in: it records the messages it receives and can send reports.
const PLAYER = `<!doctype html><title>player</title><body>
<script>
  window.received = [];
  addEventListener('message', (event) => received.push({ origin: event.origin, data: event.data }));
  window.report = (key, value) => parent.postMessage({ key, value }, '*');
</script>`;

// A poster stand-in: an SVG whose colour follows its address, so cards differ in screenshots.
function poster(url) {
  let hue = 0;
  for (const c of url) hue = (hue * 31 + c.charCodeAt(0)) % 360;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="200" height="285">
<rect width="200" height="285" fill="hsl(${hue} 45% 40%)"/>
<circle cx="100" cy="120" r="50" fill="hsl(${(hue + 180) % 360} 50% 70%)"/></svg>`;
}

// storage: key name → value, stored as JSON under "mirt." + name; raw: full key → text as is.
export async function openPage(rig, { storage = {}, raw = {}, viewport = { width: 1280, height: 800 },
  clock = false, route } = {}) {
  const context = await rig.browser.newContext({ viewport });
  const outside = [];
  await context.route((url) => url.protocol === 'https:', (r) => {
    const url = r.request().url();
    outside.push(url);
    if (url.startsWith(frameOrigin + '/')) return r.fulfill({ contentType: 'text/html', body: PLAYER });
    return r.fulfill({ contentType: 'image/svg+xml', body: poster(url) });
  });
  const page = await context.newPage();
  const errors = [];
  const requests = [];
  const finished = [];
  page.on('pageerror', (error) => errors.push(error));
  page.on('request', (request) => requests.push(request.url()));
  for (const event of ['requestfinished', 'requestfailed']) page.on(event, (request) => finished.push(request.url()));

  const items = { ...raw };
  for (const [name, value] of Object.entries(storage)) items[`mirt.${name}`] = JSON.stringify(value);
  if (Object.keys(items).length) {
    // Any document of the host's origin, even its "not found" reply, can fill the storage
    // before the page itself loads.
    await page.goto(`${rig.origin}/seed`);
    await page.evaluate((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, items);
  }
  if (route) await route(context);
  if (clock) {
    // A paused clock: page timers fire only when the test runs the clock on.
    const start = Date.now();
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 1000);
  }
  await page.goto(`${rig.origin}/`);
  // Resolves once a request of the page whose address contains the text has ended.
  const answered = (part) => until(() => finished.some((url) => url.includes(part)));
  return { page, context, errors, requests, finished, answered, outside, close: () => context.close() };
}

// Polls a condition of the test's own state until it holds.
export async function until(condition, { timeout = 20_000, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 20));
  }
}

// Opens the page with the title among the favourites and opens the title from there, as a person
// would; storage adds further stored values.
export async function openTitle(rig, title, { storage = {}, ...options } = {}) {
  const opened = await openPage(rig, { storage: { stars: { [title.id]: { ...title, updated: 1 } }, ...storage }, ...options });
  await settled(opened.page);
  await opened.page.click('#stars');
  await opened.page.click('#grid .card');
  return opened;
}

// Everything the page keeps under "mirt.", parsed.
export const stored = (page) => page.evaluate(() => {
  const items = {};
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i);
    if (key.startsWith('mirt.')) items[key.slice(5)] = JSON.parse(localStorage.getItem(key));
  }
  return items;
});

export const text = (page, selector) => page.locator(selector).textContent();

// Names and meta lines of the cards in the grid, in order.
export const cards = (page) => page.$$eval('#grid .card', (all) => all.map((c) => ({
  name: c.querySelector('strong').textContent,
  meta: c.querySelector('small').textContent,
  poster: c.querySelector('img').getAttribute('src'),
})));

// Waits until the library has settled after a load: the notice no longer says it is loading.
export async function settled(page) {
  await page.waitForFunction(() => document.getElementById('notice').textContent !== 'Загрузка…');
}

// Lets pending answers and their continuations run.
export const frames = (page, n = 2) => page.evaluate((count) => new Promise((done) => {
  const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : done());
  step(count);
}), n);
