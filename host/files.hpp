// The page file server: the packed page files below "/", with directory redirects, a listing
// for folders without an index page, and byte ranges.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>

#include "http.hpp"
#include "packed.hpp"

namespace mirt {

class PageFiles {
public:
    explicit PageFiles(std::span<const PackedFile> files);
    void serve(Reply& reply, const Request& request) const;

private:
    struct File {
        std::string_view data;
        std::string type;
    };
    void sendFile(Reply& reply, const Request& request, const File& file) const;
    void sendListing(Reply& reply, const std::string& folder) const;

    std::map<std::string, File, std::less<>> files_;  // "index.html", "shaders/quad.glsl"
    std::set<std::string, std::less<>> folders_;      // "", "shaders"
};

}  // namespace mirt
