#include "gateway/json_arena.hpp"

#include <atomic>
#include <new>

namespace mirt::json {

namespace {

// Chunks of the largest size are kept on a shelf for the next document instead of going back to
// the system: memory fresh from the system costs a page fault per 4 KiB when first touched,
// which for a document of 20 MiB took about as long as decoding it. The shelf is shared by all
// threads and holds at most 32 chunks, which is what the largest answer's value needs.
constexpr std::size_t shelfSize = 32;
std::atomic<Arena::Chunk*> shelf[shelfSize];

Arena::Chunk* fromShelf() noexcept {
    for (auto& slot : shelf)
        if (slot.load(std::memory_order_relaxed) != nullptr)
            if (Arena::Chunk* chunk = slot.exchange(nullptr, std::memory_order_acquire)) return chunk;
    return nullptr;
}

bool toShelf(Arena::Chunk* chunk) noexcept {
    for (auto& slot : shelf) {
        Arena::Chunk* empty = nullptr;
        if (slot.load(std::memory_order_relaxed) == nullptr &&
            slot.compare_exchange_strong(empty, chunk, std::memory_order_release, std::memory_order_relaxed))
            return true;
    }
    return false;
}

}  // namespace

Arena::Chunk* Arena::make(std::size_t size) {
    Chunk* chunk = size == largestChunk ? fromShelf() : nullptr;
    if (chunk == nullptr) chunk = static_cast<Chunk*>(::operator new(size));
    chunk->size = size;
    return chunk;
}

// A block larger than a quarter of a chunk gets a chunk of its own, put behind the newest one, so
// the free space left in that one is still used.
void* Arena::grow(std::size_t bytes) {
    if (bytes > chunkSize_ / 4 && chunks_ != nullptr) {
        Chunk* own = make(sizeof(Chunk) + bytes);
        own->previous = chunks_->previous;
        chunks_->previous = own;
        return own + 1;
    }
    Chunk* chunk = make(bytes + sizeof(Chunk) > chunkSize_ ? bytes + sizeof(Chunk) : chunkSize_);
    chunk->previous = chunks_;
    chunks_ = chunk;
    if (chunkSize_ < largestChunk) chunkSize_ *= 2;
    // The first block starts right after the header, which keeps it aligned for a pointer.
    next_ = reinterpret_cast<char*>(chunk + 1) + bytes;
    end_ = reinterpret_cast<char*>(chunk) + chunk->size;
    return chunk + 1;
}

Arena::Chunk* Arena::release() noexcept {
    Chunk* chunks = chunks_;
    chunks_ = nullptr;
    next_ = end_ = nullptr;
    chunkSize_ = firstChunk;
    return chunks;
}

void Arena::free(Chunk* chunks) noexcept {
    while (chunks != nullptr) {
        Chunk* previous = chunks->previous;
        if (chunks->size != largestChunk || !toShelf(chunks)) ::operator delete(chunks);
        chunks = previous;
    }
}

std::size_t Arena::shelved() noexcept {
    std::size_t bytes = 0;
    for (auto& slot : shelf)
        if (slot.load(std::memory_order_relaxed) != nullptr) bytes += largestChunk;
    return bytes;
}

}  // namespace mirt::json
