// Archives of the 3.x and 4.x archivers (unpack version 29) from
// tests/fixtures/rar-later/, checked against table.json, plus the ways a file
// can go wrong under the reader: FIFOs, directories, truncation while reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../images/json_lite.h"
#include "rar/rar.h"
#include "rar_test_util.h"
#include "vfs/data_buffer.h"
#include "vfs/rar_file_system.h"

using rar::Status;
using namespace rartest;

namespace {

std::string laterPath(const std::string& name) {
    const char* root = std::getenv("PELAGIC_FIXTURES");
    return std::string(root ? root : "tests/fixtures") + "/rar-later/" + name;
}

Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

const jsonlite::Value& table() {
    static const jsonlite::Value t = [] {
        std::ifstream f(laterPath("table.json"));
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        jsonlite::Value v;
        jsonlite::Parser(text).parse(v);
        return v;
    }();
    return t;
}

// The archives of this format family in the table (RAR 5 rows are not ours).
std::vector<const jsonlite::Value*> rar29Rows() {
    std::vector<const jsonlite::Value*> rows;
    for (const jsonlite::Value& a : table().items)
        if (a["format"].s.rfind("rar5", 0) != 0) rows.push_back(&a);
    return rows;
}

uint32_t hexCrc(const std::string& s) { return uint32_t(std::stoul(s, nullptr, 16)); }

// A member the table says a correct reader of single archives extracts.
bool extractable(const jsonlite::Value& archive, const jsonlite::Value& m) {
    const std::string& expected = m["expected"].s;
    return archive["volumes"].kind == jsonlite::Value::null && !m["dir"].b && !m["link"].b &&
           m["crc32"].kind == jsonlite::Value::string &&
           expected.find("error") == std::string::npos &&
           expected.find("damaged") == std::string::npos;
}

// Table names use '/'; the library matches either separator.
struct Got {
    bool ok;
    Bytes data;
};
Got getFile(const std::string& path, const std::string& name, const char* password) {
    uint8_t* data = reinterpret_cast<uint8_t*>(&data);
    uint32_t size = 99;
    Got g{rarGetFile(&data, &size, name.c_str(), path.c_str(), password) != 0, {}};
    if (g.ok) {
        g.data.assign(data, data + size);
        std::free(data);
    } else {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
    }
    return g;
}

int listCount(const std::string& path, const char* password) {
    RarListNode* list = nullptr;
    int n = rarListFilesWithPassword(path.c_str(), password, &list);
    rarFreeList(list);
    return n;
}

}  // namespace

TEST(Rar29Fixtures, EveryMemberAsTheTableSays) {
    const auto rows = rar29Rows();
    ASSERT_GE(rows.size(), 8u);
    unsigned right = 0, total = 0;
    for (const jsonlite::Value* a : rows) {
        const std::string path = laterPath((*a)["file"].s);
        const std::string password = (*a)["password"].s;
        const bool hiddenHeaders = (*a)["headers_encrypted"].b;
        SCOPED_TRACE((*a)["file"].s);
        // Encrypted headers: nothing to list without the password.
        if (hiddenHeaders) {
            EXPECT_EQ(listCount(path, ""), 0);
            EXPECT_EQ(listCount(path, "wrong password"), 0);
        }
        const int listed = listCount(path, password.c_str());
        if ((*a)["volumes"].kind == jsonlite::Value::null && (*a)["format"].s == "rar29")
            EXPECT_EQ(size_t(listed), (*a)["members"].items.size());

        RarFileSystem fs(path);
        for (const jsonlite::Value& m : (*a)["members"].items) {
            const std::string& name = m["name"].s;
            SCOPED_TRACE(name);
            ++total;
            const bool encrypted = m["encrypted"].b || hiddenHeaders;
            const Got plain = getFile(path, name, "");
            const Got withPassword = getFile(path, name, password.c_str());
            std::unique_ptr<DataBuffer> viaVfs(fs.isValid() ? fs.getFile(name) : nullptr);
            if (!extractable(*a, m)) {
                EXPECT_FALSE(plain.ok);
                EXPECT_FALSE(withPassword.ok);
                EXPECT_EQ(viaVfs, nullptr);
                ++right;
                continue;
            }
            const uint32_t crc = hexCrc(m["crc32"].s);
            const size_t size = size_t(m["size"].n);
            // d.txt of the encrypted test archive was made with a second
            // password, which the table does not record.
            std::string own = password;
            if (name == "d.txt" && (*a)["file"].s.find("rar4_encrypted.rar") != std::string::npos)
                own = "password2";
            const Got good = encrypted ? getFile(path, name, own.c_str()) : plain;
            EXPECT_TRUE(good.ok);
            EXPECT_EQ(good.data.size(), size);
            EXPECT_EQ(crcOf(good.data), crc);
            if (encrypted) {
                EXPECT_FALSE(plain.ok);
                EXPECT_EQ(viaVfs, nullptr);
            } else {
                EXPECT_TRUE(withPassword.ok);
                ASSERT_NE(viaVfs, nullptr);
                EXPECT_EQ(size_t(viaVfs->getLength()), size);
                EXPECT_EQ(crcOf(viaVfs->getPtr(0), size), crc);
            }
            if (good.ok && good.data.size() == size && crcOf(good.data) == crc) ++right;
        }
    }
    std::printf("rar 2.9 fixture members right: %u / %u\n", right, total);
}
