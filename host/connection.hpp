// One connection's life: requests read one after another, each answered before the next.
#pragma once

#include "http.hpp"
#include "platform/socket.hpp"
#include "request_reader.hpp"

namespace mirt {

// Serves requests on the socket until the peer leaves, a reply needs the connection closed, or
// the socket is cut. The caller closes the handle afterwards.
void serveConnection(net::Handle socket, const Handler& handler, ReaderLimits limits);

}  // namespace mirt
