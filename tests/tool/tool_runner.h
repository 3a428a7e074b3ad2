// Runs the built hemiview program as a child process, as a user or a script
// would, and collects what it prints and how it ends.
#ifndef HEMIVIEW_TESTS_TOOL_RUNNER_H
#define HEMIVIEW_TESTS_TOOL_RUNNER_H

#include <sys/types.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hemiview_camera.h>

#include "image.h"

namespace hvtest {

struct RunResult {
    int exitCode = -1;  // -1 when ended by a signal
    int signal = 0;     // the signal that ended it, or 0
    long maxRssKb = 0;  // the child's peak resident memory
    std::string out;
    std::string err;
};

// Every child gets this long before an alarm ends it, so a hang fails the
// test instead of stalling the run.
constexpr unsigned kChildSeconds = 60;

// stdinPath empty: standard input is /dev/null.
RunResult RunHemiview(const std::vector<std::string>& args, const std::string& stdinPath = "");
// The same with standard output going to the file outPath (result.out stays empty).
RunResult RunHemiviewTo(const std::vector<std::string>& args, const std::string& stdinPath,
                        const std::string& outPath);

// Starts the program with the given descriptors as its standard streams.
pid_t SpawnHemiview(const std::vector<std::string>& args, int stdinFd, int stdoutFd, int stderrFd);
// Waits for a child started by SpawnHemiview.
RunResult WaitFor(pid_t child);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

// A fresh directory per test, removed afterwards.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // The names in the directory, sorted.
    std::vector<std::string> Listing() const;

    std::string dir_;
};

// The source tree (for the documentation's commands).
std::string SourcePath(const std::string& relative);

// A sample frame of the given size and circle, channels 1 (luma), 2, 3 or 4
// (opaque alpha).
hvtool::Image SampleFrame(int width, int height, double cx, double cy, double radius, int channels = 3,
                          hemiview::LensModel lens = hemiview::LensModel::kEquidistant);
hvtool::Image WithChannels(const hvtool::Image& rgb, int channels);

}  // namespace hvtest

#endif
