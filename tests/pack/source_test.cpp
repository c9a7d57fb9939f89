// Faults targeted: a read that reaches past the image or file (offset + length wrapping
// around 2^64 included), an image read that copies instead of viewing, a file that
// delivers nothing not told apart from one that delivers a short read.
#include "pack/pack_source.h"
#include "pack_test_support.h"

namespace fernhollow::test {
namespace {

class PackSourceTest : public PackTest {};

TEST_F(PackSourceTest, ImageAndFileKeepTheSameBounds) {
    const std::string bytes = "0123456789";
    WriteFile(Dir() / "ten", bytes);
    const PackSource image =
        PackSource::Image(reinterpret_cast<const std::uint8_t*>(bytes.data()), 10);
    const PackSource file = PackSource::OpenFile(U(Dir() / "ten"));
    ASSERT_TRUE(file.valid());
    struct Range {
        std::uint64_t offset;
        std::size_t length;
        bool inside;
    };
    const Range table[] = {
        {0, 10, true},  {10, 0, true},  {9, 1, true},      {0, 11, false},
        {10, 1, false}, {11, 0, false}, {~0ull, 2, false}, {2, ~std::size_t{0} - 1, false},
    };
    for (const PackSource* source : {&image, &file}) {
        EXPECT_EQ(source->size(), 10u);
        for (const Range& row : table) {
            SCOPED_TRACE(std::to_string(row.offset) + "+" + std::to_string(row.length) +
                         (source->isImage() ? " image" : " file"));
            EXPECT_EQ(source->Holds(row.offset, row.length), row.inside);
            SourceBytes got;
            const SourceRead result = source->Read(row.offset, row.length, &got);
            if (!row.inside) {
                EXPECT_EQ(result, SourceRead::Outside);
            } else if (row.length != 0) {
                ASSERT_EQ(result, SourceRead::Ok);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data), got.size),
                          bytes.substr(row.offset, row.length));
            }
        }
    }
    // An image is viewed in place; a file's bytes are read into a block of their own.
    SourceBytes view;
    ASSERT_EQ(image.Read(3, 4, &view), SourceRead::Ok);
    EXPECT_EQ(view.data, reinterpret_cast<const std::uint8_t*>(bytes.data()) + 3);
    EXPECT_FALSE(view.owned);
    char header[16] = {};
    EXPECT_EQ(image.CopyTo(6, header, sizeof header), 4u);  // only what lies inside
    EXPECT_EQ(file.CopyTo(6, header, sizeof header), 4u);
    EXPECT_EQ(std::string(header, 4), "6789");
}

TEST_F(PackSourceTest, AFileThatShrankDeliversWhatIsLeft) {
    WriteFile(Dir() / "p", "0123456789");
    const PackSource file = PackSource::OpenFile(U(Dir() / "p"));
    fs::resize_file(Dir() / "p", 4);
    SourceBytes got;
    ASSERT_EQ(file.Read(2, 6, &got), SourceRead::Ok);  // still inside the length at open
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data), got.size), "23");
    EXPECT_EQ(file.Read(6, 2, &got), SourceRead::NothingRead);
    EXPECT_FALSE(PackSource::OpenFile(U(Dir() / "missing")).valid());
    EXPECT_FALSE(PackSource::OpenFile(U(Dir())).valid());  // a folder is no pack file
}

}  // namespace
}  // namespace fernhollow::test
