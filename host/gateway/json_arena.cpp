#include "gateway/json_arena.hpp"

#include <new>

namespace mirt::json {

// A block larger than a quarter of a chunk gets a chunk of its own, put behind the newest one, so
// the free space left in that one is still used.
void* Arena::grow(std::size_t bytes) {
    if (bytes > chunkSize_ / 4 && chunks_ != nullptr) {
        auto* own = static_cast<Chunk*>(::operator new(sizeof(Chunk) + bytes));
        own->previous = chunks_->previous;
        chunks_->previous = own;
        return own + 1;
    }
    const std::size_t size = bytes + sizeof(Chunk) > chunkSize_ ? bytes + sizeof(Chunk) : chunkSize_;
    auto* chunk = static_cast<Chunk*>(::operator new(size));
    chunk->previous = chunks_;
    chunks_ = chunk;
    if (chunkSize_ < largestChunk) chunkSize_ *= 2;
    // The first block starts right after the header, which keeps it aligned for a pointer.
    next_ = reinterpret_cast<char*>(chunk + 1) + bytes;
    end_ = reinterpret_cast<char*>(chunk) + size;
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
        ::operator delete(chunks);
        chunks = previous;
    }
}

}  // namespace mirt::json
