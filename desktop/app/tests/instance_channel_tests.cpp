// A later launch hands its URLs to the running process over the home directory's socket, and
// hears back what the running process refused.
#include "tarvo/desktop/app/instance_channel.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace tarvo {
namespace {

class InstanceChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/instance-channel-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Hands the URLs over from another thread while this one runs the main context.
    HandOver handOver(const std::vector<std::string>& urls)
    {
        std::atomic<bool> done = false;
        HandOver result;
        std::thread launch([&] {
            result = handOverToRunningInstance(socket(), urls);
            done = true;
            g_main_context_wakeup(nullptr);
        });
        while (!done)
            g_main_context_iteration(nullptr, TRUE);
        launch.join();
        return result;
    }

    std::filesystem::path socket() const { return folder / "desktop" / "instance.sock"; }

    std::filesystem::path folder;
};

TEST_F(InstanceChannel, TheRunningProcessOpensTheURLsAndAnswersWhatItRefused)
{
    std::vector<std::vector<std::string>> opened;
    auto listener = InstanceListener::listen(socket(), [&](std::vector<std::string> urls) {
        opened.push_back(urls);
        std::vector<std::string> refused;
        for (const auto& url : urls)
            if (url.find("bad") != std::string::npos)
                refused.push_back("unknown tarvo link: " + url + "\nsecond line");
        return refused;
    });
    ASSERT_TRUE(listener);
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(socket()).permissions() & (perms::group_all | perms::others_all), perms::none)
        << "only this user may hand over URLs";
    EXPECT_FALSE(InstanceListener::listen(socket(), nullptr)) << "one listener a socket";

    auto taken = handOver({"tarvo://dev?profile=default"});
    EXPECT_TRUE(taken.taken);
    EXPECT_TRUE(taken.refused.empty());

    auto refused = handOver({"tarvo://bad", "tarvo://dev", "tarvo://bad2"});
    EXPECT_TRUE(refused.taken);
    EXPECT_EQ(refused.refused, (std::vector<std::string> {"unknown tarvo link: tarvo://bad second line",
                                   "unknown tarvo link: tarvo://bad2 second line"}));
    EXPECT_EQ(opened, (std::vector<std::vector<std::string>> {{"tarvo://dev?profile=default"},
                          {"tarvo://bad", "tarvo://dev", "tarvo://bad2"}}));

    listener.reset();
    EXPECT_FALSE(std::filesystem::exists(socket()));
    EXPECT_FALSE(handOver({"tarvo://dev"}).taken) << "nobody listens: the launch runs on its own";
}

TEST(InstanceSocket, OneForEachDisplay)
{
    EXPECT_EQ(instanceSocketPath(":0").filename(), "instance-:0.sock");
    EXPECT_EQ(instanceSocketPath("host/unix:12.0").filename(), "instance-host_unix:12.0.sock");
    EXPECT_EQ(instanceSocketPath("").filename(), "instance.sock");
    EXPECT_EQ(instanceSocketPath(nullptr).filename(), "instance.sock");
}

} // namespace
} // namespace tarvo
