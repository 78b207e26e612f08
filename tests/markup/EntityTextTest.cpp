/*
 * Checks that the replacement text of an entity points into the entity table instead of being
 * copied, and that a row without a replacement gives an empty text and still succeeds.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/CharacterEntities.h"
#include "markup/EntityText.h"

namespace {

// An empty string is answered before Data() is read, so its pointer does not matter.
std::u16string Units(const core::WideString& s) { return s.IsEmpty() ? u"" : std::u16string(s.Data(), s.Length()); }

TEST(EntityTextTest, ReplacementRefersToTheTableRow) {
    core::WideString text;
    ASSERT_TRUE(markup::EntityReplacementText(core::FindEntityByCodePoint(0x2194), text));
    EXPECT_EQ(Units(text), u"<->");
    EXPECT_EQ(text.Data(), core::EntityReplacement(core::FindEntityByCodePoint(0x2194)).data());  // no copy
    ASSERT_TRUE(markup::EntityReplacementText(core::FindEntityByCodePoint(0x2013), text));
    EXPECT_EQ(Units(text), std::u16string(1, char16_t(0x96)));  // the 1252 en dash byte
    ASSERT_TRUE(markup::EntityReplacementText(core::FindEntityByCodePoint(0x03B1), text));  // alpha: none
    EXPECT_TRUE(text.IsEmpty());
    ASSERT_TRUE(markup::EntityReplacementText(400, text));
    EXPECT_TRUE(text.IsEmpty());
}

}  // namespace
