/*
 * Runs a file object's open, read, seek, positional read, size and close calls against real files
 * in a temporary directory that lasts for one test. Expected data comes from a computed byte
 * pattern and an independent UTF-16 converter, so results are not checked against the code under
 * test. Files are written through the standard library or POSIX calls, then opened through the
 * object, whose handle closes and destroys it on scope exit. A shared seam plan can make an
 * operation fail or deliver too little, and it also logs what was asked. The fixture resets that
 * plan around each test, and tests that set a fault reset it before going on to ordinary calls.
 */
#include "fileio/file_object.h"
#include "platform/platform.h"
#include "support/test_seams.h"
#include "tests/seams/seam_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A private directory under the system's temporary directory, removed with its contents.
class TempDir {
  public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so it needs a mutable buffer, and root
        // can be taken only after it succeeds.
        std::string pattern = (fs::temp_directory_path() / "quorvane-fileio-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        root = pattern;
    }
    ~TempDir() {
        // The error_code overload reports failure without throwing, which matters because an
        // exception leaving a destructor would end the process.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // Writes bytes to name (UTF-8) and returns the full UTF-8 path.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string path = (root / name).string();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + path);
        // The stream is flushed and closed as the function returns, so the caller can open the
        // path at once.
        return path;
    }
    // Creates nothing. An empty name gives the directory with a trailing slash, which tests use as
    // a prefix for names built from raw UTF-16 units.
    std::string path(const std::string& name) const { return (root / name).string(); }

  private:
    fs::path root;
};

// ASCII and the UTF-8 the tests use, to UTF-16, independently of the code under test.
std::u16string utf16(const std::string& utf8) {
    // The input must be well-formed UTF-8: the lead byte alone sets the length, and the bytes
    // after it are not checked.
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        uint32_t cp;
        int n;
        if (b < 0x80)
            cp = b, n = 1;
        else if (b < 0xE0)
            cp = b & 0x1Fu, n = 2;
        else if (b < 0xF0)
            cp = b & 0x0Fu, n = 3;
        else
            cp = b & 0x07u, n = 4;
        // Each trailing byte adds six bits. E6 BC A2 starts as 6, becomes 0x1BC and ends as
        // 0x6F22.
        for (int k = 1; k < n; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        i += static_cast<size_t>(n);
        // Code points beyond 16 bits become a surrogate pair. U+1F600 leaves 0xF600 after the
        // subtraction, whose top bits give D83D and low ten bits DE00.
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Bytes run 3, 10, 17 and so on, modulo 256. As 7 is odd, 256 neighbouring bytes are all
// different, so a read from a slightly wrong offset shows up as a mismatch.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// Lets a test leave at any assertion without leaking the object. The close may follow an explicit
// one or a failed open, so close must accept an object with nothing open.
struct FileDeleter {
    void operator()(FileObject* f) const {
        f->close();
        destroyFileObject(f);
    }
};
using File = std::unique_ptr<FileObject, FileDeleter>;

// Passes accessShare as both the second and the third argument of open. A failed open gives an
// empty handle, and the object itself is closed and destroyed on the way out; a failed creation
// throws instead.
File openFile(const std::string& path, int32_t accessShare = 1) {
    File file(createFileObject());
    if (!file)
        throw std::runtime_error("createFileObject");
    const std::u16string p = utf16(path);
    if (file->open(p.c_str(), accessShare, accessShare, 8, 1, false) < 0)
        return nullptr;
    return file;
}

// GoogleTest builds a new fixture for each test, so file names cannot collide between tests. The
// reset before and after keeps a fault left by an early assertion exit out of the next test.
class FileObjectTest : public ::testing::Test {
  protected:
    void SetUp() override { qvseams::reset(); }
    void TearDown() override { qvseams::reset(); }
    TempDir dir;
};

TEST_F(FileObjectTest, ConsecutiveReadsContinueWhereThePreviousStopped) {
    const std::vector<uint8_t> bytes = pattern(300);
    for (int32_t accessShare : {1, 3}) {
        SCOPED_TRACE(accessShare);
        File file = openFile(dir.write("seq.bin", bytes), accessShare);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->fileSize(), bytes.size());
        size_t at = 0;
        // The chunks add up to 300, the whole file, so the last read ends exactly at the end and
        // must still succeed. The zero in the middle must succeed without moving the position.
        for (uint32_t chunk : {1u, 7u, 0u, 100u, 192u}) {
            // The extra byte catches a write past the count, and keeps the buffer non-empty for
            // the zero-length read.
            std::vector<uint8_t> got(chunk + 1, 0xEE);
            // A preset that matches no chunk, so the zero-length read must store its count too.
            uint32_t delivered = 12345;
            ASSERT_GE(file->read(got.data(), chunk, &delivered), 0) << at;
            ASSERT_EQ(delivered, chunk);
            EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + chunk),
                      std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + chunk));
            EXPECT_EQ(got[chunk], 0xEE) << "wrote past the count";
            at += chunk;
        }
        // A seek moves the next read, which again continues.
        ASSERT_GE(file->seek(250, 0), 0);
        uint8_t two[2];
        uint32_t delivered = 0;
        ASSERT_GE(file->read(two, 2, &delivered), 0);
        // The first read took bytes 250 and 251. This one replaces 251 with the following byte,
        // hence the comparison with index 252.
        ASSERT_GE(file->read(two + 1, 1, &delivered), 0);
        EXPECT_EQ(two[0], bytes[250]);
        EXPECT_EQ(two[1], bytes[252]);
    }
}

