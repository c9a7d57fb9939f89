// The registry stand-in: the contract of create-or-open, set, delete and close, so that
// a value written through it is observable exactly as the program leaves it.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace fernhollow {
namespace {

const std::u16string kKey =
    u"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";

// The hive is shared by the whole process, so it is emptied on both sides of a test: before, to
// start from nothing, and after, to leave nothing for other tests.
class RegistryTest : public testing::Test {
  protected:
    void SetUp() override { ResetRegistry(); }
    void TearDown() override { ResetRegistry(); }
};

// Writes go through the handle while queries go by path, so a check shows what is stored in the
// hive and not just what the handle remembers.
TEST_F(RegistryTest, SetValueIsVisibleUntilDeleted) {
    RegistryKey key = RegistryCreateKey(kKey, true, RegistryAccess::AllAccess);
    ASSERT_NE(key, 0u);
    EXPECT_TRUE(RegistrySetDword(key, u"fernhollow", 11001));
    // The query gives an optional, and an empty one never equals a number, so a missing value
    // fails here as well.
    EXPECT_EQ(RegistryQueryDword(kKey, u"fernhollow"), 11001u);
    EXPECT_TRUE(RegistrySetDword(key, u"fernhollow", 7));  // overwrite
    EXPECT_EQ(RegistryQueryDword(kKey, u"fernhollow"), 7u);
    EXPECT_TRUE(RegistryDeleteValue(key, u"fernhollow"));
    EXPECT_FALSE(RegistryQueryDword(kKey, u"fernhollow").has_value());
    EXPECT_FALSE(RegistryDeleteValue(key, u"fernhollow")) << "deleting an absent value";
    RegistryCloseKey(key);
}

TEST_F(RegistryTest, PathsAndValueNamesIgnoreLetterCase) {
    RegistryKey key = RegistryCreateKey(kKey, true, RegistryAccess::SetValue);
    ASSERT_TRUE(RegistrySetDword(key, u"FernHollow", 1));
    RegistryCloseKey(key);

    // Differs from kKey in letter case and also in its trailing backslash; both must lead to the
    // same key.
    std::u16string shouted =
        u"SOFTWARE\\MICROSOFT\\internet explorer\\MAIN\\featurecontrol\\"
        u"feature_browser_emulation\\";
    EXPECT_EQ(RegistryQueryDword(shouted, u"FERNHOLLOW"), 1u);
    RegistryKey again = RegistryOpenKey(shouted, RegistryAccess::AllAccess);
    ASSERT_NE(again, 0u);
    EXPECT_TRUE(RegistryDeleteValue(again, u"fernhollow"));
    RegistryCloseKey(again);
}

TEST_F(RegistryTest, CreateMakesMissingParentsAndKeepsExistingKeysAsTheyAre) {
    // The second argument asks for a volatile key and takes effect on newly made keys. Fern is
    // made with false and stays so, although the next call passes true along the same path; A and
    // B are made by that call and become volatile.
    RegistryKey parent = RegistryCreateKey(u"Software\\Fern", false, RegistryAccess::AllAccess);
    ASSERT_NE(parent, 0u);
    RegistryKey child = RegistryCreateKey(u"Software\\Fern\\A\\B", true, RegistryAccess::AllAccess);
    ASSERT_NE(child, 0u);
    EXPECT_NE(parent, child);

    EXPECT_FALSE(RegistryKeyIsVolatile(u"Software\\Fern")) << "an existing key is not changed";
    EXPECT_TRUE(RegistryKeyIsVolatile(u"Software\\Fern\\A")) << "a created parent";
    EXPECT_TRUE(RegistryKeyIsVolatile(u"Software\\Fern\\A\\B"));
    RegistryKey opened = RegistryOpenKey(u"Software\\Fern\\A", RegistryAccess::AllAccess);
    EXPECT_NE(opened, 0u);

    RegistryCloseKey(parent);
    RegistryCloseKey(child);
    RegistryCloseKey(opened);
}

// Zero is the handle that means failure: a failed open or create returns it, and set and delete
// answer false when given it.
TEST_F(RegistryTest, InvalidAndClosedHandlesDoNothing) {
    EXPECT_EQ(RegistryOpenKey(u"Software\\Nowhere", RegistryAccess::AllAccess), 0u);
    EXPECT_EQ(RegistryCreateKey(u"", true, RegistryAccess::AllAccess), 0u);
    EXPECT_FALSE(RegistrySetDword(0, u"v", 1));
    EXPECT_FALSE(RegistryDeleteValue(0, u"v"));

    RegistryKey key = RegistryCreateKey(kKey, true, RegistryAccess::AllAccess);
    ASSERT_TRUE(RegistrySetDword(key, u"v", 1));
    RegistryCloseKey(key);
    RegistryCloseKey(key);  // twice: harmless
    RegistryCloseKey(0);
    EXPECT_FALSE(RegistrySetDword(key, u"v", 2)) << "a closed handle";
    EXPECT_FALSE(RegistryDeleteValue(key, u"v"));
    // Still 1: the attempt to store 2 through the closed handle changed nothing.
    EXPECT_EQ(RegistryQueryDword(kKey, u"v"), 1u) << "the value outlives its handle";
}

TEST_F(RegistryTest, ReadOnlyHiveRefusesEveryWrite) {
    RegistryKey key = RegistryCreateKey(kKey, true, RegistryAccess::AllAccess);
    ASSERT_TRUE(RegistrySetDword(key, u"v", 1));

    // The key was opened with full access before this point, so the refusals below show that the
    // switch is checked at the write and not just when a key is opened.
    SetRegistryReadOnly(true);
    EXPECT_EQ(RegistryCreateKey(u"Software\\New", true, RegistryAccess::AllAccess), 0u);
    EXPECT_FALSE(RegistrySetDword(key, u"v", 2));
    EXPECT_FALSE(RegistryDeleteValue(key, u"v"));
    EXPECT_EQ(RegistryQueryDword(kKey, u"v"), 1u);
    // The same call failed above for Software\New, which would have had to be made; kKey already
    // exists, so it is merely opened.
    RegistryKey existing = RegistryCreateKey(kKey, true, RegistryAccess::AllAccess);
    EXPECT_NE(existing, 0u) << "opening an existing key is not a write";

    SetRegistryReadOnly(false);
    // Works through the handle from before the switch: a read-only hive refuses writes but does
    // not close handles.
    EXPECT_TRUE(RegistryDeleteValue(key, u"v"));
    RegistryCloseKey(key);
    RegistryCloseKey(existing);
}

TEST_F(RegistryTest, ResetEmptiesTheHive) {
    RegistryKey key = RegistryCreateKey(kKey, true, RegistryAccess::AllAccess);
    ASSERT_TRUE(RegistrySetDword(key, u"v", 1));
    // The handle is left open on purpose. After the reset it must not write or bring the key back,
    // so the last check expects false.
    ResetRegistry();
    EXPECT_FALSE(RegistryQueryDword(kKey, u"v").has_value());
    EXPECT_EQ(RegistryOpenKey(kKey, RegistryAccess::AllAccess), 0u);
    EXPECT_FALSE(RegistrySetDword(key, u"v", 1)) << "handles die with the hive";
}

}  // namespace
}  // namespace fernhollow
