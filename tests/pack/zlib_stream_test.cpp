// Faults targeted: the libdeflate read path disagreeing with zlib's uncompress and crc32
// on the same streams (space offered, shorter output, damaged or truncated streams).
#include "pack/zlib_stream.h"

#include <zlib.h>

#include "pack_test_support.h"

namespace fernhollow::test {
namespace {

// Feeds the same zlib streams to zlib's uncompress and to InflateZlib and expects the same
// verdict, size and bytes. Compress makes the streams, and WithZlib and WithLibdeflate each reduce
// one call to an Outcome. The case table states the expected verdict too, so both going wrong
// together is still noticed. Crc32Of is held against zlib's crc32 in the same way, and
// MaxInflatedSize against a highly compressible input.
std::string Compress(const std::string& data, int level) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uLong>(data.size()), level),
              Z_OK);
    // compress2 has replaced the bound in size with the real length. Without this cut the stream
    // would end in zero padding, and the truncation cases would remove padding instead of the
    // trailer.
    out.resize(size);
    return out;
}

// A failed call is always {false, 0, {}}, so partial output left by either library never enters
// the comparison.
struct Outcome {
    bool ok;
    std::size_t size;
    std::string data;
};

Outcome WithZlib(const std::string& stream, std::size_t space) {
    std::string out(space + 1, '\0');  // one spare byte: uncompress is told `space`
    uLongf size = static_cast<uLongf>(space);
    const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                              reinterpret_cast<const Bytef*>(stream.data()),
                              static_cast<uLong>(stream.size()));
    if (rc != Z_OK)
        return {false, 0, {}};
    out.resize(size);
    return {true, size, out};
}

Outcome WithLibdeflate(const std::string& stream, std::size_t space) {
    std::string out(space, '\0');
    std::size_t size = 0;
    // With no space the output pointer is null: a stream with data must then fail, while the
    // stream of empty data must succeed with size 0.
    const bool ok =
        InflateZlib(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size(),
                    space ? reinterpret_cast<std::uint8_t*>(out.data()) : nullptr, space, &size);
    if (!ok)
        return {false, 0, {}};
    out.resize(size);
    return {true, size, out};
}

TEST(ZlibStream, InflateAgreesWithUncompress) {
    const std::string text = std::string(3000, 'a') + "tail of the text" + NoiseBytes(500);
    const std::string stream = Compress(text, 9);
    std::string damaged = stream;
    damaged[stream.size() / 2] = static_cast<char>(damaged[stream.size() / 2] ^ 0x40);
    // The last byte belongs to the Adler-32 trailer, so the deflate data stays intact and only the
    // checksum comparison can reject this stream.
    std::string badAdler = stream;
    badAdler.back() = static_cast<char>(badAdler.back() ^ 1);
    std::string badHeader = stream;
    // The low four bits name the method, 8 for deflate; 0x79 turns them into 9.
    badHeader[0] = 0x79;
    std::string dictionary = stream;
    dictionary[1] = static_cast<char>(dictionary[1] | 0x20);  // FDICT, FCHECK now wrong too
    struct Case {
        const char* name;
        std::string stream;
        std::size_t space;
        bool ok;
    };
    // Cutting 4 bytes removes just the Adler-32 trailer; cutting 5 also takes the last byte of the
    // deflate data.
    const Case cases[] = {
        {"exact space", stream, text.size(), true},
        {"more space: shorter output accepted", stream, text.size() + 100, true},
        {"one byte too little space", stream, text.size() - 1, false},
        {"no space", stream, 0, false},
        {"truncated stream", stream.substr(0, stream.size() - 5), text.size(), false},
        {"truncated before the trailer", stream.substr(0, stream.size() - 4), text.size(), false},
        {"only the header", stream.substr(0, 2), text.size(), false},
        {"empty input", std::string(), text.size(), false},
        {"damaged data", damaged, text.size(), false},
        {"wrong Adler-32", badAdler, text.size(), false},
        {"bad header", badHeader, text.size(), false},
        {"dictionary flag", dictionary, text.size(), false},
        {"trailing bytes after the stream", stream + "garbage", text.size(), true},
        {"level 0 stream", Compress(text, 0), text.size(), true},
        {"level 1 stream", Compress(text, 1), text.size() + 1, true},
        {"empty data, no space", Compress("", 9), 0, true},
        {"empty data, some space", Compress("", 9), 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome z = WithZlib(c.stream, c.space);
        const Outcome d = WithLibdeflate(c.stream, c.space);
        EXPECT_EQ(z.ok, c.ok);
        EXPECT_EQ(d.ok, z.ok);
        EXPECT_EQ(d.size, z.size);
        EXPECT_EQ(d.data, z.data);
    }
}

TEST(ZlibStream, Crc32AgreesWithZlib) {
    const std::string inputs[] = {"", "a", "123456789", NoiseBytes(100000),
                                  std::string(70000, '\0')};
    for (const std::string& data : inputs) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        const auto z = static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(data.size())));
        EXPECT_EQ(Crc32Of(bytes, data.size()), z) << data.size();
    }
    // A fixed, well-known check value, independent of the linked zlib; it also pins lowercase
    // digits.
    EXPECT_EQ(CrcText(Crc32Of(reinterpret_cast<const std::uint8_t*>("123456789"), 9)), u"cbf43926");
    // Leading zeros must be kept, so that the text has eight digits.
    EXPECT_EQ(CrcText(0x0000abcdu), u"0000abcd");
}

// A 258-byte match can cost as little as two bits, so one stream byte yields at most 1032 bytes;
// these 4194304 zeros need at least 4065 bytes of stream.
TEST(ZlibStream, MaxInflatedSizeBoundsTheDensestStream) {
    // A long run of one byte is deflate's best case.
    const std::string zeros(4 * 1048576, '\0');
    const std::string stream = Compress(zeros, 9);
    EXPECT_GE(MaxInflatedSize(stream.size()), zeros.size());
}

}  // namespace
}  // namespace fernhollow::test