TEST_F(FileObjectTest, ReadsThatMeetTheEndFailWithWhatWasDelivered) {
    const std::vector<uint8_t> bytes = pattern(10);
    // A read succeeds only when it delivers the full count. "tail" asks for 8 bytes at offset 6 of
    // 10, so it gets 4 and fails, while asking for zero bytes at the end is a success.
    struct Case {
        const char* name;
        int64_t seekTo;
        uint32_t count;
        uint32_t expectDelivered;
        bool ok;
    } cases[] = {
        {"whole file", 0, 10, 10, true},
        {"one short", 0, 11, 10, false},
        {"tail", 6, 8, 4, false},
        {"at end", 10, 1, 0, false},
        {"zero bytes at end", 10, 0, 0, true},
        {"past end", 1000, 1, 0, false},
        {"past 4 GiB", int64_t{1} << 33, 4, 0, false},
    };
    File file = openFile(dir.write("ten.bin", bytes));
    ASSERT_TRUE(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(file->seek(c.seekTo, 0), 0) << "a seek past the end may succeed";
        std::vector<uint8_t> got(c.count + 1, 0xEE);
        uint32_t delivered = 999;
        EXPECT_EQ(file->read(got.data(), c.count, &delivered) >= 0, c.ok);
        ASSERT_EQ(delivered, c.expectDelivered);
        for (uint32_t i = 0; i < delivered; ++i)
            EXPECT_EQ(got[i], bytes[c.seekTo + i]);
        // Running up to and including count covers the undelivered part of the buffer as well as
        // the guard byte behind it.
        for (uint32_t i = delivered; i <= c.count; ++i)
            EXPECT_EQ(got[i], 0xEE);
    }
    // After a short read the position is past what was delivered: the next read finds the end.
    ASSERT_GE(file->seek(8, 0), 0);
    uint8_t buf[4];
    uint32_t delivered = 0;
    // Two bytes remain from offset 8, so four cannot be filled.
    EXPECT_LT(file->read(buf, 4, &delivered), 0);
    EXPECT_EQ(delivered, 2u);
    EXPECT_LT(file->read(buf, 1, &delivered), 0);
    EXPECT_EQ(delivered, 0u);
}

