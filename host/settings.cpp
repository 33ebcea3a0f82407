#include "settings.hpp"

namespace mirt {

// The real sources. The studio's API has no public documentation; its origin and site root are
// the best-known values and live here alone.
Settings productSettings() {
    Settings s;
    s.listen = "127.0.0.1:47963";
    s.releaseMirrors = {"https://aniliberty.top", "https://anilibria.wtf"};
    s.vostApiRoot = "https://api.animetop.info";
    s.studioApiRoot = "https://api.studioband.cc";
    s.studioReferer = "https://studioband.cc/";
    s.launch = true;
    return s;
}

}  // namespace mirt
