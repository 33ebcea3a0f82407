'use strict';

// ─── Utilities and stored state ─────────────────────────────────────────────────────────────────

// Relative AniLiberty poster paths live on the first release mirror.
const posterOrigin = 'https://aniliberty.top';
// The studio voice-over plays in this outside web player; messages are exchanged with it only.
const frameOrigin = 'https://kodik.info';

const $ = (id) => document.getElementById(id);

const video = document.querySelector('#stage video');
const frame = document.querySelector('#stage iframe');
const thumb = $('thumbnail');
const up = new Upscaler(video, document.querySelector('#stage canvas'));

// Library views and filters.
let filters = blank();
let genres = [];
let draft = [];
let formatDraft = '';
let sortDraft = '';
let tab = 'catalog';
let page = 0;
let searchVersion = 0;
// Title page.
let releaseVersion = 0;
let current = null;
let episodes = [];
let episode = null;
let studioIds = new Map();
// Stored maps: title id → history entry, title id → favourite entry, "id/n" → seconds.
let history = {};
let stars = {};
let positions = {};
// Player.
let sourceVersion = 0;
let hls = null;
let source = '';
let pending = null;
let webTime = 0;
let suppressSave = false;
let skipped = false;
let lastWrite = 0;
let locked = false;
let localFiles = new Set();
let scrubbing = false;
// Seek preview.
let thumbHls = null;
let thumbURL = '';
let thumbTimer = 0;
let thumbAt = 0;

function button(text, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.addEventListener('click', onClick);
  return b;
}

function option(select, value, text) {
  const o = document.createElement('option');
  o.value = String(value);
  o.textContent = text;
  select.append(o);
}

function hasOption(select, value) {
  return [...select.options].some((o) => o.value === value);
}

// Whole minutes and two-digit seconds; minutes are not folded into hours.
function fmt(seconds) {
  const n = Number(seconds);
  const whole = Number.isFinite(n) ? Math.trunc(n) : 0;
  return Math.trunc(whole / 60) + ':' + String(whole % 60).padStart(2, '0');
}

// Values the browser refused to store, as JSON text: later reads in this session still see them.
const unsaved = new Map();

function read(key, otherwise) {
  let value;
  try {
    value = JSON.parse(unsaved.get(key) ?? localStorage.getItem('mirt.' + key));
  } catch {
    return otherwise;
  }
  return value === null ? otherwise : value;
}

// A full storage (or one the browser keeps closed to the site) throws on a write. The page goes
// on with the value kept for this session, and the key's next write tries again.
function write(key, value) {
  const text = JSON.stringify(value);
  try {
    localStorage.setItem('mirt.' + key, text);
    unsaved.delete(key);
  } catch {
    unsaved.set(key, text);
  }
}

const isMap = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const list = (value) => (Array.isArray(value) ? value : []);

// A year compares by its numeric value; a missing or empty one never equals anything.
function yearOf(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim()) return Number(value);
  return NaN;
}

// A year as a meta line shows it: in the source's own form, left out when it is zero, as a
// number or as text ("0").
const shownYear = (value) => (yearOf(value) === 0 ? '' : value);

// A stored map of another shape (a list, a number) counts as absent.
function readMap(key) {
  const value = read(key, {});
  return isMap(value) ? value : {};
}

function blank() {
  return { genres: [], format: '', year: '', sort: '' };
}

// The stored filter record, each field of another shape replaced by its empty value.
function readFilter() {
  const stored = read('filter', blank());
  if (!isMap(stored)) return blank();
  const text = (value) => (typeof value === 'string' ? value : '');
  return {
    genres: list(stored.genres).filter((id) => typeof id === 'number'),
    format: text(stored.format),
    year: text(stored.year),
    sort: text(stored.sort),
  };
}

function setTheme(name) {
  document.body.dataset.theme = name;
  $('theme').value = name;
  write('theme', name);
}

$('theme').addEventListener('change', () => setTheme($('theme').value));
$('auto').addEventListener('change', () => write('auto', $('auto').checked));
$('scale').addEventListener('change', () => {
  write('scale', $('scale').value);
  updateCNN();
});

// ─── Library: catalogue, history and favourites ─────────────────────────────────────────────────

