// SPDX-License-Identifier: GPL-3.0-or-later
// The route text that the check button shows.

#include "archive/RouteCheck.h"
#include "RecordingHost.h"

#include <gtest/gtest.h>

using namespace snimkovna;

namespace {

TEST(RouteCheck, JoinsBothPathTextsExactlyAsReported)
{
    struct Case {
        std::string source, archive, route;
    };
    // A slash is appended without looking for one already there, so "/" becomes "//". The empty,
    // non-ASCII and invalid UTF-8 texts must pass through byte for byte.
    const Case cases[] = {
        {"/media/karta/DCIM/100FOTO", "/home/jana/Fotky",
         "\"/media/karta/DCIM/100FOTO/\" -->> \"/home/jana/Fotky/\""},
        {"", "", "\"/\" -->> \"/\""},
        {"/", "/srv", "\"//\" -->> \"/srv/\""},
        {"Počítač", "/a & b", "\"Počítač/\" -->> \"/a & b/\""},
        {"/same", "/same", "\"/same/\" -->> \"/same/\""},
        {"/bad\xff", "/x", "\"/bad\xff/\" -->> \"/x/\""},
    };
    for (const auto& c : cases) {
        const std::string route = routeText(c.source, c.archive);
        EXPECT_EQ(route, c.route);
        // The fixed part is 12 bytes: four quotes, two slashes and the six of " -->> ". Two empty
        // texts therefore give exactly 12.
        EXPECT_EQ(route.size(), c.source.size() + c.archive.size() + 12);
    }
}

TEST(RouteCheck, ShowsOneNoticeAndChangesNothingElse)
{
    test::RecordingHost host("/media/karta", "/home/jana/Fotky");
    runRouteCheck(host);
    // Fatal, so that events[0] is not read from an empty list.
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0], "notice: \"/media/karta/\" -->> \"/home/jana/Fotky/\"");
}

}  // namespace
