// The TWAIN session the main window carries: its identity, and every operation failing at once
// while no source manager is loaded.

#include "acquire/Twain.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using acquire::CTwain;

// Each field of the identity the session presents is pinned to a fixed value, so any change to it
// shows up here.
TEST(Twain, IdentityIsTheProgramsOwn) {
    CTwain twain;
    const acquire::TwIdentity& id = twain.AppIdentity();
    EXPECT_EQ(id.Id, 0u);
    EXPECT_EQ(id.Version.MajorNum, 1);
    EXPECT_EQ(id.Version.MinorNum, 2);
    EXPECT_EQ(id.Version.Language, 0xFFFF);
    EXPECT_EQ(id.Version.Country, 852);
    EXPECT_EQ(std::string(id.Version.Info), "1.8.4");
    EXPECT_EQ(id.ProtocolMajor, 1);
    EXPECT_EQ(id.ProtocolMinor, 8);
    EXPECT_EQ(id.SupportedGroups, 3u);
    EXPECT_EQ(std::string(id.Manufacturer), "Zerimo");
    EXPECT_EQ(std::string(id.ProductFamily), "Zerimo Viewer");
    EXPECT_EQ(std::string(id.ProductName), "Zerimo Viewer");
}

// With no source manager loaded, each operation returns false at once.
TEST(Twain, WithoutASourceManagerEveryCallFailsWithCodeOne) {
    CTwain twain;
    EXPECT_FALSE(twain.Available());
    EXPECT_FALSE(twain.SelectSource());
    // The failed selection leaves 1 as the last return code.
    EXPECT_EQ(twain.LastReturnCode(), 1);
    EXPECT_FALSE(twain.SourceSelected());
    EXPECT_FALSE(twain.OpenSource());
    // The teardown calls have no result to check. They run on a session that never opened, and
    // Available must still be false afterwards.
    twain.DisableSource();
    twain.CloseSource();
    twain.CloseSession();
    EXPECT_FALSE(twain.Available());
}

} // namespace
