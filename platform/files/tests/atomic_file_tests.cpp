#include "tarvo/files/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/atomic-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(AtomicFile, ReplacesTheWholeFileWithItsModeAndLeavesNoTemporary)
{
    auto path = dir / "out.bin";
    ASSERT_EQ(tarvo::writeFileAtomically(path, "abc", false), std::nullopt);
    ASSERT_EQ(tarvo::writeFileAtomically(path, "de", true), std::nullopt);
    EXPECT_EQ(contents(path), "de");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

TEST_F(AtomicFile, WriteIntoAMissingFolderFailsWithItsReason)
{
    auto error = tarvo::writeFileAtomically(dir / "missing" / "out.bin", "x", false);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("No such file"), std::string::npos) << *error;
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

} // namespace
