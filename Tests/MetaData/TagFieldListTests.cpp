/*
 * Checks a list of tag fields whose order and repeated names matter: lookups ignore case and take
 * the first match, while changes touch only keys spelled exactly alike.
 */
#include "MetaData/TagFieldList.h"

#include <gtest/gtest.h>

using PN::TagFieldList;

TEST(TagFieldList, ReadsIgnoringCaseAndChangesExactKeys)
{
    TagFieldList list = {{"TITLE", "A"}, {"title", "B"}, {"ARTIST", "X"}, {"ARTIST", "Y"}, {"Custom", "kept"}};
    EXPECT_EQ(PN::GetTagField(list, "title"), "A") << "the first match, case ignored";
    EXPECT_EQ(PN::GetTagField(list, "CUSTOM"), "kept");
    EXPECT_EQ(PN::GetTagField(list, "album"), "");
    // Comparing addresses shows that the returned reference does not point into the temporary
    // list.
    EXPECT_EQ(&PN::GetTagField(list, "album"), &PN::GetTagField(TagFieldList(), "year")) << "one empty text";

    // Only "title" is removed and the new value goes to the end, so the lookup still finds "TITLE"
    // first.
    PN::SetTagField(list, "title", "C");
    EXPECT_EQ(list, (TagFieldList{{"TITLE", "A"}, {"ARTIST", "X"}, {"ARTIST", "Y"}, {"Custom", "kept"}, {"title", "C"}}));
    EXPECT_EQ(PN::GetTagField(list, "title"), "A");

    PN::SetTagField(list, "TITLE", "");
    EXPECT_EQ(list, (TagFieldList{{"ARTIST", "X"}, {"ARTIST", "Y"}, {"Custom", "kept"}, {"title", "C"}}))
        << "an empty value deletes the field and adds nothing";

    PN::AddTagField(list, "ARTIST", "Z");
    PN::RemoveTagField(list, "artist");
    EXPECT_EQ(list.size(), 5u) << "removal is case-sensitive";
    PN::RemoveTagField(list, "ARTIST");
    EXPECT_EQ(list, (TagFieldList{{"Custom", "kept"}, {"title", "C"}}));
}