const formats = new Map([
  ['', 'Любой формат'],
  ['TV', 'ТВ'],
  ['MOVIE', 'Фильм'],
  ['OVA', 'OVA'],
  ['ONA', 'ONA'],
  ['WEB', 'WEB'],
  ['SPECIAL', 'Спецвыпуск'],
  ['OAD', 'OAD'],
  ['DORAMA', 'Дорама'],
]);

const sorts = new Map([
  ['', 'По обновлению'],
  ['RATING_DESC', 'По рейтингу'],
  ['YEAR_DESC', 'Сначала новые'],
  ['YEAR_ASC', 'Сначала старые'],
]);

const headings = { catalog: 'Каталог', recent: 'Продолжить просмотр', stars: 'Избранное' };

// The page's one way to the host's source routes.
async function api(route, params = {}) {
  const response = await fetch('/api/' + route + '?' + new URLSearchParams(params));
  if (!response.ok) throw new Error('Источник недоступен. Попробуй ещё раз.');
  return response.json();
}

function setTab(name) {
  leave();
  tab = name;
  searchVersion++;
  $('watch').hidden = true;
  $('library').hidden = false;
  $('browse').hidden = name !== 'catalog';
  for (const id of Object.keys(headings)) $(id).classList.toggle('active', id === name);
  $('heading').textContent = headings[name];
  $('grid').replaceChildren();
  $('more').hidden = true;
  $('notice').textContent = '';
  if (name === 'catalog') {
    load(1);
    return;
  }
  const entries = Object.values(name === 'recent' ? history : stars)
    .filter(isMap)
    .sort((a, b) => (Number(b.updated) || 0) - (Number(a.updated) || 0));
  for (const entry of entries) card(entry);
  if (!entries.length) $('notice').textContent = 'Пока пусто';
}

async function load(n) {
  const token = ++searchVersion;
  const query = $('query').value.trim();
  $('notice').textContent = 'Загрузка…';
  $('more').hidden = true;
  if (n === 1) $('grid').replaceChildren();
  $('summary').textContent = describe();

  const catalog = api('catalog', {
    page: n,
    'f[search]': query,
    'f[genres]': filters.genres.join(','),
    'f[types]': filters.format,
    'f[years][from_year]': filters.year,
    'f[years][to_year]': filters.year,
    'f[sorting]': filters.sort,
  });
  const searchVost = n === 1 && [...query].length >= 3 && !filtered();
  const vost = searchVost ? api('search-vost', { q: query }) : Promise.resolve({ data: [] });
  const [found, vostFound] = await Promise.allSettled([catalog, vost]);
  if (token !== searchVersion || tab !== 'catalog') return;

  const titles = found.status === 'fulfilled' ? list(found.value?.data).filter(isMap) : [];
  const vostTitles = vostFound.status === 'fulfilled' ? list(vostFound.value?.data).filter(isMap) : [];
  for (const entry of titles) card(normalTitle(entry));
  for (const result of vostTitles) card(vostTitle(result));

  page = n;
  const pages = found.status === 'fulfilled' ? found.value?.meta?.pagination?.total_pages : undefined;
  $('more').hidden = !(typeof pages === 'number' && pages > n);

  if (found.status === 'rejected' && !vostTitles.length) {
    $('notice').textContent = 'Каталог недоступен. Нажми «Найти», чтобы повторить.';
  } else if (!$('grid').children.length) {
    $('notice').textContent = 'Ничего не найдено. Измени жанры или запрос.';
  } else {
    $('notice').textContent = '';
  }
}

function card(record) {
  const b = button('', () => openTitle(record));
  b.className = 'card';
  const img = document.createElement('img');
  img.alt = '';
  img.loading = 'lazy';
  if (record.poster) img.src = record.poster;
  // A poster that fails to load leaves the plain box, not the browser's broken-image frame.
  img.addEventListener('error', () => img.removeAttribute('src'));
  const name = document.createElement('strong');
  name.textContent = record.name ?? '';
  const meta = document.createElement('small');
  meta.textContent = tab === 'recent'
    ? 'Серия ' + record.last + ' · ' + fmt(record.at)
    : [shownYear(record.year), record.type, record.id < 0 ? 'AnimeVost' : 'AniLiberty'].filter(Boolean).join(' · ');
  b.append(img, name, meta);
  $('grid').append(b);
}

