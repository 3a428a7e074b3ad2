// hemiview stream between two ffmpeg processes, as the documentation shows
// it; skipped where ffmpeg is not installed.
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "image_io.h"
#include "tool_runner.h"

namespace hvtest {
namespace {

class FfmpegPipe : public ToolTest {};

TEST_F(FfmpegPipe, DewarpsFramesBetweenTwoFfmpegProcesses) {
    if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_EQ(RunHemiview({"sample", "-o", Path("sample.png"), "--size", "320x240"}).exitCode, 0);
    // Each process of the pipe is bounded, so a hang fails instead of stalling.
    const std::string bound = "timeout 60 ";
    std::string pipeline =
        bound + "ffmpeg -nostdin -loglevel error -loop 1 -i '" + Path("sample.png") +
        "' -frames:v 12 -f rawvideo -pix_fmt rgb24 - | " + bound + "'" + HEMIVIEW_CLI_PATH +
        "' stream view --input-size 320x240 --pix-fmt rgb24 --size 160x120 --tilt -45 --sweep 30 | " + bound +
        "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt rgb24 -s 160x120 -r 25 -i - -f rawvideo '" +
        Path("view.raw") + "'";
    std::string command = "bash -o pipefail -c \"" + pipeline + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string frames = ReadFile(Path("view.raw"));
    const size_t frame = 160 * 120 * 3;
    ASSERT_EQ(frames.size(), 12 * frame);
    // PNG and raw video are lossless: the sixth frame is the view panned by 150.
    ASSERT_EQ(RunHemiview({"view", Path("sample.png"), "-o", Path("view.png"), "--size", "160x120", "--tilt", "-45",
                           "--pan", "150"})
                  .exitCode,
              0);
    hvtool::Image view = hvtool::ReadImageFile(Path("view.png"));
    EXPECT_EQ(frames.substr(5 * frame, frame), std::string(view.pixels.begin(), view.pixels.end()));
}

// The pipes of docs/tool.md's stream section, run as written (with the
// built tool first on PATH), in a fresh directory: each ends well and writes
// the video it names, every frame of the four-second clip in it.
TEST_F(FfmpegPipe, TheDocumentedPipesWorkAsWritten) {
    if (access("/usr/bin/ffmpeg", X_OK) != 0 || access("/usr/bin/ffprobe", X_OK) != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string doc = ReadFile(SourcePath("docs/tool.md"));
    const size_t from = doc.find("## stream"), to = doc.find("## Files and errors");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::string section = doc.substr(from, to - from);
    std::string script = "set -euo pipefail\n";
    const std::regex block("```sh\n([^`]*)```");
    int blocks = 0;
    for (std::sregex_iterator it(section.begin(), section.end(), block), end; it != end; ++it, ++blocks)
        script += (*it)[1].str();
    ASSERT_GE(blocks, 3);
    WriteFile(Path("pipes.sh"), script);
    std::string tools = HEMIVIEW_CLI_PATH;
    tools = tools.substr(0, tools.rfind('/'));
    const std::string command = "cd '" + dir_ + "' && PATH='" + tools + "':\"$PATH\" timeout 300 bash pipes.sh";
    ASSERT_EQ(std::system(command.c_str()), 0) << script;
    for (const char* video : {"view.mp4", "panorama.mp4", "tour.mp4"}) {
        SCOPED_TRACE(video);
        const std::string probe = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                  "stream=nb_read_frames -of csv=p=0 '" + Path(video) + "' > '" + Path("frames.txt") + "'";
        ASSERT_EQ(std::system(probe.c_str()), 0);
        EXPECT_EQ(ReadFile(Path("frames.txt")), "100\n");
    }
}

}  // namespace
}  // namespace hvtest