TEST_F(FileObjectTest, RefusedSeeksLeaveThePositionAlone) {
    const std::vector<uint8_t> bytes = pattern(64);
    File file = openFile(dir.write("seek.bin", bytes));
    ASSERT_TRUE(file);
    // A position other than zero, so that a refused seek that resets to the start is noticed by
    // the final read.
    ASSERT_GE(file->seek(20, 0), 0);
    // With offset 0, origin 1 would leave the position at 20 even if it were accepted, so only the
    // return value can reveal that case. Origin 2 would move it to 64.
    struct Case {
        const char* name;
        int64_t offset;
        int32_t origin;
    } cases[] = {
        {"negative", -1, 0},
        {"most negative", INT64_MIN, 0},
        {"origin current", 0, 1},
        {"origin end", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(file->seek(c.offset, c.origin), 0);
    }
    uint8_t one = 0;
    uint32_t delivered = 0;
    ASSERT_GE(file->read(&one, 1, &delivered), 0);
    EXPECT_EQ(one, bytes[20]);
}

TEST_F(FileObjectTest, SparseFileBeyond4GiBSeeksAndSizes) {
    const std::string path = dir.path("sparse.bin");
    const int64_t marker = (int64_t{1} << 32) + 3; // just past what 32 bits can address
    const int64_t size = (int64_t{5} << 30) + 1;
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate extends the file with a hole that reads as zeros, and pwrite puts two real
        // bytes beyond 4 GiB. The outcome is kept in a flag so the descriptor is closed before the
        // test can skip.
        const bool ok = ::ftruncate(fd, size) == 0 && ::pwrite(fd, "QV", 2, marker) == 2;
        ::close(fd);
        if (!ok)
            GTEST_SKIP() << "the temporary file system has no room for a sparse 5 GiB file";
    }
    File file = openFile(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->fileSize(), static_cast<uint64_t>(size));
    struct Case {
        int64_t at;
        // Strings with an explicit length, because the expected data contains zero bytes that
        // would end a plain literal. The case at marker - 1 straddles the hole and the Q; the one
        // at size - 1 reads the file's last byte.
        std::string expect;
    } cases[] = {
        {marker, "QV"}, {marker - 1, std::string("\0Q", 2)}, {size - 1, std::string(1, '\0')}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        ASSERT_GE(file->seek(c.at, 0), 0);
        std::string got(c.expect.size(), 'x');
        uint32_t delivered = 0;
        ASSERT_GE(file->read(got.data(), static_cast<uint32_t>(got.size()), &delivered), 0);
        EXPECT_EQ(got, c.expect);
    }
    // The low 32 bits of the marker's offset hold something else: 64-bit positioning is real.
    ASSERT_GE(file->seek(marker & 0xFFFFFFFF, 0), 0);
    // The mask reduces the offset to 3, which lies in the hole, so zeros are expected here and
    // "QV" only 4 GiB further on.
    char low[2];
    uint32_t delivered = 0;
    ASSERT_GE(file->read(low, 2, &delivered), 0);
    EXPECT_EQ(std::string(low, 2), std::string("\0\0", 2));
}

TEST_F(FileObjectTest, PathsThatCannotBeOpened) {
    // This file must exist: an open that merely dropped a bad surrogate would find it and wrongly
    // succeed.
    dir.write("plain.bin", pattern(4));
    fs::create_directory(dir.path("folder"));
    const std::u16string base = utf16(dir.path(""));
    // The surrogates used here lie outside U+DC80 to U+DCFF, the range that stands for raw bytes
    // in names and does open files.
    struct Case {
        const char* name;
        std::u16string path;
    } cases[] = {
        {"empty", u""},
        {"missing", base + u"missing.bin"},
        {"directory", base + u"folder"},
        {"lone high surrogate", base + u"plain.bin" + char16_t(0xD83D)},
        {"lone low surrogate", base + char16_t(0xDE00) + u"plain.bin"},
        {"reversed pair", base + char16_t(0xDE00) + char16_t(0xD83D)},
        {"high then plain", base + char16_t(0xD83D) + u"a"},
        {"longer than the OS takes", base + std::u16string(5000, u'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t accessShare : {1, 3}) {
            // Created directly, since openFile destroys the object when the open fails and the
            // object's state after that failure is what matters here.
            File file(createFileObject());
            ASSERT_TRUE(file);
            EXPECT_LT(file->open(c.path.c_str(), accessShare, accessShare, 8, 1, false), 0);
            uint8_t b;
            // Not zero beforehand, so a read on an unopened object must clear the count itself.
            uint32_t delivered = 7;
            EXPECT_LT(file->read(&b, 1, &delivered), 0);
            EXPECT_EQ(delivered, 0u);
            EXPECT_LT(file->seek(0, 0), 0);
            EXPECT_EQ(file->fileSize(), 0u);
        }
    }
}

TEST_F(FileObjectTest, NonAsciiPathsReachTheFileTheOsNamesThatWay) {
    // The names cover sequences of two, three and four bytes, the last needing a surrogate pair,
    // and 0x7F, the highest one-byte code.
    const char* names[] = {"caf\xC3\xA9.tif", "\xE6\xBC\xA2\xE5\xAD\x97.tif",
                           "smile-\xF0\x9F\x98\x80.tif", "\x7F-del.tif"};
    // Each file starts with its own tag, so opening the wrong one is caught by its content.
    uint8_t tag = 1;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        dir.write(name, {tag, 0xAB});
        File file = openFile(dir.path(name));
        ASSERT_TRUE(file);
        uint8_t got[2];
        uint32_t delivered = 0;
        ASSERT_GE(file->read(got, 2, &delivered), 0);
        EXPECT_EQ(got[0], tag);
        ++tag;
    }
}

