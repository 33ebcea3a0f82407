/*
 * Walks a JSON tree and rewrites the strings under link keys in place, passing each through
 * mediaURL, which also records it.
 */
#include "gateway/register.hpp"

#include <vector>

namespace mirt {

bool isLinkKey(std::string_view key) {
    return key == "hd" || key == "std" || key == "fullhd" || key == "hls_480" || key == "hls_720" ||
           key == "hls_1080";
}

void registerLinks(json::Value& root, Links& links) {
    // An explicit stack: answers may nest thousands of levels deep.
    std::vector<json::Value*> pending{&root};
    // The stacked pointers stay valid because the walk changes string contents only and adds or
    // removes no elements.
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
                    // mediaURL returns a string of its own, so the old text is overwritten only
                    // after it has been read.
                    member.value.asString() = mediaURL(member.value.asString(), links);
                }
            }
        }
    }
}

}  // namespace mirt
