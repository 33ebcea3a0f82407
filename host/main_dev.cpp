// The development host: the product's host with its settings read from a JSON file, for tests,
// benchmarks and the offline demo.
//
//     mirt-dev SETTINGS.json
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "gateway/json.hpp"
#include "host.hpp"
#include "packed.hpp"
#include "settings.hpp"

namespace {

[[noreturn]] void refuse(const std::string& why) {
    std::fprintf(stderr, "mirt-dev: %s\n", why.c_str());
    std::exit(2);
}

std::string text(const mirt::json::Value& v, const std::string& key) {
    if (!v.isString()) refuse("\"" + key + "\" must be a string");
    return v.asString();
}

mirt::Settings read(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) refuse(std::string("cannot read ") + path);
    std::string content{std::istreambuf_iterator<char>(file), {}};
    mirt::json::Value doc;
    if (auto error = mirt::json::decode(content, doc); !error.empty())
        refuse(std::string(path) + ": " + error);
    if (!doc.isObject()) refuse(std::string(path) + ": the settings must be a JSON object");

    mirt::Settings s;
    s.launch = false;
    for (const auto& [key, value] : doc.members()) {
        if (key == "listen") s.listen = text(value, key);
        else if (key == "vostApiRoot") s.vostApiRoot = text(value, key);
        else if (key == "studioApiRoot") s.studioApiRoot = text(value, key);
        else if (key == "studioReferer") s.studioReferer = text(value, key);
        else if (key == "caFile") s.caFile = text(value, key);
        else if (key == "launch") {
            if (!value.isBoolean()) refuse("\"launch\" must be true or false");
            s.launch = value.asBoolean();
        } else if (key == "releaseMirrors") {
            if (!value.isArray()) refuse("\"releaseMirrors\" must be a list of strings");
            for (const auto& m : value.items()) s.releaseMirrors.push_back(text(m, key));
        } else {
            refuse("unknown setting \"" + key + "\"");
        }
    }
    if (!s.caFile.empty() && !std::ifstream(s.caFile)) refuse("cannot read caFile " + s.caFile);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) refuse("usage: mirt-dev SETTINGS.json");
    mirt::runHost(read(argv[1]), mirt::packedFiles());
    std::_Exit(0);
}
