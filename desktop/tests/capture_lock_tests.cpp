#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tarvo/desktop/capture_lock.h"
#include "test_home.h"

using namespace std::chrono_literals;
using namespace tarvo;

TEST(CaptureLock, RunsTakeTurnsAndTheSecondSaysItIsWaiting)
{
    test::TemporaryHome dir;
    auto path = (dir.path / "capture.lock").string();

    // Another capture run holds the lock for a moment (flock locks belong to the open file,
    // so a separate process stands in for the other run).
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t other = fork();
    if (other == 0) {
        close(ready[0]);
        bool locked = acquireCaptureLock(path, [] {});
        (void)!write(ready[1], locked ? "1" : "0", 1);
        usleep(300 * 1000);
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, '1');
    close(ready[0]);

    bool waited = false;
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(acquireCaptureLock(path, [&] { waited = true; }));
    EXPECT_TRUE(waited);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    int status = 0;
    waitpid(other, &status, 0);

    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST(CaptureLock, RefusesToFollowASymbolicLink)
{
    test::TemporaryHome dir;
    auto target = dir.path / "victim";
    auto link = dir.path / "capture.lock";
    std::filesystem::create_symlink(target, link);
    EXPECT_FALSE(acquireCaptureLock(link.string(), [] {}));
    EXPECT_FALSE(std::filesystem::exists(target)) << "the link's target must not be created";
}
