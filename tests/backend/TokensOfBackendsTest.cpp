#include "backend/TokensOfBackends.hpp"
#include "backend/BackendAddress.hpp"
#include "backend/Doubles.hpp"

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(BackendAddress, HasOneNameForOneBackend) {
    const std::pair<std::string, std::string> same[] = {
        {"https://velto.test", "HTTPS://Velto.Test:443//"},
        {"https://velto.test", "https://user:secret@velto.test?x=1#y"},
        {"http://velto.test", "http://velto.test:80"},
        {"http://[::1]:8080/Base", "http://[::1]:8080/Base/"},
        {"no address", "no address"},
    };
    for (const auto& [name, address] : same)
        EXPECT_EQ(backendName(address), name);
    for (const char* other : {"http://velto.test", "https://velto.test:8443", "https://velto.test/base",
                              "https://velto.test.evil", "https://velto.test@evil"})
        EXPECT_NE(backendName(other), "https://velto.test") << other;
}

TEST(TokensOfBackends, EachBackendHasItsOwnInOneFile) {
    const auto place = std::make_shared<test::MemoryKeyring>();
    place->saveToken("older");
    TokenInList a(place, "https://a"), b(place, "https://b"), nameless(place, "");
    EXPECT_EQ(a.retrieveToken(), std::nullopt) << "it does not say that a gave it";
    EXPECT_EQ(nameless.retrieveToken(), "older");
    a.saveToken("1/+=\"[");
    b.saveToken("2");
    a.saveToken("3");
    b.deleteToken();
    EXPECT_EQ(a.retrieveToken(), "3");
    EXPECT_EQ(b.retrieveToken(), std::nullopt);
    EXPECT_EQ(nameless.retrieveToken(), "older");

    for (int i = 0; i < 40; ++i)
        TokenInList(place, std::to_string(i)).saveToken("t");
    EXPECT_EQ(a.retrieveToken(), std::nullopt) << "the list is bounded";
    EXPECT_EQ(TokenInList(place, "39").retrieveToken(), "t");
    EXPECT_THROW(a.saveToken("\xff"), KeychainError);

    for (const char* damaged : {"[", "[1]", R"([{"backend":"https://a"}])", "[main]\nkey=value"}) {
        place->saveToken(damaged);
        EXPECT_THROW(static_cast<void>(a.retrieveToken()), KeychainError) << damaged;
        EXPECT_THROW(a.saveToken("4"), KeychainError) << damaged;
        EXPECT_EQ(place->retrieveToken(), damaged);
    }
}

TEST(TokensOfBackends, TheDefaultBackendTakesOverTheOlderTokenOnce) {
    const auto own = std::make_shared<test::MemoryKeyring>();
    const auto nameless = std::make_shared<test::MemoryKeyring>();
    InheritedToken token(own, nameless);
    nameless->saveToken("older");
    own->failsToSave = true;
    EXPECT_EQ(token.retrieveToken(), "older");
    EXPECT_EQ(nameless->retrieveToken(), "older") << "until it is kept elsewhere";
    own->failsToSave = false;
    EXPECT_EQ(token.retrieveToken(), "older");
    EXPECT_EQ(nameless->retrieveToken(), std::nullopt);
    EXPECT_EQ(own->retrieveToken(), "older");

    token.saveToken("new");
    nameless->saveToken("older");
    EXPECT_EQ(token.retrieveToken(), "new");
    token.deleteToken();
    EXPECT_EQ(token.retrieveToken(), std::nullopt) << "a session that was ended does not come back";
}

} // namespace
} // namespace velto
