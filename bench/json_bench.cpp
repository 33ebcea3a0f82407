// Speed and memory of the JSON decoder and renderer on a catalogue-shaped document of about
// 20 MiB: titles with Cyrillic names and descriptions, escaped slashes in links, episode lists
// with three stream links each, numbers, and null openings.
//
// Memory is counted by replacing the global allocation functions: every live block is counted
// with its allocator overhead (the usable size plus the chunk header), so the figures are what
// the heap really holds. Ratios are to the document's size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "gateway/json.hpp"
#include "gateway/register.hpp"

namespace {

// Counting is switched on only around what the memory figures measure, so that it does not
// slow down the timed runs.
bool counting = false;
std::size_t liveBytes = 0;
std::size_t peakBytes = 0;

std::size_t chunkSize(void* p) { return malloc_usable_size(p) + sizeof(std::size_t); }

}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    if (counting) {
        liveBytes += chunkSize(p);
        if (liveBytes > peakBytes) peakBytes = liveBytes;
    }
    return p;
}
void operator delete(void* p) noexcept {
    if (p && counting) {
        const std::size_t size = chunkSize(p);
        liveBytes = liveBytes > size ? liveBytes - size : 0;
    }
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using mirt::json::Value;

const char* const titles[] = {"Магическая битва", "Клинок, рассекающий демонов", "Атака титанов",
                              "Поднятие уровня в одиночку", "Провожающая в последний путь Фрирен",
                              "Человек-бензопила", "Семья шпиона", "Ванпанчмен"};
const char* const genres[] = {"Экшен", "Драма", "Комедия", "Приключения", "Фэнтези", "Сёнэн"};
const char* const sentence =
    "Юный герой отправляется в долгое путешествие, чтобы найти старых друзей и спасти мир от "
    "древнего зла, пробудившегося после тысячи лет сна. ";

std::string hex(std::mt19937_64& random, int digits) {
    static const char alphabet[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < digits; ++i) s += alphabet[random() % 16];
    return s;
}

std::string uuid(std::mt19937_64& random) {
    return hex(random, 8) + "-" + hex(random, 4) + "-" + hex(random, 4) + "-" + hex(random, 4) + "-" +
           hex(random, 12);
}

void appendEpisode(std::string& doc, std::mt19937_64& random, int release, int n) {
    const std::string id = uuid(random);
    const std::string base = "https:\\/\\/cdn.libria.example\\/videos\\/media\\/ts\\/" +
                             std::to_string(release) + "\\/" + std::to_string(n) + "\\/";
    const std::string hash = hex(random, 32);
    const bool opening = random() % 3 == 0;
    doc += "{\"id\":\"" + id + "\",\"name\":\"Эпизод " + std::to_string(n) + "\",\"ordinal\":" +
           std::to_string(n) + ",\"opening\":{\"start\":" + (opening ? "90" : "null") +
           ",\"stop\":" + (opening ? "180" : "null") +
           "},\"ending\":{\"start\":null,\"stop\":null},\"preview\":{\"src\":\"https:\\/\\/"
           "cdn.libria.example\\/storage\\/releases\\/episodes\\/" + id +
           "\\/preview.jpg\",\"thumbnail\":\"https:\\/\\/cdn.libria.example\\/storage\\/releases\\/"
           "episodes\\/" + id + "\\/thumbnail.jpg\"},\"hls_480\":\"" + base + "480\\/" + hash +
           ".m3u8\",\"hls_720\":\"" + base + "720\\/" + hash + ".m3u8\",\"hls_1080\":\"" + base +
           "1080\\/" + hash + ".m3u8\",\"duration\":" + std::to_string(1380 + random() % 120) +
           ",\"rutube_id\":null,\"youtube_id\":null,\"updated_at\":\"2025-10-0" +
           std::to_string(1 + random() % 9) + "T12:00:00+00:00\",\"sort_order\":" + std::to_string(n) +
           ",\"release_id\":" + std::to_string(release) + ",\"name_english\":null}";
}

void appendTitle(std::string& doc, std::mt19937_64& random, int release) {
    const std::string alias = "title-" + std::to_string(release);
    const std::string poster = "https:\\/\\/cdn.libria.example\\/storage\\/releases\\/posters\\/" +
                               std::to_string(release) + "\\/" + hex(random, 16);
    doc += "{\"id\":" + std::to_string(release) +
           ",\"type\":{\"value\":\"TV\",\"description\":\"ТВ\"},\"year\":" +
           std::to_string(2000 + random() % 26) + ",\"name\":{\"main\":\"" + titles[random() % 8] +
           "\",\"english\":\"Title " + std::to_string(release) + "\",\"alternative\":null},\"alias\":\"" +
           alias + "\",\"season\":{\"value\":\"autumn\",\"description\":\"осень\"},\"poster\":{\"src\":\"" +
           poster + ".jpg\",\"thumbnail\":\"" + poster + "-thumb.jpg\",\"optimized\":{\"src\":\"" + poster +
           ".webp\",\"thumbnail\":\"" + poster + "-thumb.webp\"}},\"fresh_at\":\"2025-10-01T12:00:00+00:00\"," +
           "\"is_ongoing\":" + (random() % 2 ? "true" : "false") +
           ",\"age_rating\":{\"value\":\"R16_PLUS\",\"label\":\"16+\",\"is_adult\":false},\"description\":\"";
    for (int i = 0; i < 3; ++i) doc += sentence;
    doc += "\",\"episodes_total\":" + std::to_string(12) + ",\"average_duration_of_episode\":24," +
           "\"added_in_users_favorites\":" + std::to_string(random() % 50000) + ",\"genres\":[";
    for (int g = 0; g < 3; ++g) {
        if (g) doc += ',';
        const auto k = random() % 6;
        doc += "{\"id\":" + std::to_string(k + 1) + ",\"name\":\"" + genres[k] + "\"}";
    }
    doc += "],\"episodes\":[";
    const int episodes = 12 + static_cast<int>(random() % 13);
    for (int n = 1; n <= episodes; ++n) {
        if (n > 1) doc += ',';
        appendEpisode(doc, random, release, n);
    }
    doc += "]}";
}

const std::string& catalogue() {
    static const std::string doc = [] {
        std::mt19937_64 random(47963);
        std::string d = "{\"data\":[";
        int release = 9000;
        while (d.size() < 20 * 1024 * 1024 - 20000) {
            if (release > 9000) d += ',';
            appendTitle(d, random, release++);
        }
        d += "],\"meta\":{\"pagination\":{\"total\":" + std::to_string(release - 9000) +
             ",\"current_page\":1,\"links\":{\"previous\":null,\"next\":null}}}}";
        return d;
    }();
    return doc;
}

void setThroughput(benchmark::State& state) {
    state.counters["MB/s"] = benchmark::Counter(
        static_cast<double>(catalogue().size()) / 1e6 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

Value decoded() {
    Value v;
    if (!mirt::json::decode(catalogue(), v).empty()) std::abort();
    return v;
}

// The link walk's work on the value without its hashing and table: each text under one of the
// six link keys that begins with "http" is replaced by a media link of the real length.
void replaceLinks(Value& v) {
    mirt::json::forEachMember(v, [](mirt::json::Member& m) {
        const std::string_view key = m.key;
        const bool linkKey = key == "hd" || key == "std" || key == "fullhd" || key == "hls_480" ||
                             key == "hls_720" || key == "hls_1080";
        if (!linkKey) return true;
        if (m.value.isString() && m.value.asString().starts_with("http"))
            m.value.asString() = "/media/0123456789abcdef0123456789abcdef.m3u8";
        return false;
    });
}

void decode(benchmark::State& state) {
    for (auto _ : state) {
        Value v;
        benchmark::DoNotOptimize(mirt::json::decode(catalogue(), v));
        state.PauseTiming();
        v = Value();
        state.ResumeTiming();
    }
    setThroughput(state);
}

void destroy(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Value v = decoded();
        state.ResumeTiming();
        v = Value();
    }
    setThroughput(state);
}

void render(benchmark::State& state) {
    const Value v = decoded();
    for (auto _ : state) {
        std::string out;
        mirt::json::render(v, out);
        benchmark::DoNotOptimize(out.data());
    }
    setThroughput(state);
}

// Decoding, rendering, and letting go of the value and the text: what an answer costs apart
// from the link walk.
void decodeRender(benchmark::State& state) {
    for (auto _ : state) {
        Value v;
        mirt::json::decode(catalogue(), v);
        std::string out;
        mirt::json::render(v, out);
        benchmark::DoNotOptimize(out.data());
    }
    setThroughput(state);
}

void decodeReplaceRender(benchmark::State& state) {
    for (auto _ : state) {
        Value v;
        mirt::json::decode(catalogue(), v);
        replaceLinks(v);
        std::string out;
        mirt::json::render(v, out);
        benchmark::DoNotOptimize(out.data());
    }
    setThroughput(state);
}

// The gateway's whole work on an answer: decoding, the link walk with its hashing and table, and
// rendering. The table lives as long as the host, so it is made once.
void decodeRegisterRender(benchmark::State& state) {
    mirt::Links links;
    for (auto _ : state) {
        Value v;
        mirt::json::decode(catalogue(), v);
        mirt::registerLinks(v, links);
        std::string out;
        mirt::json::render(v, out);
        benchmark::DoNotOptimize(out.data());
    }
    setThroughput(state);
}

void boundary(benchmark::State& state) {
    const std::string_view doc = catalogue();
    for (auto _ : state) {
        mirt::json::Boundary b;
        for (std::size_t at = 0; at < doc.size() && !b.feed(doc.substr(at, 16384)); at += 16384) {
        }
        benchmark::DoNotOptimize(b.end());
    }
    setThroughput(state);
}

// Heap held, as multiples of the document: by the decoded value alone; at the peak of decoding
// (the value and the decoder's stacks); at the peak of the whole answer, up to the rendered
// text, with the body held all along.
void memory(benchmark::State& state) {
    const double size = static_cast<double>(catalogue().size());
    double value = 0, decodePeak = 0, answerPeak = 0;
    for (auto _ : state) {
        const std::string body = catalogue();
        Value v;
        std::string out;
        counting = true;
        liveBytes = peakBytes = 0;
        mirt::json::decode(body, v);
        value = static_cast<double>(liveBytes) / size;
        decodePeak = static_cast<double>(peakBytes) / size;
        replaceLinks(v);
        mirt::json::render(v, out);
        answerPeak = static_cast<double>(peakBytes + chunkSize(const_cast<char*>(body.data()))) / size;
        counting = false;
    }
    state.counters["value/doc"] = value;
    state.counters["decodePeak/doc"] = decodePeak;
    state.counters["answerPeak/doc"] = answerPeak;
    state.counters["docMiB"] = size / 1048576;
}

}  // namespace

BENCHMARK(decode)->Unit(benchmark::kMillisecond);
BENCHMARK(destroy)->Unit(benchmark::kMillisecond);
BENCHMARK(render)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeRender)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeReplaceRender)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeRegisterRender)->Unit(benchmark::kMillisecond);
BENCHMARK(boundary)->Unit(benchmark::kMillisecond);
BENCHMARK(memory)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
