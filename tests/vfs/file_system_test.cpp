#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "temp_dir.h"
#include "vfs/file_system.h"

namespace {

// A source that serves fixed contents and records what it was asked.
class FakeSource : public FileSystem {
public:
    // The counters are shared with the test so that a source left in the
    // chain by an earlier test never writes into a finished test's frame.
    FakeSource(std::map<std::string, std::string> files, bool valid,
               std::shared_ptr<int> asked = nullptr, std::shared_ptr<bool> deleted = nullptr)
        : files_(std::move(files)),
          valid_(valid),
          asked_(std::move(asked)),
          deleted_(std::move(deleted)) {}
    ~FakeSource() override {
        if (deleted_) *deleted_ = true;
    }
    bool isValid() const override { return valid_; }
    DataBuffer* getFile(const std::string& name) override {
        if (asked_) ++*asked_;
        auto it = files_.find(name);
        if (it == files_.end()) return nullptr;
        void* block = std::malloc(it->second.size() + 1);
        std::memcpy(block, it->second.data(), it->second.size());
        return new DataBuffer(block, int(it->second.size()));
    }

private:
    std::map<std::string, std::string> files_;
    bool valid_;
    std::shared_ptr<int> asked_;
    std::shared_ptr<bool> deleted_;
};

std::string contents(DataBuffer* b) {
    std::unique_ptr<DataBuffer> owned(b);
    if (!b || !b->isOk()) return "<none>";
    return std::string(reinterpret_cast<const char*>(b->getPtr(0)), size_t(b->getLength()));
}

// Each test runs in its own process under ctest, so the chain starts empty in
// each; run as one process, the sources of earlier tests stay behind them.
TEST(Chain, DiskFirstThenSourcesInOrder) {
    TempDir dir;
    std::string onDisk = dir.file("x.txt", "disk");
    EXPECT_EQ(getFile("/nonexistent/pelagic/x.txt"), nullptr);

    auto askedFirst = std::make_shared<int>(0), askedSecond = std::make_shared<int>(0);
    ASSERT_TRUE(
        addFileSystem(new FakeSource({{onDisk, "first"}, {"shared", "first"}}, true, askedFirst)));
    ASSERT_TRUE(
        addFileSystem(new FakeSource({{"shared", "second"}, {"only2", "second"}}, true, askedSecond)));

    EXPECT_EQ(contents(getFile(onDisk.c_str())), "disk");
    EXPECT_EQ(*askedFirst, 0);
    EXPECT_EQ(contents(getFile("shared")), "first");
    EXPECT_EQ(*askedSecond, 0);
    EXPECT_EQ(contents(getFile("only2")), "second");
    EXPECT_EQ(getFile("nowhere"), nullptr);
}

// A path that exists but is no regular file is the disk's to answer, and it
// answers with a failure rather than an empty buffer.
TEST(Chain, ExistingDirectoryIsNullWithoutAskingSources) {
    TempDir dir;
    dir.file("data/tex/a.bmp", "bitmap");
    auto asked = std::make_shared<int>(0);
    ASSERT_TRUE(
        addFileSystem(new FakeSource({{dir.path().string(), "source"}, {".", "source"}}, true, asked)));
    EXPECT_EQ(getFile(dir.path().c_str()), nullptr);
    EXPECT_EQ(getFile("."), nullptr);
    EXPECT_EQ(*asked, 0);
    // Inside a folder source the name is merely absent, and the chain goes on.
    ASSERT_TRUE(addFolder((dir.path() / "data").c_str()));
    ASSERT_TRUE(addFileSystem(new FakeSource({{"tex", "after the folder"}}, true)));
    EXPECT_EQ(contents(getFile("tex")), "after the folder");
    EXPECT_EQ(contents(getFile("tex/a.bmp")), "bitmap");
}

TEST(Chain, InvalidSourceIsDeletedAndNeverAsked) {
    auto deleted = std::make_shared<bool>(false);
    auto asked = std::make_shared<int>(0);
    EXPECT_FALSE(addFileSystem(new FakeSource({{"name", "x"}}, false, asked, deleted)));
    EXPECT_TRUE(*deleted);
    EXPECT_EQ(getFile("name"), nullptr);
    EXPECT_EQ(*asked, 0);
}

TEST(Chain, BaseClassIsNeverValid) {
    struct Bare : FileSystem {
        DataBuffer* getFile(const std::string&) override { return nullptr; }
    };
    EXPECT_FALSE(addFileSystem(new Bare));
}

TEST(Chain, FolderServesRelativeNamesThenFallsThrough) {
    TempDir dir;
    dir.file("data/tex/a.bmp", "bitmap");
    EXPECT_TRUE(addFolder((dir.path() / "missing").c_str()));  // accepted, answers nothing
    EXPECT_TRUE(addFolder((dir.path() / "data").c_str()));
    ASSERT_TRUE(addFileSystem(new FakeSource({{"tex/b.bmp", "fallback"}}, true)));

    EXPECT_EQ(contents(getFile("tex/a.bmp")), "bitmap");
    EXPECT_EQ(contents(getFile("tex/b.bmp")), "fallback");
    EXPECT_EQ(getFile("tex/c.bmp"), nullptr);
}

TEST(Paths, BuildPath) {
    EXPECT_EQ(buildPath("data", "a/b.txt"), "data/a/b.txt");
    EXPECT_EQ(buildPath("data/", "a/b.txt"), "data/a/b.txt");
    EXPECT_EQ(buildPath("data\\", "x"), "data\\x");
    EXPECT_EQ(buildPath("C:", "x"), "C:x");
    EXPECT_EQ(buildPath("", "a/b"), "a/b");
}

TEST(Paths, Split) {
    EXPECT_EQ(getPath("dir/sub/name.tar.gz"), "dir/sub/");
    EXPECT_EQ(getFileName("dir/sub/name.tar.gz"), "name.tar.gz");
    EXPECT_EQ(getFileNameNoExt("dir/sub/name.tar.gz"), "name");
    EXPECT_EQ(getPath("name"), "");
    EXPECT_EQ(getFileName("name"), "name");
    EXPECT_EQ(getFileNameNoExt("name"), "name");
    EXPECT_EQ(getPath("C:x.bmp"), "C:");
    EXPECT_EQ(getFileName("a\\b\\c.bmp"), "c.bmp");
    EXPECT_EQ(getFileNameNoExt("dir.d/file"), "file");
}

}  // namespace
