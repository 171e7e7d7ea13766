// The settings dialog contract, with the library loaded as the shared object
// and a dialog library of the tests beside it.
#include <gtest/gtest.h>

#include <string>

#include "kolvane.h"
#include "support/test_host.h"

namespace {

mpeg_v_settings record()
{
    mpeg_v_settings s;
    vantorVideoDefaults(&s, KOLVANE_PRESET_DVD, 1);
    s.horizontal_size = 720;
    s.vertical_size = 576;
    return s;
}

int32_t gop_after_new(const char* profile_lines, const char* dialog_result)
{
    test_host::scoped_profile profile(profile_lines);
    setenv("ORMISH_RESULT", dialog_result, 1);
    mpeg_v_settings s = record();
    video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, 0, 0, 0);
    EXPECT_NE(e, nullptr);
    vantorVideoFree(e);
    return s.i_frame_distance;
}

}  // namespace

TEST(SettingsDialog, AcceptedDialogRewritesTheHostRecord)
{
    EXPECT_EQ(gop_after_new("DisplaySettings=1\n", "0"), 7);
}

TEST(SettingsDialog, RefusedDialogLeavesTheRecord)
{
    EXPECT_EQ(gop_after_new("DisplaySettings=1\n", "1"), record().i_frame_distance);
}

TEST(SettingsDialog, NotAskedForWithoutTheKey)
{
    EXPECT_EQ(gop_after_new("DisplaySettings=0\n", "0"), record().i_frame_distance);
}

// What the dialog hands back passes the general rules before it is coded:
// a chroma format the encoder cannot code is refused with the rule's message.
TEST(SettingsDialog, RecordHandedBackIsCheckedAgain)
{
    test_host::scoped_profile profile("DisplaySettings=1\n");
    setenv("ORMISH_RESULT", "0", 1);
    for (const char* chroma : {"0", "3", "9"}) {
        setenv("ORMISH_CHROMA_FORMAT", chroma, 1);
        test_host::messages().clear();
        mpeg_v_settings s = record();
        video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, 0, 0, 0);
        EXPECT_EQ(e, nullptr) << "chroma_format " << chroma;
        ASSERT_EQ(test_host::messages().errors.size(), 1u) << "chroma_format " << chroma;
        EXPECT_EQ(test_host::messages().errors[0],
                  std::string("V049:Invalid video chroma format (") + chroma + "), range is 1 .. 2");
        vantorVideoFree(e);
    }
    unsetenv("ORMISH_CHROMA_FORMAT");
    test_host::memory_output out;
    mpeg_v_settings s = record();
    video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, 0, 0, 0);
    ASSERT_NE(e, nullptr) << "a record the dialog keeps valid";
    EXPECT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 0);
    EXPECT_EQ(vantorVideoDone(e, 0), 0);
    vantorVideoFree(e);
}
