// A video file never makes the program read other files: what points elsewhere is
// refused with a clear message, and a name that looks like an address or a protocol is
// a local file like any other. The files pointed at are watched for being opened.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/media/SMediaFile.h"
#include "engine/source/SFrameSource.h"
#include "tests/common/ReferringFiles.h"

namespace fs = std::filesystem;

TEST(SingleFile, OpensTheNamedFileAndNothingItPointsTo) {
    std::vector<SReferringCase> cases;
    const std::string dir = MakeReferringFolder(&cases);
    const fs::path before = fs::current_path();
    fs::current_path(dir);  // the names are relative, as a user types them
    for (const SReferringCase& c : cases) {
        SCOPED_TRACE(c.m_pszWhat);
        SOpenWatch watch(ReferredFiles(dir));
        ASSERT_TRUE(watch.Ok());
        std::string error;
        std::shared_ptr<SMediaFile> file = SMediaFile::Open(c.m_strName, &error);
        EXPECT_EQ(file != nullptr, c.m_bOpens) << error;
        if (file) {
            // Every packet read, as a conversion would.
            AVPacket* packet = av_packet_alloc();
            int packets = 0;
            while (av_read_frame(file->Context(), packet) >= 0) {
                ++packets;
                av_packet_unref(packet);
            }
            av_packet_free(&packet);
            EXPECT_GT(packets, 0);
            // Opened as the analysis opens it: its facts and timecode come from the named
            // file alone.
            SSourceResult result;
            const auto source = SFrameSource::Open(c.m_strName, &result);
            if (source) {
                EXPECT_EQ(source->Facts().m_strFile, c.m_strName);
                EXPECT_FALSE(source->Timecode().Has());
            }
        } else {
            EXPECT_NE(error.find(c.m_strName), std::string::npos) << error;
            EXPECT_NE(error.find(c.m_pszMessage), std::string::npos) << error;
        }
        file.reset();
        EXPECT_EQ(watch.Opened(), std::vector<std::string>{});
    }
    fs::current_path(before);
}
