// Faults targeted: keys lost or mixed up when the table grows, keys that are prefixes of
// each other or share a hash slot taken as equal, a duplicate key added twice, values
// that do not survive growth, and a map not usable again after clear.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "pack/pack_test_access.h"

namespace fernhollow::test {
namespace {

std::u16string NumberedKey(int n) {
    std::u16string key = u"WWWIMAGESPIC";
    for (char c : std::to_string(n)) key.push_back(static_cast<char16_t>(c));
    return key + u".JPG";
}

PackBytes OneByte(std::uint8_t value) {
    PackBytes block(static_cast<std::uint8_t*>(std::malloc(1)));
    block.get()[0] = value;
    return block;
}

TEST(EntryMapTest, GrowsWithoutReserveAndKeepsEveryElement) {
    EntryMap map;
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.find(u"ANY"), nullptr);
    constexpr int kCount = 1000;  // many times the first table size
    for (int n = 0; n < kCount; ++n) {
        auto [element, added] = map.try_emplace(NumberedKey(n));
        ASSERT_TRUE(added) << n;
        EXPECT_EQ(element->index, 0);
        EXPECT_FALSE(element->data);
        element->index = n;
        element->size = 1;
        element->data = OneByte(static_cast<std::uint8_t>(n));
    }
    EXPECT_EQ(map.size(), static_cast<std::size_t>(kCount));
    for (int n = 0; n < kCount; ++n) {
        const CachedEntry& element = map.at(NumberedKey(n));
        EXPECT_EQ(element.index, n);
        ASSERT_TRUE(element.data);
        EXPECT_EQ(element.data.get()[0], static_cast<std::uint8_t>(n));
    }
    // A key already there is found, not added again, and keeps its value.
    auto [again, added] = map.try_emplace(NumberedKey(7));
    EXPECT_FALSE(added);
    EXPECT_EQ(again->index, 7);
    EXPECT_EQ(map.size(), static_cast<std::size_t>(kCount));
}

TEST(EntryMapTest, KeysThatArePrefixesOfEachOtherStayApart) {
    EntryMap map;
    map.reserve(2);  // a small table: the keys below share slots
    const std::vector<std::u16string> keys = {u"", u"A", u"AB", u"ABC", u"B", u"BA", u"ABC.CSS"};
    for (std::size_t k = 0; k < keys.size(); ++k) {
        auto [element, added] = map.try_emplace(keys[k]);
        ASSERT_TRUE(added) << k;
        element->index = static_cast<std::int32_t>(k);
    }
    EXPECT_EQ(map.size(), keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        ASSERT_NE(map.find(keys[k]), nullptr) << k;
        EXPECT_EQ(map.find(keys[k])->index, static_cast<std::int32_t>(k));
    }
    EXPECT_EQ(map.find(u"ABCD"), nullptr);
    EXPECT_EQ(map.find(u"abc"), nullptr);  // the map compares exactly; keys are upper case
    EXPECT_THROW(map.at(u"C"), std::out_of_range);
    const EntryMap& view = map;
    EXPECT_EQ(view.at(u"BA").index, 5);
    EXPECT_THROW(view.at(u"AA"), std::out_of_range);
}

TEST(EntryMapTest, ClearEmptiesAndTheMapIsUsableAgain) {
    EntryMap map;
    map.reserve(57);
    map.try_emplace(u"WWWINDEX.HTML").first->data = OneByte(1);
    map.try_emplace(u"WWWMAIN.CSS");
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(map.find(u"WWWINDEX.HTML"), nullptr);
    auto [element, added] = map.try_emplace(u"WWWINDEX.HTML");
    EXPECT_TRUE(added);
    EXPECT_FALSE(element->data);
    EXPECT_EQ(map.size(), 1u);
    element->index = 3;
    // reserve after elements exist keeps them and their values.
    map.reserve(1000);
    ASSERT_NE(map.find(u"WWWINDEX.HTML"), nullptr);
    EXPECT_EQ(map.find(u"WWWINDEX.HTML")->index, 3);
    EXPECT_EQ(map.size(), 1u);
}

}  // namespace
}  // namespace fernhollow::test
