#include "backend/URLCallback.hpp"
#include "platform/log/Log.hpp"

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(URLCallback, TakesTheTokenOrSaysWhyNot) {
    struct Row {
        std::string url;
        std::optional<std::string> token;
        std::string lastLine;
    };

    const std::string noToken = "❌ [URL CALLBACK] No token found in query parameters";
    const std::string broken = "❌ [URL CALLBACK] Failed to parse URL components";
    const auto got = [](const std::string& preview) {
        return "✅ [URL CALLBACK] Token extracted: " + preview;
    };
    const auto scheme = [](const std::string& text) {
        return "❌ [URL CALLBACK] Invalid scheme: expected 'velto', got '" + text + "'";
    };
    const auto host = [](const std::string& text) {
        return "❌ [URL CALLBACK] Invalid host: expected 'auth', got '" + text + "'";
    };
    const Row rows[] = {
        {"velto://auth?token=abc", "abc", got("abc...")},
        {"velto://auth?other=1&token=abc#x", "abc", got("abc...")},
        {"velto://auth/?&&token&token=second&token=third", "second", got("second...")},
        {"velto://auth?token=", "", got("...")},
        {"velto://auth?t%6Fken=a%20b%3D+c=d", "a b=+c=d", got("a b=+c=d...")},
        {"velto://auth?token=0123456789012345678901234", "0123456789012345678901234",
         got("01234567890123456789...")},
        {"velto://auth?token=a%0D%0AX: 1", std::nullopt, broken},
        {"velto://auth?token=a%0D%0AX", "a\r\nX", got("a\\x0d\\nX...")},
        {"velto://auth", std::nullopt, noToken},
        {"velto://auth?Token=abc", std::nullopt, noToken},
        {"velto://auth#token=abc", std::nullopt, noToken},
        {"velto://auth?token=%f", std::nullopt, broken},
        {"velto://auth?token=%ff", std::nullopt, broken},
        {"velto://auth?token=%zz", std::nullopt, broken},
        {"velto://auth?token=%C3&x=%A9", std::nullopt, broken},
        {"velto://auth?token=a\nb", std::nullopt, broken},
        {std::string("velto://auth?token=a\0b", 22), std::nullopt, broken},
        {"velto://auth:99999?token=abc", std::nullopt, broken},
        {"velto://auth:x?token=abc", std::nullopt, broken},
        {"velto://author?token=abc", std::nullopt, host("author")},
        {"velto://Auth?token=abc", std::nullopt, host("Auth")},
        {"velto://auth@evil?token=abc", std::nullopt, host("evil")},
        {"velto://user:pass@auth:80?token=abc", "abc", got("abc...")},
        {"velto://evil?@auth&token=abc", std::nullopt, host("evil")},
        {"velto:auth?token=abc", std::nullopt, host("nil")},
        {"//auth?token=abc", std::nullopt, scheme("nil")},
        {"1velto://auth?token=abc", std::nullopt, scheme("nil")},
        {"https://auth?token=abc", std::nullopt, scheme("https")},
        {"Velto://auth?token=abc", std::nullopt, scheme("Velto")},
        {"", std::nullopt, scheme("nil")},
        {std::string("\0\xff://", 5), std::nullopt, scheme("nil")},
    };
    for (const Row& row : rows) {
        const log::Capture log;
        EXPECT_EQ(tokenFromCallback(row.url), row.token) << row.url;
        const auto lines = log.lines();
        ASSERT_GE(lines.size(), 5U);
        EXPECT_EQ(lines[0], "🔗 [URL CALLBACK] handleURLCallback called");
        EXPECT_EQ(lines.back(), row.lastLine) << row.url;
    }
}

TEST(URLCallback, NeverPrintsAWholeToken) {
    std::vector<std::pair<std::string, std::string>> cases; // an address, and what no line may hold of it
    const std::string secret = "éecret-token-that-is-longer-than-twenty-characters";
    for (const std::string& url :
         {"velto://auth?token=" + secret,
          "velto://auth?a=1&token=" + secret + "&token=" + secret + "#token=" + secret,
          "https://evil?%74oken=" + secret, "velto://auth?token=" + secret + "%zz", "velto://" + secret,
          "velto://auth?code=" + secret, secret + "://auth"})
        cases.emplace_back(url, "than-twenty");
    for (const char delimiter : std::string("/+=:;?#.")) {
        // Each part is short enough to be shown by itself.
        std::string token = "first0123456";
        for (const char* part : {"second", "third", "fourth"})
            token += delimiter + std::string(part) + "012345678";
        for (const char* start : {"", "velto://", "velto://auth/", "velto://auth?token=", "velto://auth?",
                                  "https://velto.test/?token=", "velto://auth?x=1&token="})
            cases.emplace_back(start + token, "fourth");
    }
    for (const auto& [url, hidden] : cases) {
        const log::Capture log;
        static_cast<void>(tokenFromCallback(url));
        for (const std::string& line : log.lines())
            EXPECT_EQ(line.find(hidden), std::string::npos) << line;
    }
    EXPECT_EQ(loggableCallback("velto://auth?a=1&token=short#f"), "velto://auth?a=1&token=short#f");
    EXPECT_EQ(tokenPreview(secret), "éecret-token-that-is...");
}

} // namespace
} // namespace velto
