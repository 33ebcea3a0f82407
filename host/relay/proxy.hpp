// The media relay: the handler of every path below "/media/". It turns a media link back into
// its stream link, fetches that from the source and hands the answer to the page, passing media
// bytes through as they arrive and rewriting HLS playlists line by line.
#pragma once

#include "gateway/links.hpp"
#include "http.hpp"
#include "platform/client.hpp"

namespace mirt {

void proxy(Links& links, HttpClient& sourceClient, Reply& reply, const Request& request);

}  // namespace mirt