// The name the last open handed to the system, seen through the platform's seam.
std::string lastNativeName;
// Copies the text, so the test can compare it after the open has returned.
void recordNativeName(const char* name) { lastNativeName = name; }

TEST_F(FileObjectTest, NamesThatAreNotUtf8ArriveAsTheSameBytes) {
    // Each byte that is not part of valid UTF-8 travels as U+DC80 to U+DCFF.
    const struct {
        const char* label;
        std::string bytes;
        // A stray byte becomes 0xDC00 plus its value, so E9 travels as DCE9. In the last case C3
        // A9 is valid and becomes the single unit 00E9, leaving only FE to be escaped.
        std::u16string units;
    } cases[] = {
        {"latin-1", "caf\xE9.tif", u"caf\xDCE9.tif"},
        {"every high byte alone", "\x80\xFF-\xC3.tif", u"\xDC80\xDCFF-\xDCC3.tif"},
        {"beside valid UTF-8", "\xC3\xA9\xFE.tif", u"\x00E9\xDCFE.tif"},
    };
    platform::setOpenObserver(&recordNativeName);
    uint8_t tag = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        dir.write(c.bytes, {tag, 0xCD});
        // The units are written out by hand because the converter above accepts only valid UTF-8;
        // it serves for the directory part alone.
        const std::u16string path = utf16(dir.path("")) + c.units;
        File file(createFileObject());
        ASSERT_TRUE(file);
        ASSERT_GE(file->open(path.c_str(), 1, 1, 8, 1, false), 0);
        // Compares the name as handed to the system, byte for byte.
        EXPECT_EQ(lastNativeName, dir.path(c.bytes));
        uint8_t got[2];
        uint32_t delivered = 0;
        ASSERT_GE(file->read(got, 2, &delivered), 0);
        EXPECT_EQ(got[0], tag++);
    }
    platform::setOpenObserver(nullptr);
}

TEST_F(FileObjectTest, ReopenAndCloseReleaseTheDescriptor) {
    const std::string a = dir.write("a.bin", {1, 2, 3});
    const std::string b = dir.write("b.bin", {9});
    File file = openFile(a);
    ASSERT_TRUE(file);
    const std::u16string pb = utf16(b);
    // Opens a second file without closing the first. The size changes from 3 to 1, which shows the
    // object now answers for the new one.
    ASSERT_GE(file->open(pb.c_str(), 1, 1, 8, 1, false), 0);
    EXPECT_EQ(file->fileSize(), 1u);
    file->close();
    EXPECT_EQ(file->fileSize(), 0u);
    uint8_t x;
    uint32_t delivered = 0;
    EXPECT_LT(file->read(&x, 1, &delivered), 0);
    file->close(); // a second close is harmless
}

