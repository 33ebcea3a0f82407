// Source documents in the shapes the page reads, small enough to read inside a test.

// One AniLiberty catalogue entry. Pass null for type or poster to leave them out.
export function entry(id, name, { english = `Title ${id}`, year = 2020, type = 'ТВ', genres = ['Драма'],
  poster = `/storage/posters/${id}.webp` } = {}) {
  return {
    id,
    name: { main: name, english },
    year,
    type: type === null ? null : { value: 'TV', description: type },
    genres: genres.map((genre, i) => ({ id: i + 1, name: genre })),
    poster: poster === null ? null : { preview: poster, src: poster },
  };
}

export const catalogPage = (entries, totalPages = 1) => ({
  data: entries,
  meta: { pagination: { total_pages: totalPages, current_page: 1, per_page: 24 } },
});

// One AnimeVost search result; its title as the source writes it ("Имя / Latin [1-12]").
export const vostResult = (id, title, { year = 2020, type = 'ТВ сериал', poster = `http://vost.example/${id}.jpg` } = {}) =>
  ({ id, title, year, type, urlImagePreview: poster });

export const vostSearch = (results) => ({ state: { status: 'ok' }, data: results });

// An AniLiberty release episode; links maps 1080/720/480 to stream links.
export const episode = (ordinal, { name = null, opening = null, links = {} } = {}) => ({
  ordinal,
  name,
  opening,
  hls_1080: links[1080] ?? null,
  hls_720: links[720] ?? null,
  hls_480: links[480] ?? null,
});

export const release = (id, episodes) => ({ id, episodes });

// An AnimeVost playlist row ("3 серия"); links maps 1080/720/480 to stream links.
export const vostRow = (name, links = {}) => ({
  name,
  preview: '',
  ...(links[1080] ? { fullhd: links[1080] } : {}),
  ...(links[720] ? { hd: links[720] } : {}),
  ...(links[480] ? { std: links[480] } : {}),
});

export const studioEpisodes = (pairs) => ({ data: pairs.map(([number, id]) => ({ number, id })) });

export const studioEpisode = (players) => ({
  data: { players: players.map(([team, src]) => ({ team: { name: team }, src })) },
});