function posterURL(preview) {
  try {
    return new URL(preview, posterOrigin).href;
  } catch {
    return '';
  }
}

function normalTitle(entry) {
  const preview = entry.poster?.preview;
  return {
    id: entry.id,
    name: entry.name?.main,
    english: entry.name?.english,
    year: entry.year,
    type: entry.type?.description ?? '',
    tags: list(entry.genres).map((genre) => genre?.name),
    poster: preview ? posterURL(preview) : '',
  };
}

function vostTitle(result) {
  return {
    id: -result.id,
    name: String(result.title ?? '').split(' / ')[0].split(' [')[0],
    year: result.year,
    type: result.type ?? '',
    tags: [],
    poster: String(result.urlImagePreview ?? '').replace(/^http:/, 'https:'),
  };
}

function filtered() {
  return filters.genres.length > 0 || !!filters.format || !!filters.sort || !!filters.year;
}

function describe() {
  const names = filters.genres.map((id) => genres.find((genre) => genre.id === id)?.name);
  const sort = filters.sort ? 'Сортировка: ' + (sorts.get(filters.sort) ?? filters.sort) : '';
  return [...names, filters.year, filters.format, sort].filter(Boolean).join(' · ');
}

function filterDialog() {
  draft = [...filters.genres];
  formatDraft = filters.format;
  sortDraft = filters.sort;
  $('year').value = filters.year;

  const tags = $('tags');
  tags.replaceChildren();
  for (const genre of genres) {
    const b = button(genre.name, () => {
      const at = draft.indexOf(genre.id);
      if (at >= 0) draft.splice(at, 1);
      else draft.push(genre.id);
      b.setAttribute('aria-pressed', String(draft.includes(genre.id)));
      genreCount();
    });
    b.setAttribute('aria-pressed', String(draft.includes(genre.id)));
    tags.append(b);
  }
  selectionGroup($('formats'), formats, formatDraft, (code) => { formatDraft = code; });
  selectionGroup($('sorts'), sorts, sortDraft, (code) => { sortDraft = code; });

  genreCount();
  // Opened first: a closed dialog has no layout, so the page's scroll back to the top would be
  // lost and the body would open where the viewer left it.
  $('dialog').showModal();
  filterTab(true);
}

function selectionGroup(container, table, currentCode, set) {
  container.replaceChildren();
  for (const [code, label] of table) {
    const b = button(label, () => {
      set(code);
      for (const other of container.children) other.setAttribute('aria-pressed', String(other === b));
    });
    b.setAttribute('aria-pressed', String(code === currentCode));
    container.append(b);
  }
}

function genreCount() {
  $('genresTab').textContent = draft.length ? 'Жанры · ' + draft.length : 'Жанры';
}

function filterTab(genresWanted) {
  $('genrePage').hidden = !genresWanted;
  $('otherPage').hidden = genresWanted;
  $('genresTab').setAttribute('aria-pressed', String(genresWanted));
  $('otherTab').setAttribute('aria-pressed', String(!genresWanted));
  document.querySelector('.filter-body').scrollTop = 0;
}

function applyFilters() {
  const year = $('year');
  if (!year.checkValidity()) {
    filterTab(false);
    year.reportValidity();
    return;
  }
  // The field also takes other spellings of a whole number ("1e3", "2001.0", "02001"); the
  // record and the catalogue get its plain digits.
  const chosen = year.value === '' ? '' : String(year.valueAsNumber);
  filters = { genres: [...draft], format: formatDraft, year: chosen, sort: sortDraft };
  write('filter', filters);
  $('dialog').close();
  load(1);
}

function resetFilters() {
  filters = blank();
  write('filter', filters);
  $('dialog').close();
  load(1);
}

for (const id of Object.keys(headings)) $(id).addEventListener('click', () => setTab(id));
$('search').addEventListener('submit', (event) => {
  event.preventDefault();
  load(1);
});
$('more').addEventListener('click', () => load(page + 1));
$('back').addEventListener('click', () => setTab(tab));
$('filters').addEventListener('click', filterDialog);
$('genresTab').addEventListener('click', () => filterTab(true));
$('otherTab').addEventListener('click', () => filterTab(false));
$('cancel').addEventListener('click', () => $('dialog').close());
$('apply').addEventListener('click', applyFilters);
$('reset').addEventListener('click', resetFilters);

