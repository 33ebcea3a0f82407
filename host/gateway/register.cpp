#include "gateway/register.hpp"

#include <vector>

namespace mirt {

// Asked of every key of an answer, so the length settles most of them.
bool isLinkKey(std::string_view key) {
    switch (key.size()) {
    case 2: return key == "hd";
    case 3: return key == "std";
    case 6: return key == "fullhd";
    case 7: return key == "hls_480" || key == "hls_720";
    case 8: return key == "hls_1080";
    default: return false;
    }
}

void registerLinks(json::Value& root, Links& links) {
    // An explicit stack: answers may nest thousands of levels deep.
    std::vector<json::Value*> pending{&root};
    while (!pending.empty()) {
        json::Value& value = *pending.back();
        pending.pop_back();
        if (value.isArray()) {
            for (auto& item : value.items())
                if (item.isArray() || item.isObject()) pending.push_back(&item);
        } else if (value.isObject()) {
            for (auto& member : value.members()) {
                if (!isLinkKey(member.key)) {
                    if (member.value.isArray() || member.value.isObject()) pending.push_back(&member.value);
                } else if (member.value.isString() && member.value.asString().starts_with("http")) {
                    member.value.asString() = mediaLink(member.value.asString(), links).text();
                }
            }
        }
    }
}

}  // namespace mirt