TEST_F(FileObjectTest, SeamsFailOperationsAndCutReadsShort) {
    const std::vector<uint8_t> bytes = pattern(32);
    const std::string path = dir.write("seam.bin", bytes);

    qvseams::plan().faults = {qvseams::failEvery(qvseams::opBit(seamFileCreate))};
    // With creation failing, the factory returns null and does not throw.
    EXPECT_EQ(createFileObject(), nullptr);
    qvseams::reset();

    struct OpenCase {
        int32_t accessShare;
    } openCases[] = {{1}, {3}};
    for (const OpenCase& c : openCases) {
        File file(createFileObject());
        const std::u16string p = utf16(path);
        qvseams::plan().faults = {qvseams::failEvery(qvseams::opBit(seamFileOpen))};
        EXPECT_LT(file->open(p.c_str(), c.accessShare, c.accessShare, 8, 1, false), 0);
        // The expected list has one entry, so an open must consult the seam exactly once, with a
        // value combined from its arguments other than the path.
        EXPECT_EQ(qvseams::plan().args(qvseams::opBit(seamFileOpen)),
                  std::vector<uint64_t>{seamOpenArg(c.accessShare, c.accessShare, 8, 1, false)});
        qvseams::reset();
    }

    File file = openFile(path);
    ASSERT_TRUE(file);
    qvseams::plan().faults = {qvseams::failEvery(qvseams::opBit(seamFileSeek))};
    EXPECT_LT(file->seek(4, 0), 0);
    qvseams::reset();

    // A deliver value takes effect only when it is from 0 up to less than the count: 3 of 8 hands
    // over three bytes, while -1 and 8 hand over none. The read fails in each case.
    struct ReadCase {
        const char* name;
        int64_t shortCount;
        uint32_t expectDelivered;
    } readCases[] = {
        {"no bytes", -1, 0}, {"three of eight", 3, 3}, {"zero", 0, 0}, {"not short", 8, 0}};
    for (const ReadCase& c : readCases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(file->seek(4, 0), 0);
        qvseams::Fault read = qvseams::failEvery(qvseams::opBit(seamFileRead));
        read.deliver = c.shortCount;
        qvseams::plan().faults = {read};
        uint8_t got[8] = {};
        uint32_t delivered = 99;
        EXPECT_LT(file->read(got, 8, &delivered), 0);
        // Must come before the follow-up read, which would otherwise meet the same fault.
        qvseams::reset();
        ASSERT_EQ(delivered, c.expectDelivered);
        for (uint32_t i = 0; i < delivered; ++i)
            EXPECT_EQ(got[i], bytes[4 + i]);
        // The position moved past the delivered bytes only.
        uint8_t next = 0;
        ASSERT_GE(file->read(&next, 1, &delivered), 0);
        // After three delivered bytes the next is index 7, value 52; after none it is still index
        // 4, value 31.
        EXPECT_EQ(next, bytes[4 + c.expectDelivered]);
    }
}

