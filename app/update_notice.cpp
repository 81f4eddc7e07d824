/*
 * Fetches the update page off the UI thread and cuts the newest version out of its marked section.
 */
#include "app/update_notice.h"

#include "foundation/endpoints.h"
#include "foundation/page_fetch.h"
#include "foundation/text.h"
#include "foundation/thread.h"

namespace lanxi {

std::string VersionFromPage(const std::string& page) {
    // Searching only inside the first section keeps a 最新版= elsewhere on the page from matching.
    std::string section = TextBetweenEx(page, "////开始", "////结束", true);
    return OneLineText(TextBetweenEx(section, "最新版=", "</p>", true), kLatestVersionBytes);
}

std::string ReadLatestVersion(const Endpoints& endpoints) {
    RefuseUiThread("ReadLatestVersion");
    PageRequest request;
    request.Address = endpoints.UpdatePage;
    request.BodyConversion = 1;
    // A time-out gives the fixed time-out text, which holds no markers.
    return VersionFromPage(FetchPage(request));
}

}  // namespace lanxi
