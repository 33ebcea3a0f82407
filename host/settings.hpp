// Everything the host is told before it starts. The product binary compiles its values in
// (`productSettings`); the development binary reads them from a JSON file.
#pragma once

#include <string>
#include <vector>

namespace mirt {

struct Settings {
    std::string listen = "127.0.0.1:47963";  // also the only Host the guard lets through
    std::vector<std::string> releaseMirrors;  // https origins, tried in this order
    std::string vostApiRoot;
    std::string studioApiRoot;
    std::string studioReferer;
    std::string caFile;  // extra CA bundle for the outgoing client; empty for the system's alone
    bool launch = true;  // open the browser window at start-up and on hand-over
};

Settings productSettings();

}  // namespace mirt