// A positional read reads at its offset whatever the position, leaves the position alone, meets
// the end as a read does, and is judged by the seam as the seek and the read it replaces; its
// started callback runs only for a read bound for the system.
TEST_F(FileObjectTest, PositionalReadsAreSeekAndReadWithoutThePosition) {
    const std::vector<uint8_t> bytes = pattern(10);
    File file = openFile(dir.write("ten.bin", bytes));
    ASSERT_TRUE(file);
    struct Case {
        const char* name;
        int64_t offset;
        uint32_t count;
        uint32_t expectDelivered;
        bool ok;
    } cases[] = {
        {"whole file", 0, 10, 10, true},
        {"one short", 0, 11, 10, false},
        {"tail", 6, 8, 4, false},
        {"inside", 3, 5, 5, true},
        {"at end", 10, 1, 0, false},
        {"zero bytes at end", 10, 0, 0, true},
        {"past 4 GiB", int64_t{1} << 33, 4, 0, false},
        {"negative", -1, 1, 0, false},
    };
    int calls = 0;
    // A lambda without captures converts to a plain function pointer, so the counter has to travel
    // through the void pointer.
    auto started = [](void* count) { ++*static_cast<int*>(count); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parks the position at 2 before each case. The plain read after readAt must then return
        // index 2, value 17, whether readAt succeeded or not.
        ASSERT_GE(file->seek(2, 0), 0);
        std::vector<uint8_t> got(c.count + 1, 0xEE);
        uint32_t delivered = 999;
        EXPECT_EQ(file->readAt(c.offset, got.data(), c.count, &delivered, started, &calls) >= 0,
                  c.ok);
        ASSERT_EQ(delivered, c.expectDelivered);
        for (uint32_t i = 0; i < delivered; ++i)
            EXPECT_EQ(got[i], bytes[std::size_t(c.offset) + i]);
        EXPECT_EQ(got[c.count], 0xEE) << "wrote past the count";
        // The position is where the seek left it.
        uint8_t next = 0;
        ASSERT_GE(file->read(&next, 1, &delivered), 0);
        EXPECT_EQ(next, bytes[2]);
    }
    // Eight cases less the negative one make 7, so the zero-length read and those starting at or
    // past the end count too.
    EXPECT_EQ(calls, 7) << "every read but the negative offset's goes to the system";

    struct SeamCase {
        const char* name;
        qvseams::Fault fault;
        uint32_t expectDelivered;
    } seamCases[] = {
        {"the seek fails", qvseams::failEvery(qvseams::opBit(seamFileSeek)), 0},
        {"the read fails", qvseams::failEvery(qvseams::opBit(seamFileRead)), 0},
        {"the read delivers three", qvseams::shortRead(0, 3), 3},
    };
    for (const SeamCase& c : seamCases) {
        SCOPED_TRACE(c.name);
        qvseams::reset();
        qvseams::plan().faults = {c.fault};
        uint8_t got[6] = {};
        uint32_t delivered = 99;
        calls = 0;
        EXPECT_LT(file->readAt(4, got, 6, &delivered, started, &calls), 0);
        // A read that the seam fails or cuts short never reports itself as started, even when it
        // delivers three bytes.
        EXPECT_EQ(calls, 0);
        ASSERT_EQ(delivered, c.expectDelivered);
        for (uint32_t i = 0; i < delivered; ++i)
            EXPECT_EQ(got[i], bytes[4 + i]);
        using Log = std::vector<std::pair<int32_t, uint64_t>>;
        // The log holds pairs of operation and argument. The seek is judged first with offset 4,
        // and the read with count 6 follows only if the seek was let through.
        const Log seen = c.fault.ops == qvseams::opBit(seamFileSeek)
                             ? Log{{seamFileSeek, 4}}
                             : Log{{seamFileSeek, 4}, {seamFileRead, 6}};
        EXPECT_EQ(qvseams::plan().log, seen);
    }
}

// Threads reading one file at once, each at its own offsets, read the file's bytes.
TEST_F(FileObjectTest, PositionalReadsFromSeveralThreadsAtOnce) {
    const std::vector<uint8_t> bytes = pattern(1 << 20);
    File file = openFile(dir.write("big.bin", bytes));
    ASSERT_TRUE(file);
    qvseams::setActive(false); // several threads: no plan to keep
    constexpr int threads = 8;
    // Not a multiple of 256, the period of the pattern, so neighbouring chunks differ in content.
    // With 4096 every chunk would be identical, and data from a wrong offset would pass unnoticed.
    constexpr uint32_t chunk = 4093;
    std::vector<std::vector<uint8_t>> got(threads, std::vector<uint8_t>(bytes.size()));
    std::vector<int> failures(threads, 0);
    std::vector<std::thread> readers;
    for (int t = 0; t < threads; ++t)
        readers.emplace_back([&, t] {
            // Every thread reads the whole file, starting at a different chunk.
            const std::size_t chunks = (bytes.size() + chunk - 1) / chunk;
            // Rounding up gives 257 chunks for 1 MiB, the last holding 768 bytes, which is why the
            // length is clamped below.
            for (std::size_t k = 0; k < chunks; ++k) {
                // The modulo turns the walk into a full cycle, so a thread visits each chunk once
                // wherever it starts. Thread 7 begins at chunk 119.
                const std::size_t at = ((k + std::size_t(t) * 17) % chunks) * chunk;
                const auto n = uint32_t(std::min<std::size_t>(chunk, bytes.size() - at));
                uint32_t delivered = 0;
                // Each thread writes only to its own buffer and failure count, both sized before
                // the threads start, so the file object is the only thing they contend for.
                if (file->readAt(int64_t(at), got[std::size_t(t)].data() + at, n, &delivered) < 0)
                    ++failures[std::size_t(t)];
            }
        });
    // All readers must be finished before the plan is switched on again and before their buffers
    // are compared.
    for (std::thread& r : readers)
        r.join();
    qvseams::setActive(true);
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failures[std::size_t(t)], 0);
        EXPECT_TRUE(got[std::size_t(t)] == bytes) << "thread " << t;
    }
}

} // namespace
