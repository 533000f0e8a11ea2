#include <gtest/gtest.h>

#include <filesystem>

#include "runtime_server.h"
#include "test_home.h"

using tarvo::daemon::resolveRequestPath;
namespace fs = std::filesystem;

TEST(RuntimeServer, RequestPathsStayInsideTheRuntimeFolder)
{
    tarvo::test::TemporaryHome dir;
    auto root = dir.path / "runtime";
    dir.write("runtime/index.html", "<p>");
    dir.write("runtime/js/app.js", "1");
    dir.write("runtime/.hidden", "x");
    dir.write("secret.txt", "no");
    fs::create_symlink(dir.path / "secret.txt", root / "escape.txt");
    auto canonicalRoot = fs::canonical(root);

    struct Case {
        const char* path;
        const char* expected; // relative to the root; null for none
    };
    const Case cases[] = {
        {"/", "index.html"},
        {"/index.html", "index.html"},
        {"/js/app.js", "js/app.js"},
        {"/js", nullptr},
        {"/js/../index.html", nullptr},
        {"/../secret.txt", nullptr},
        {"/.hidden", nullptr},
        {"/escape.txt", nullptr},
        {"/missing.html", nullptr},
        {"relative", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto resolved = resolveRequestPath(root, c.path);
        if (c.expected)
            EXPECT_EQ(resolved, canonicalRoot / c.expected) << c.path;
        else
            EXPECT_TRUE(resolved.empty()) << c.path << " gave " << resolved;
    }
}
