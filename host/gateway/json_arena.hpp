// Memory for the values of one decoded document: handed out in order from a few large chunks and
// given back all at once, when the document goes. A large document holds a great many strings,
// arrays and objects, and freeing them one by one took longer than decoding the document.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mirt::json {

class Arena {
public:
    // The chunks, newest first; each begins with its link to the one made before it.
    struct Chunk {
        Chunk* previous;
        std::size_t size;  // header included
    };

    Arena() = default;
    ~Arena() { free(chunks_); }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // `alignment` is a power of two no larger than that of a pointer.
    void* allocate(std::size_t bytes, std::size_t alignment) {
        const auto end = reinterpret_cast<std::uintptr_t>(end_);
        const auto at = (reinterpret_cast<std::uintptr_t>(next_) + alignment - 1) & ~(alignment - 1);
        if (at > end || bytes > end - at) return grow(bytes);
        next_ = reinterpret_cast<char*>(at + bytes);
        return reinterpret_cast<char*>(at);
    }

    // Gives up the chunks, which the caller then frees with `free`; the arena starts anew.
    Chunk* release() noexcept;
    static void free(Chunk* chunks) noexcept;

    // Bytes kept for later documents (see json_arena.cpp).
    static std::size_t shelved() noexcept;

private:
    void* grow(std::size_t bytes);

    Chunk* chunks_ = nullptr;
    char* next_ = nullptr;  // free space of the newest chunk
    char* end_ = nullptr;
    std::size_t chunkSize_ = firstChunk;

    // Chunks double from the first size up to the largest, so a small answer takes little and a
    // large one few chunks, and the space left unused at the end stays below the largest size.
    static constexpr std::size_t firstChunk = std::size_t{16} << 10;
    static constexpr std::size_t largestChunk = std::size_t{1} << 20;
    static Chunk* make(std::size_t size);
};

}  // namespace mirt::json