// ─── Title page and episode assembly ────────────────────────────────────────────────────────────

const releaseKeys = [[1080, 'hls_1080'], [720, 'hls_720'], [480, 'hls_480']];
const vostKeys = [[1080, 'fullhd'], [720, 'hd'], [480, 'std']];
const studioTitle = -4058;

// An AnimeVost playlist row names its episode by the first word of its label ("3 серия" → "3").
const firstWord = (name) => String(name ?? '').split(' ')[0];

function tracks(row, keys) {
  const qualities = new Map();
  for (const [height, key] of keys) {
    const url = row[key];
    if (typeof url === 'string' && url) qualities.set(height, url);
  }
  return qualities;
}

async function openTitle(t) {
  leave();
  const token = releaseVersion;
  current = t;

  $('library').hidden = true;
  $('watch').hidden = false;
  $('name').textContent = t.name ?? '';
  $('meta').textContent = [shownYear(t.year), t.type, ...list(t.tags)].filter(Boolean).join(' · ');
  paintStar();
  $('episodes').replaceChildren();
  $('voice').replaceChildren();
  $('quality').replaceChildren();
  $('status').textContent = 'Загрузка серий…';
  // The previous title's place in its video must not show while this one loads or if it fails.
  $('skip').hidden = true;
  $('clock').textContent = fmt(0);
  $('seek').value = 0;
  studioIds = new Map();
  window.scrollTo(0, 0);

  try {
    const loaded = t.id > 0 ? await releaseEpisodes(t.id) : await vostEpisodes(-t.id);
    if (token !== releaseVersion) return;
    if (!loaded.length) throw new Error('Серии пока недоступны.');
    episodes = loaded;
    loaded.forEach((entry, i) => {
      option($('episodes'), i, 'Серия ' + entry.n + (entry.name ? ' · ' + entry.name : ''));
    });
    const last = history[String(t.id)]?.last;
    selectEpisode(Math.max(0, loaded.findIndex((entry) => entry.n === last)));
  } catch (error) {
    if (token !== releaseVersion) return;
    episodes = [];
    episode = null;
    for (const id of ['episodes', 'voice', 'quality']) $(id).replaceChildren();
    $('status').textContent = error.message;
    return;
  }

  if (t.id === studioTitle) await addStudioEpisodes(token);
  if (t.id > 0) await matchVost(t, token);
}

async function releaseEpisodes(id) {
  const release = await api('release', { id });
  return list(release?.episodes)
    .map((e) => ({
      n: String(e.ordinal),
      name: e.name ?? '',
      opening: e.opening,
      voices: new Map([['AniLiberty', tracks(e, releaseKeys)]]),
    }))
    .sort(byNumber);
}

