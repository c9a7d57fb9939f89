// Faults targeted: a build with kept streams that differs from one without, a changed file
// packed from its old stream, a kept stream not taken when it is good (everything is
// compressed again), and a damaged, cut or foreign kept file taken into the pack.
#include "pack/stream_cache.h"

#include <cstring>

#include "pack/zlib_stream.h"
#include "pack_test_support.h"

namespace fernhollow::test {
namespace {

class PackStreamCache : public PackTest {
  protected:
    void SetUp() override {
        PackTest::SetUp();
        site_ = Dir() / "site";
        cache_ = Dir() / "streams";
        WriteFile(site_ / "a.txt", WordBytes(200000, 1));
        WriteFile(site_ / "b.txt", WordBytes(5000, 2));
        WriteFile(site_ / "big.txt", WordBytes(2500000, 3));  // three parts of 1 MiB buffers
    }

    // The site packed with libdeflate on 4 jobs, with the kept streams or without.
    std::string Build(bool withCache, std::int32_t memoryMB = 1) {
        PackPtr pack;
        Object(pack)->buildSettings = {Compressor::Libdeflate, 4, withCache ? U(cache_) : u""};
        pack->ops->AddFolder(pack.get(), U(site_), u"*.*", 9, kRecursive, kOnThisThread);
        const fs::path out = Dir() / (withCache ? "cached.pack" : "plain.pack");
        pack->ops->CreatePack(pack.get(), U(out), kOnThisThread, memoryMB);
        return ReadFile(out);
    }

    // The kept file of the data (one of its subfolders holds it).
    fs::path KeptFileOf(const std::string& data) const {
        const std::string name = Crc32Text(data) + "-" + std::to_string(data.size());
        for (const auto& item : fs::recursive_directory_iterator(cache_)) {
            if (item.path().filename() == name)
                return item.path();
        }
        return {};
    }

    // A kept file as the cache writes it: magic, stream length, stream CRC-32, stream.
    static std::string KeptBytes(const std::string& stream) {
        std::string bytes = "fhs1";
        const auto length = static_cast<std::uint32_t>(stream.size());
        const std::uint32_t crc =
            Crc32Of(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
        bytes.append(reinterpret_cast<const char*>(&length), 4);
        bytes.append(reinterpret_cast<const char*>(&crc), 4);
        return bytes + stream;
    }

    std::string StreamOf(const std::string& pack, const std::string& name) const {
        for (const RawRecord& record : RawPack::Parse(pack).records) {
            if (record.path == U("\\site\\" + name))
                return record.stream;
        }
        return {};
    }

    fs::path site_;
    fs::path cache_;
};

TEST_F(PackStreamCache, KeptStreamsAreTakenAndChangedFilesCompressed) {
    const std::string plain = Build(false);
    EXPECT_EQ(Build(true), plain);
    std::size_t kept = 0;
    for (const auto& item : fs::recursive_directory_iterator(cache_))
        kept += item.is_regular_file() ? 1 : 0;
    EXPECT_EQ(kept, 5u);  // a, b and the three parts of big
    EXPECT_EQ(Build(true), plain);

    // A good kept stream is taken as it is: a planted one (zlib level 1 of the same data,
    // valid but different from what libdeflate writes) shows up in the pack.
    const std::string a = ReadFile(site_ / "a.txt");
    const std::string planted = ZlibCompress(a, 1);
    ASSERT_NE(planted, StreamOf(plain, "a.txt"));
    WriteFile(KeptFileOf(a), KeptBytes(planted));
    EXPECT_EQ(StreamOf(Build(true), "a.txt"), planted);

    // A changed file is compressed from its new data; the others are still taken.
    WriteFile(site_ / "b.txt", WordBytes(6000, 9));
    const std::string changed = Build(true);
    EXPECT_EQ(StreamOf(changed, "a.txt"), planted);
    EXPECT_EQ(StreamOf(changed, "b.txt"), StreamOf(Build(false), "b.txt"));
    EXPECT_FALSE(KeptFileOf(ReadFile(site_ / "b.txt")).empty());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PackStreamCache, DamagedOrForeignKeptFilesAreNeverTaken) {
    const std::string plain = Build(false);
    Build(true);
    const std::string a = ReadFile(site_ / "a.txt");
    const fs::path file = KeptFileOf(a);
    ASSERT_FALSE(file.empty());
    const std::string good = ReadFile(file);
    // Another data's stream under a's name, with a header that fits it.
    const std::string foreign = KeptBytes(ZlibCompress(WordBytes(a.size(), 77), 9));
    struct Row {
        const char* what;
        std::string bytes;
    };
    std::string flipped = good;
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x20);
    std::string badMagic = good;
    badMagic[0] = 'x';
    std::string longer = good;
    std::uint32_t length = 0;
    std::memcpy(&length, longer.data() + 4, 4);
    ++length;
    std::memcpy(longer.data() + 4, &length, 4);
    const Row rows[] = {
        {"cut by one byte", good.substr(0, good.size() - 1)},
        {"a byte of the stream changed", flipped},
        {"not a kept file", badMagic},
        {"a stated length past the file", longer},
        {"the stream of other data", foreign},
        {"empty", ""},
    };
    for (const Row& row : rows) {
        WriteFile(file, row.bytes);
        EXPECT_EQ(Build(true), plain) << row.what;
        EXPECT_EQ(ReadFile(file), good) << row.what << ": written again";
    }
}

// A record long enough to be compressed in pieces is kept and checked alike.
TEST_F(PackStreamCache, LongRecordsAreKeptAndCheckedToo) {
    const std::string a = WordBytes((4u << 20) + 1, 5);
    WriteFile(site_ / "a.txt", a);
    const std::string plain = Build(false, 5);
    EXPECT_EQ(Build(true, 5), plain);
    const fs::path file = KeptFileOf(a);
    ASSERT_FALSE(file.empty());
    const std::string planted = ZlibCompress(a, 1);
    WriteFile(file, KeptBytes(planted));
    EXPECT_EQ(StreamOf(Build(true, 5), "a.txt"), planted);
    std::string damaged = KeptBytes(planted);
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 1);
    WriteFile(file, damaged);
    EXPECT_EQ(Build(true, 5), plain);
}

}  // namespace
}  // namespace fernhollow::test
