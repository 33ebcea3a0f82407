// The development host: the product's host with its settings read from a JSON file, for tests,
// benchmarks and the offline demo.
//
//     mirt-dev SETTINGS.json
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "gateway/json.hpp"
#include "host.hpp"
#include "packed.hpp"
#include "platform/socket.hpp"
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

// The whole of a regular file; a folder or a device is no settings file.
std::string contents(const std::string& path, const std::string& what) {
    std::error_code ec;
    std::ifstream file;
    if (std::filesystem::is_regular_file(path, ec)) file.open(path, std::ios::binary);
    if (!file.is_open()) refuse("cannot read " + what + path);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Dotted IPv4 "a.b.c.d:port" in plain decimal, the only kind of address the host listens on.
// Anything else would make the host take the address for one held by a running copy and hand
// over to it.
bool ipv4WithPort(std::string_view text) {
    auto parts = mirt::net::splitAddress(text);
    if (!parts) return false;
    std::string_view rest = parts->host;
    for (int i = 0; i < 4; ++i) {
        unsigned byte = 256;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), byte);
        if (ec != std::errc{} || byte > 255 || end == rest.data() || end - rest.data() > 3) return false;
        // The socket layer reads no leading zero, which other readers take for octal.
        if (end - rest.data() > 1 && rest.front() == '0') return false;
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
        if (i < 3) {
            if (!rest.starts_with('.')) return false;
            rest.remove_prefix(1);
        }
    }
    return rest.empty();
}

mirt::Settings read(const char* path) {
    std::string content = contents(path, "");
    mirt::json::Value doc;
    std::size_t end = 0;
    if (auto error = mirt::json::decode(content, doc, end); !error.empty())
        refuse(std::string(path) + ": " + error);
    if (content.find_first_not_of(" \t\r\n", end) != std::string::npos)
        refuse(std::string(path) + ": text after the settings object");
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
    if (!ipv4WithPort(s.listen)) refuse("\"listen\" must be an IPv4 address and a port, as in 127.0.0.1:47963");
    if (!s.caFile.empty() && contents(s.caFile, "caFile ").find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        refuse("caFile " + s.caFile + " holds no PEM certificate");
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) refuse("usage: mirt-dev SETTINGS.json");
    mirt::runHost(read(argv[1]), mirt::packedFiles());
    std::_Exit(0);
}