// Episodes by their numeric value. One without a number would compare as equal to every other
// and leave the whole list unsorted, so such entries go last, in the answer's order.
function byNumber(a, b) {
  const value = (e) => (Number.isNaN(Number(e.n)) ? Infinity : Number(e.n));
  const x = value(a), y = value(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

async function vostEpisodes(id) {
  const rows = await api('vost', { id });
  return rows.map((row) => ({
    n: firstWord(row.name),
    voices: new Map([['AnimeVost', tracks(row, vostKeys)]]),
  }));
}

// The studio title's episodes at the studio; a failure only leaves the studio voice-over out.
async function addStudioEpisodes(token) {
  try {
    const answer = await api('studio-episodes');
    if (token !== releaseVersion) return;
    for (const e of list(answer?.data)) studioIds.set(String(e.number), e.id);
    addStudio();
  } catch {
    // Nothing to show: the voice-over is simply not offered.
  }
}

// The same title at AnimeVost (same year, same name up to " / ") adds its voice to every episode
// its playlist has. A failure only leaves that voice out.
async function matchVost(t, token) {
  try {
    const found = await api('search-vost', { q: t.name });
    if (token !== releaseVersion) return;
    const year = yearOf(t.year);
    const name = String(t.name).toLowerCase();
    const match = list(found?.data).find((r) => yearOf(r.year) === year
      && String(r.title).split(' / ')[0].trim().toLowerCase() === name);
    if (!match) return;
    const rows = await api('vost', { id: match.id });
    if (token !== releaseVersion) return;
    for (const entry of episodes) {
      const row = rows.find((r) => firstWord(r.name) === entry.n);
      if (row) entry.voices.set('AnimeVost', tracks(row, vostKeys));
    }
    if (episode?.voices.has('AnimeVost') && !hasOption($('voice'), 'AnimeVost')) {
      option($('voice'), 'AnimeVost', 'AnimeVost');
    }
  } catch {
    // Nothing to show: the voice is simply not offered.
  }
}

function addStudio() {
  if (!episode) return;
  if (studioIds.get(episode.n) && !hasOption($('voice'), 'Studio Band')) {
    option($('voice'), 'Studio Band', 'Студийная Банда');
  }
}

function selectEpisode(i) {
  $('local').value = '';
  save(true);
  suppressSave = true;
  stopMedia();
  episode = episodes[i];
  $('episodes').selectedIndex = i;
  skipped = false;

  const voice = $('voice');
  voice.replaceChildren();
  for (const label of episode.voices.keys()) option(voice, label, label);
  addStudio();
  const preferred = read('voice' + current.id, '');
  if (hasOption(voice, preferred)) voice.value = preferred;

  $('next').disabled = i === episodes.length - 1;
  const stored = Number(positions[current.id + '/' + episode.n]);
  setVoice(Number.isFinite(stored) ? stored : 0);
}

function paintStar() {
  const starred = current !== null && Object.hasOwn(stars, String(current.id));
  $('star').textContent = starred ? '★ В избранном' : '☆ В избранное';
}

function toggleStar() {
  if (!current) return;
  const key = String(current.id);
  if (Object.hasOwn(stars, key)) delete stars[key];
  else stars[key] = { ...current, updated: Date.now() };
  write('stars', stars);
  paintStar();
}

function leave() {
  save(true);
  suppressSave = true;
  releaseVersion++;
  stopMedia();
  for (const url of localFiles) URL.revokeObjectURL(url);
  localFiles.clear();
  current = null;
  episode = null;
  episodes = [];
}

$('star').addEventListener('click', toggleStar);
$('episodes').addEventListener('change', () => selectEpisode(Number($('episodes').value)));
$('next').addEventListener('click', () => {
  if (!episode) return;
  const i = episodes.indexOf(episode) + 1;
  if (i < episodes.length) selectEpisode(i);
});

// ─── Player ─────────────────────────────────────────────────────────────────────────────────────

const canPlayHls = () => typeof Hls === 'function' && Hls.isSupported();
// The status texts that stand only until playback begins.
const waitingTexts = ['Загрузка видео…', 'Нажми ▶ для воспроизведения.'];

// The quality map of the voice chosen in #voice, or an empty one.
function chosenQualities() {
  return episode?.voices.get($('voice').value) ?? new Map();
}

// Where a switch of voice, quality or file resumes: a position not yet applied wins.
function resumeAt() {
  if (pending !== null) return pending;
  return source === 'web' ? webTime : video.currentTime;
}

function setVoice(at) {
  suppressSave = true;
  stopMedia();
  const token = sourceVersion;
  // Held until a source takes it, so that a voice that never starts (no quality, a failed or
  // slow studio answer) does not leave the next switch to resume from the emptied element's 0.
  pending = at;
  const voice = $('voice').value;
  const quality = $('quality');
  quality.replaceChildren();
  $('status').textContent = 'Загрузка видео…';
  $('skip').hidden = true;
  $('clock').textContent = fmt(at);
  $('seek').value = 0;
  if (voice === 'Studio Band') {
    playStudio(at, token);
    return;
  }

  const heights = [...chosenQualities().keys()].map(Number).sort((a, b) => b - a);
  for (const height of heights) option(quality, height, height === 0 ? 'Файл' : height + 'p');
  if (!heights.length) {
    $('status').textContent = 'Источник недоступен';
    return;
  }
  const wanted = Number(read('quality', 1080));
  quality.value = String(heights.includes(wanted) ? wanted : heights[0]);
  playStream(at);
}

function playStream(at) {
  stopMedia();
  const token = sourceVersion;
  const url = String(chosenQualities().get(Number($('quality').value)) ?? '');
  source = url;
  $('lock').hidden = false;
  pending = at;
  suppressSave = false;
  $('status').textContent = 'Загрузка видео…';

  if (url.endsWith('.m3u8') && canPlayHls()) {
    hls = new Hls();
    hls.on(Hls.Events.ERROR, (event, data) => {
      if (data.fatal && token === sourceVersion) {
        $('status').textContent = 'Не удалось загрузить поток. Выбери другое качество.';
      }
    });
    hls.loadSource(url);
    hls.attachMedia(video);
  } else {
    video.src = url;
  }
  // Only a refusal to start without a gesture asks for ▶; a source that fails to load has
  // already said so through the element's error event.
  video.play().catch((error) => {
    if (token === sourceVersion && error.name === 'NotAllowedError') {
      $('status').textContent = 'Нажми ▶ для воспроизведения.';
    }
  });
}

function stopMedia() {
  clearThumb();
  setLock(false);
  $('lock').hidden = true;

  sourceVersion++;
  scrubbing = false;
  up.stop();
  source = '';
  frame.hidden = true;
  frame.removeAttribute('src');
  webTime = 0;
  pending = null;

  if (hls) {
    hls.destroy();
    hls = null;
  }
  video.pause();
  video.removeAttribute('src');
  video.load();
  $('bar').hidden = false;
  video.hidden = false;
}

function save(force = false) {
  if (video.seeking && source !== 'web') return;
  if (suppressSave || !current || !episode || !source || pending !== null) return;
  const now = Date.now();
  if (!force && now - lastWrite < 2000) return;
  const at = source === 'web' ? webTime : video.currentTime;
  if (!Number.isFinite(at)) return;

  positions[current.id + '/' + episode.n] = at;
  history[String(current.id)] = { ...current, last: episode.n, at, updated: now };
  write('positions', positions);
  write('history', history);
  lastWrite = now;
}

function updateCNN() {
  const token = sourceVersion;
  up.start(Number($('scale').value)).catch((error) => {
    if (token !== sourceVersion) return;
    up.stop();
    $('status').textContent = error.message;
  });
}

// The opening of the chosen episode when it can be skipped: AniLiberty's own voice only, with a
// start, and ending after it starts but before the video ends.
function marker() {
  const opening = episode?.opening;
  if ($('voice').value !== 'AniLiberty' || !opening || opening.start == null) return null;
  const start = Number(opening.start);
  const stop = Number(opening.stop);
  return stop > start && stop < video.duration ? { start, stop } : null;
}

function timeUpdate() {
  if (!source || source === 'web' || !episode || !Number.isFinite(video.duration)) return;
  const at = video.currentTime;
  const duration = video.duration;
  // While the viewer holds the bar, bar and clock show the position being dragged to.
  if (!scrubbing) {
    $('seek').value = Math.round(at / duration * 1000);
    $('clock').textContent = fmt(at) + ' / ' + fmt(duration);
  }

  const opening = marker();
  const within = opening !== null && opening.start <= at && at < opening.stop;
  if (within && $('auto').checked && !skipped && !video.paused && !video.seeking) {
    skipped = true;
    video.currentTime = opening.stop;
  }
  const skip = $('skip');
  if (opening) {
    skip.textContent = 'Пропустить опенинг';
    skip.hidden = !within;
  } else {
    skip.textContent = '+90 с';
    skip.hidden = skipped || at >= 300 || at + 90 >= duration;
  }
  save();
}

function skipAhead() {
  // While a switch has not yet applied its position there is neither a position nor a duration
  // to jump by; the click must not use up the skip for the episode.
  if (pending !== null) return;
  const opening = marker();
  skipped = true;
  if (opening) video.currentTime = opening.stop;
  else if (Number.isFinite(video.duration)) video.currentTime = Math.min(video.duration, video.currentTime + 90);
}

function toggle() {
  if (!source || source === 'web') return;
  if (video.paused) video.play().catch(() => {});
  else video.pause();
}

function setLock(on) {
  locked = on;
  $('stage').classList.toggle('locked', on);
  $('lock').textContent = on ? '🔒' : '🔓';
  $('lock').setAttribute('aria-label', on ? 'Разблокировать управление' : 'Заблокировать управление');
}

function keyDown(event) {
  if (!current || locked || !source || source === 'web') return;
  if (event.target instanceof Element && event.target.matches('select, input, button')) return;
  if (event.code === 'Space') {
    event.preventDefault();
    toggle();
  } else if (event.key === 'ArrowRight' || event.key === 'ArrowLeft') {
    event.preventDefault();
    const duration = video.duration;
    if (!Number.isFinite(duration)) return;
    const step = event.key === 'ArrowRight' ? 10 : -10;
    video.currentTime = Math.max(0, Math.min(duration, video.currentTime + step));
  } else if (event.code === 'KeyF') {
    $('full').click();
  }
}

function pickFile() {
  const file = $('local').files[0];
  if (!episode || !file) return;
  const at = resumeAt();
  const url = URL.createObjectURL(file);
  localFiles.add(url);
  episode.voices.set('Мой файл', new Map([[0, url]]));
  if (!hasOption($('voice'), 'Мой файл')) option($('voice'), 'Мой файл', 'Мой файл');
  $('voice').value = 'Мой файл';
  setVoice(at);
}

video.addEventListener('loadedmetadata', () => {
  if (!source || source === 'web') return;
  if (pending !== null) {
    video.currentTime = Math.max(0, Math.min(pending, video.duration - 1));
    pending = null;
  }
  updateCNN();
});
video.addEventListener('playing', () => {
  // Playback ends the waiting, not the upscaler's message, which came with the metadata.
  if (waitingTexts.includes($('status').textContent)) $('status').textContent = '';
  $('play').textContent = 'Ⅱ';
});
// Paused by the viewer while it loaded, the video never reports `playing`; once it can play,
// it is no longer loading.
video.addEventListener('canplay', () => {
  if (video.paused && $('status').textContent === 'Загрузка видео…') $('status').textContent = '';
});
video.addEventListener('pause', () => {
  $('play').textContent = '▶';
  save();
});
video.addEventListener('error', () => {
  if (source && source !== 'web') $('status').textContent = 'Видео недоступно. Попробуй другое качество.';
});
video.addEventListener('timeupdate', timeUpdate);
video.addEventListener('click', toggle);
document.querySelector('#stage canvas').addEventListener('click', toggle);
document.querySelector('#stage canvas').addEventListener('webglcontextrestored', updateCNN);

$('play').addEventListener('click', toggle);
$('skip').addEventListener('click', skipAhead);
$('mute').addEventListener('click', () => {
  video.muted = !video.muted;
  $('mute').textContent = video.muted ? 'Без звука' : 'Звук';
});
$('full').addEventListener('click', () => {
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  else $('stage').requestFullscreen().catch(() => {});
});
$('fit').addEventListener('click', () => {
  $('fit').classList.toggle('active', $('stage').classList.toggle('stretch'));
});
$('lock').addEventListener('click', () => setLock(!locked));
document.addEventListener('keydown', keyDown);

const seek = $('seek');
seek.addEventListener('input', () => {
  scrubbing = true;
  const at = video.duration * seek.value / 1000;
  showThumb(at);
  $('clock').textContent = fmt(at);
});
seek.addEventListener('change', () => {
  if (Number.isFinite(video.duration)) video.currentTime = video.duration * seek.value / 1000;
  scrubbing = false;
  clearThumb();
});
seek.addEventListener('pointercancel', () => {
  scrubbing = false;
  clearThumb();
});
// A release at the value the drag began with brings no change event, so the release itself ends
// the drag; a change still follows within the same release and applies the released value.
seek.addEventListener('pointerup', () => {
  scrubbing = false;
  clearThumb();
});

$('voice').addEventListener('change', () => {
  if (!current) return;
  write('voice' + current.id, $('voice').value);
  setVoice(resumeAt());
});
$('quality').addEventListener('change', () => {
  write('quality', Number($('quality').value));
  playStream(pending !== null ? pending : video.currentTime);
});
$('local').addEventListener('change', pickFile);

// ─── Studio web player and seek preview ─────────────────────────────────────────────────────────

// The studio voice-over: its episode plays in the outside web player inside the stage's iframe.
async function playStudio(at, token) {
  try {
    const answer = await api('studio', { id: studioIds.get(episode.n) });
    if (token !== sourceVersion) return;
    const row = list(answer?.data?.players).find((p) => p?.team?.name === 'Studio Band');
    const link = new URL(row?.src ?? '', frameOrigin);
    if (link.origin !== frameOrigin || !link.pathname.startsWith('/seria/')) {
      throw new Error('Эта озвучка недоступна.');
    }
    frame.src = link.href;
    frame.hidden = false;
    video.hidden = true;
    $('bar').hidden = true;
    source = 'web';
    $('lock').hidden = false;
    pending = at;
    webTime = at;
    suppressSave = false;
    $('status').textContent = 'Студийная Банда · Kodik';
  } catch (error) {
    if (token === sourceVersion) $('status').textContent = error.message;
  }
}

// The web player's reports: the first start or position report receives the one seek command,
// later position reports are recorded.
function webMessage(event) {
  if (source !== 'web' || event.origin !== frameOrigin || event.source !== frame.contentWindow) return;
  const key = event.data?.key;
  const value = event.data?.value;
  if (pending !== null && (key === 'kodik_player_video_started' || key === 'kodik_player_time_update')) {
    const at = pending;
    pending = null;
    if (at > 0) {
      frame.contentWindow.postMessage({ key: 'kodik_player_api', value: { method: 'seek', seconds: at } }, frameOrigin);
      return;
    }
  }
  if (key === 'kodik_player_time_update' && Number.isFinite(value)) {
    webTime = value;
    save();
  }
}

function showThumb(at) {
  if (!Number.isFinite(at) || !source || source === 'web' || locked) return;
  const link = chosenQualities().get(480) ?? source;

  const stage = $('stage').getBoundingClientRect();
  const bar = seek.getBoundingClientRect();
  const centre = bar.left - stage.left + bar.width * seek.value / 1000;
  const box = $('thumb');
  box.style.left = Math.min(stage.width - 164, Math.max(4, centre - 80)) + 'px';
  box.hidden = false;
  $('thumbtime').textContent = fmt(at);

  thumbAt = at;
  thumb.style.visibility = 'hidden';
  if (thumbURL !== link) {
    thumbURL = link;
    thumb.onloadedmetadata = () => {
      if (thumbURL === link) thumb.currentTime = thumbAt;
    };
    // A frame shows only when the seek landed near the wanted position, never a stale one.
    thumb.onseeked = () => {
      if (thumbURL === link && Math.abs(thumb.currentTime - thumbAt) < 1.5) thumb.style.visibility = '';
    };
    if (link.endsWith('.m3u8') && canPlayHls()) {
      thumbHls = new Hls({ maxBufferLength: 3 });
      thumbHls.loadSource(link);
      thumbHls.attachMedia(thumb);
    } else {
      thumb.src = link;
    }
  }
  // At most one seek per 120 ms while the handle moves, always to the latest position.
  if (!thumbTimer) {
    thumbTimer = setTimeout(() => {
      thumbTimer = 0;
      if (thumb.readyState >= 1) thumb.currentTime = thumbAt;
    }, 120);
  }
}

function clearThumb() {
  clearTimeout(thumbTimer);
  thumbTimer = 0;
  $('thumb').hidden = true;
  if (thumbHls) {
    thumbHls.destroy();
    thumbHls = null;
  }
  if (thumbURL) {
    thumb.pause();
    thumb.removeAttribute('src');
    thumb.load();
    thumbURL = '';
  }
}

window.addEventListener('message', webMessage);

// ─── Start-up ───────────────────────────────────────────────────────────────────────────────────

filters = readFilter();
history = readMap('history');
stars = readMap('stars');
positions = readMap('positions');

const theme = read('theme', 'dark');
setTheme(typeof theme === 'string' ? theme : 'dark');
$('auto').checked = read('auto', true) !== false;
const scale = read('scale', '0');
$('scale').value = hasOption($('scale'), scale) ? scale : '0';

window.addEventListener('pagehide', () => save(true));
// Keeps the host from ending for want of activity while the page is open.
setInterval(() => fetch('/alive').catch(() => {}), 20000);

fetch('genres.json')
  .then((response) => (response.ok ? response.json() : []))
  .then((loaded) => {
    if (!Array.isArray(loaded)) return;
    genres = loaded;
    $('summary').textContent = describe();
  })
  .catch(() => {});

setTab('catalog');
