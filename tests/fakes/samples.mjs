// Small sample documents in the shapes the three sources send, and the rules that make a set of
// fakes answer every source route with them. Stream links point at the media fake, whose folder
// make-media.sh fills: hls/<480|720|1080>/index.m3u8 and video.mp4.
//
// What the samples hold, so tests can rely on it:
// - catalogue page 1: 9001 "Небесный сад" (also at AnimeVost as 3001: the cross-source match),
//   9002 "<b>Жирный</b>" (a name that is markup; year as text; no type), 9003 a film;
//   page 2 (asked with "limit=24&page=2"): 9004, a release without episodes.
// - release 9001: ordinals 2, 1, 3 in that order; episode 3 has no 1080 stream.
// - AnimeVost: 3001 (MP4 rows), 4058 the studio title (HLS rows), 3002 (rows in descending
//   order, a title without " / "). Their stream links are written with "http://".
// - studio: episodes 1 and 2 of the studio title (ids 501, 502), each with a "Studio Band" row.

export const STUDIO_ANIME_ID = 26289;

// A poster drawn in place: a coloured card with the title's first letter, so that the offline
// demo shows posters without reaching the real image hosts.
function drawnPoster(id, name) {
  const hue = (id * 47) % 360;
  const letter = [...name.replace(/<[^>]*>/g, '')][0] ?? '?';
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="270" height="390">` +
    `<rect width="270" height="390" fill="hsl(${hue} 45% 32%)"/>` +
    `<text x="135" y="235" font-family="sans-serif" font-size="150" text-anchor="middle" ` +
    `fill="hsl(${hue} 60% 80%)">${letter}</text></svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

function catalog(drawn) {
  const title = (id, main, english, year, type, genres) => ({
    id, name: { main, english }, year,
    ...(type && { type: { description: type } }),
    genres: genres.map((name, i) => ({ id: i + 1, name })),
    poster: { preview: drawn ? drawnPoster(id, main) : `/storage/posters/${id - 9000}.webp` },
  });
  const page = (n, data) => ({ data, meta: { pagination: { current_page: n, total_pages: 2 } } });
  const last = title(9004, 'Последний поезд', 'The Last Train', 2018, 'ТВ', ['Мистика']);
  delete last.poster;
  return [
    page(1, [
      title(9001, 'Небесный сад', 'Sky Garden', 2021, 'ТВ', ['Приключения', 'Фэнтези']),
      title(9002, '<b>Жирный</b>', 'Bold & <Brave>', '2019', null, ['Комедия']),
      title(9003, 'Тихая гавань', 'Quiet Harbour', 2023, 'Фильм', ['Драма']),
    ]),
    page(2, [last]),
  ];
}

function releases(media) {
  const hls = (release, ordinal, height) =>
    `${media}/hls/${height}/index.m3u8?release=${release}&episode=${ordinal}`;
  const episode = (release, ordinal, name, opening, heights = [480, 720, 1080]) => ({
    ordinal, name, opening,
    ...Object.fromEntries([480, 720, 1080].map((h) =>
      [`hls_${h}`, heights.includes(h) ? hls(release, ordinal, h) : null])),
  });
  return {
    9001: { id: 9001, episodes: [
      episode(9001, 2, 'Корни', null),
      episode(9001, 1, 'Пролог', { start: 1, stop: 3 }),
      episode(9001, 3, null, { start: null, stop: 2 }, [480, 720]),
    ] },
    9002: { id: 9002, episodes: [{ ...episode(9002, 1, 'Всё', null), name: undefined }] },
    9003: { id: 9003, episodes: [episode(9003, 1, 'Фильм', null)] },
    9004: { id: 9004, episodes: [] },
  };
}

function vost(media, drawn) {
  const plain = media.replace(/^https:/, 'http:');
  const mp4 = (id, n, q) => `${plain}/video.mp4?vost=${id}&episode=${n}&q=${q}`;
  const hls = (id, n, q) => `${plain}/hls/${q}/index.m3u8?vost=${id}&episode=${n}`;
  const row = (link, id, n, qualities = ['std', 'hd', 'fullhd']) => ({
    name: `${n} серия`,
    ...Object.fromEntries(qualities.map((key) =>
      [key, link(id, n, { std: 480, hd: 720, fullhd: 1080 }[key])])),
  });
  const title = (id, title, year, type) => ({
    id, title, year, ...(type && { type }),
    urlImagePreview: drawn ? drawnPoster(id, title) : `${plain}/posters/${id}.jpg`,
  });
  return {
    search: { state: { status: 'ok' }, data: [
      title(3001, 'Небесный сад / Sky Garden [1-3 из 3]', 2021, 'ТВ'),
      title(4058, 'Студийная история / Studio Story [1-3 из 3]', 2020, 'ТВ'),
      title(3002, 'Мелодия ветра [1-2 из 2]', '2019', null),
    ] },
    playlists: {
      3001: [row(mp4, 3001, 1), row(mp4, 3001, 2), row(mp4, 3001, 3, ['std', 'hd'])],
      4058: [row(hls, 4058, 1), row(hls, 4058, 2), row(hls, 4058, 3)],
      3002: [row(mp4, 3002, 2), row(mp4, 3002, 1)],
    },
  };
}

function studio() {
  const players = (id) => [
    { team: { name: 'Другая студия' }, src: `/seria/${id}/zz9/720p` },
    { team: { name: 'Studio Band' }, src: `/seria/${id}/abc/720p` },
  ];
  return {
    episodes: { data: [{ number: 1, id: 501 }, { number: '2', id: 502 }] },
    episode: {
      501: { data: { id: 501, players: players(501) } },
      502: { data: { id: 502, players: players(502) } },
    },
  };
}

// Every sample document, with stream links on the media origin given. With drawnPosters the
// posters are data: images instead of addresses on the sources' image hosts.
export function samples(media, { drawnPosters = false } = {}) {
  return {
    catalog: catalog(drawnPosters), releases: releases(media), vost: vost(media, drawnPosters),
    studio: studio(),
  };
}

const JSON_TYPE = [['Content-Type', 'application/json']];

// fakes: { mirror1, mirror2, vost, studio, media }, each a fake of fake.mjs; options as for
// samples(). The samples become default rules, so a test's own rules still win and reset()
// keeps them.
export function installSamples(fakes, options) {
  const s = samples(fakes.media.origin, options);
  const answer = (fake, match, json) => fake.defaultRule({ ...match, headers: JSON_TYPE, json });
  for (const mirror of [fakes.mirror1, fakes.mirror2]) {
    const releases = '/api/v1/anime/catalog/releases?';
    answer(mirror, { method: 'GET', path: `${releases}limit=24&page=2` }, s.catalog[1]);
    answer(mirror, { method: 'GET', prefix: releases }, s.catalog[0]);
    for (const [id, release] of Object.entries(s.releases)) {
      answer(mirror, { method: 'GET', path: `/api/v1/anime/releases/${id}` }, release);
    }
  }
  answer(fakes.vost, { method: 'POST', path: '/v1/search' }, s.vost.search);
  for (const [id, rows] of Object.entries(s.vost.playlists)) {
    answer(fakes.vost, { method: 'POST', path: '/v1/playlist', requestBody: `id=${id}` }, rows);
  }
  answer(fakes.studio, { method: 'GET', path: `/api/episodes?anime_id=${STUDIO_ANIME_ID}` },
    s.studio.episodes);
  for (const [id, episode] of Object.entries(s.studio.episode)) {
    answer(fakes.studio, { method: 'GET', path: `/api/episodes/${id}` }, episode);
  }
  return s;
}
