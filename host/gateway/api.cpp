#include "gateway/api.hpp"

#include "gateway/form.hpp"
#include "gateway/register.hpp"
#include "paths.hpp"

namespace mirt {

namespace {

// The one title for which the studio offers its voice-over.
constexpr const char* studioTitle = "26289";

const char* const catalogParameters[] = {
    "page", "f[search]", "f[genres]", "f[types]", "f[years][from_year]", "f[years][to_year]",
    "f[sorting]",
};

// What a route asks of its source.
struct Call {
    std::string target;     // for mirrored routes, the path after the mirror's origin
    std::string body;
    bool studio = false;
    bool mirrored = false;
};

// Calls the source, over each mirror in turn when the route has mirrors. Empty on success.
std::string fetch(const Gateway& g, Peer page, const Call& call, json::Value& value) {
    if (!call.mirrored) return upstream(g.sources, page, call.target, call.body, call.studio, value);
    std::string failure = "no mirror";
    for (const auto& origin : g.settings.releaseMirrors) {
        failure = upstream(g.sources, page, origin + "/api/v1" + call.target, call.body, false, value);
        if (failure.empty()) break;
    }
    return failure;
}

// The call for a route path and the page's query; false for an unknown path or a bad id.
bool route(const Settings& s, const std::string& path, const std::string& rawQuery, Call& call) {
    Query query(rawQuery);
    std::string id = query.get("id");
    if (path == "/api/vost" && idPattern(id))
        call = {s.vostApiRoot + "/v1/playlist", "id=" + id};
    else if (path == "/api/studio" && idPattern(id))
        call = {s.studioApiRoot + "/api/episodes/" + id, "", true};
    else if (path == "/api/catalog")
        call = {"/anime/catalog/releases?" + catalogQuery(rawQuery), "", false, true};
    else if (path == "/api/release" && idPattern(id))
        call = {"/anime/releases/" + id, "", false, true};
    else if (path == "/api/search-vost")
        call = {s.vostApiRoot + "/v1/search", formEncode({{"name", query.get("q")}})};
    else if (path == "/api/studio-episodes")
        call = {s.studioApiRoot + "/api/episodes?anime_id=" + studioTitle, "", true};
    else
        return false;
    return true;
}

}  // namespace

bool idPattern(std::string_view text) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string catalogQuery(const std::string& pageQuery) {
    Query query(pageQuery);
    std::vector<std::pair<std::string, std::string>> pairs{{"limit", "24"}};
    for (const char* key : catalogParameters) {
        std::string value = query.get(key);
        if (!value.empty() && value.size() <= 255) pairs.emplace_back(key, std::move(value));
    }
    return formEncode(std::move(pairs));
}

void api(const Gateway& gateway, Reply& reply, const Request& request) {
    Call call;
    auto path = percentDecode(request.path);
    if (!path || !route(gateway.settings, *path, request.query, call))
        return fail(reply, "404 page not found", 404);

    json::Value value;
    if (!fetch(gateway, request.peer, call, value).empty())
        return fail(reply, "Источник временно недоступен", 502);

    registerLinks(value, gateway.links);
    std::string body;
    json::render(value, body);
    body += '\n';
    reply.headers().set("Content-Type", "application/json");
    reply.send(200, body);
}

}  // namespace mirt
