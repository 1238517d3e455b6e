// Paths that name something other than a regular file: a FIFO without a
// writer must not make any call wait in open(), and a directory is a failure,
// never an empty file. Each call runs in a child process, so that a call that
// blocks fails its test instead of hanging the suite.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "temp_dir.h"
#include "vfs/rar_file_system.h"
#include "vfs/zip_file_system.h"
#include "zip_builder.h"

namespace {

// What `call` returned in a child process, or "<blocked>" when the child gave
// no answer within the deadline (it is then killed).
std::string answerOfChild(const std::function<bool()>& call) {
    int fds[2];
    if (::pipe(fds) != 0) return "<no pipe>";
    const pid_t child = ::fork();
    if (child < 0) return "<no fork>";
    if (child == 0) {
        ::close(fds[0]);
        const char answer = call() ? 'T' : 'F';
        (void)!::write(fds[1], &answer, 1);
        ::_exit(0);
    }
    ::close(fds[1]);
    // Generous: the calls take microseconds, but the machine may be loaded.
    pollfd p{fds[0], POLLIN, 0};
    char answer = 0;
    std::string result = "<blocked>";
    if (::poll(&p, 1, 30000) == 1 && ::read(fds[0], &answer, 1) == 1) {
        result = answer == 'T' ? "true" : "false";
    } else {
        ::kill(child, SIGKILL);
    }
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return result;
}

class SpecialFile : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        fifo_ = (dir_.path() / "fifo").string();
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
        std::filesystem::create_directory(dir_.path() / "sub");
    }
    // The path under test: a FIFO with no writer, or a directory.
    std::string path() const {
        return std::string(GetParam()) == "fifo" ? fifo_ : (dir_.path() / "sub").string();
    }
    TempDir dir_;
    std::string fifo_;
};

TEST_P(SpecialFile, EveryCallFailsWithoutWaiting) {
    const std::string p = path();
    const std::string name = std::filesystem::path(p).filename().string();
    const struct {
        const char* what;
        std::function<bool()> call;  // true when the call reported success
    } cases[] = {
        {"DataBuffer", [&] { return DataBuffer(p.c_str()).isOk(); }},
        {"getFile", [&] { return std::unique_ptr<DataBuffer>(getFile(p.c_str())) != nullptr; }},
        {"Folder::getFile",
         [&] {
             return std::unique_ptr<DataBuffer>(Folder(dir_.path().string()).getFile(name)) != nullptr;
         }},
        {"addZipFileSystem", [&] { return addZipFileSystem(p.c_str()); }},
        {"addRarFileSystem", [&] { return addRarFileSystem(p.c_str()); }},
    };
    for (const auto& c : cases) EXPECT_EQ(answerOfChild(c.call), "false") << c.what;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFile, testing::Values("fifo", "directory"),
                         [](const testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param);
                         });

// An archive that turns into a FIFO after its source was made: the next
// request fails at once.
TEST(ArchiveSource, ReplacedByAFifo) {
    TempDir dir;
    ZipArchive zip;
    zip.members = {{"a.txt", "alpha"}};
    const std::string path = dir.file("a.zip", zip.build());
    testing::internal::CaptureStdout();
    ZipFileSystem source(path);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(source.isValid());
    EXPECT_EQ(
        answerOfChild([&] { return std::unique_ptr<DataBuffer>(source.getFile("a.txt")) != nullptr; }),
        "true");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(
        answerOfChild([&] { return std::unique_ptr<DataBuffer>(source.getFile("a.txt")) != nullptr; }),
        "false");
}

}  // namespace
