// The page files, packed into the program when it is built.
#pragma once

#include <span>
#include <string_view>

namespace mirt {

struct PackedFile {
    std::string_view path;  // below the root, with "/" between folders: "shaders/quad.glsl"
    std::string_view data;
};

// Every packed file, sorted by path.
std::span<const PackedFile> packedFiles();

}  // namespace mirt
