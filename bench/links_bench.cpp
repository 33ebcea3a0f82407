// Cost of naming stream links and of looking them up: mediaURL per link (parse, SHA-256, store)
// and the relay's lookup, alone and while another thread keeps storing new links.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "gateway/links.hpp"
#include "gateway/url.hpp"
#include "platform/sha256.hpp"

namespace {

std::string segmentLink(std::size_t n, std::string_view host = "cdn.example") {
    return "https://" + std::string(host) + "/videos/anime/7788/ep01/1080/seg-" +
           std::to_string(n) + ".ts?token=ab12cd34ef56";
}

std::vector<std::string> segmentLinks(std::size_t count, std::string_view host = "cdn.example") {
    std::vector<std::string> links;
    links.reserve(count);
    for (std::size_t i = 0; i < count; ++i) links.push_back(segmentLink(i, host));
    return links;
}

const std::string typical = segmentLink(42);

void sha256Fetched(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(mirt::sha256(typical));
}
BENCHMARK(sha256Fetched);

// The same digest through OpenSSL's one-shot call, which makes a new context every time and,
// given EVP_sha256(), also looks the algorithm up every time.
void sha256OneShot(benchmark::State& state) {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    const EVP_MD* md = state.range(0) ? fetched : EVP_sha256();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    for (auto _ : state) {
        EVP_Digest(typical.data(), typical.size(), out, &size, md, nullptr);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_free(fetched);
}
BENCHMARK(sha256OneShot)->ArgName("fetched")->Arg(0)->Arg(1);

void parse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(mirt::Url::parse(typical));
}
BENCHMARK(parse);

void resolveRelative(benchmark::State& state) {
    auto base = *mirt::Url::parse("https://cdn.example/videos/anime/7788/ep01/1080/index.m3u8");
    auto reference = *mirt::Url::parse("seg-42.ts?token=ab12cd34ef56");
    for (auto _ : state) benchmark::DoNotOptimize(base.resolve(reference).written());
}
BENCHMARK(resolveRelative);

// Every call names a link the table has not seen: one new entry each.
void mediaURLNew(benchmark::State& state) {
    static const auto links = segmentLinks(1 << 17);
    auto table = std::make_unique<mirt::Links>();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mirt::mediaURL(links[i], *table));
        if (++i == links.size()) {
            state.PauseTiming();
            table = std::make_unique<mirt::Links>();
            i = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(mediaURLNew);

// A playlist relayed again names links the table already holds.
void mediaURLKnown(benchmark::State& state) {
    const auto links = segmentLinks(4096);
    mirt::Links table;
    for (const auto& link : links) mirt::mediaURL(link, table);
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(mirt::mediaURL(links[i++ & 4095], table));
}
BENCHMARK(mediaURLKnown);

// The relay's lookup by the id text of a media link, in a table of 100,000 links. With a
// positive argument another thread stores new links all the while.
void lookup(benchmark::State& state) {
    const auto known = segmentLinks(100'000);
    mirt::Links table;
    std::vector<std::string> ids;
    for (const auto& link : known) ids.push_back(mirt::mediaURL(link, table).substr(7, 32));

    std::atomic<bool> running{state.range(0) > 0};
    std::atomic<std::size_t> stored{0};
    std::thread storer([&] {
        std::size_t n = 0;
        while (running.load(std::memory_order_relaxed))
            mirt::mediaURL(segmentLink(n++, "other.example"), table);
        stored = n;
    });
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(table.lookup(ids[i++ % ids.size()]));
    running = false;
    storer.join();
    state.counters["stores/s"] =
        benchmark::Counter(static_cast<double>(stored.load()), benchmark::Counter::kIsRate);
}
BENCHMARK(lookup)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
