/*
 * Runs the hemiview executable as a child process and gathers what it wrote, how it ended and its
 * peak memory. The two Run functions open the child's files, start it with SpawnHemiview and reap
 * it with WaitFor; a test that must act meanwhile calls those two itself. Captured output goes to
 * files, so a child with much to say cannot block on a full pipe while the parent waits. The rest
 * gives tests a directory of their own and sample frames.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sample_scene.h"

namespace hvtest {

pid_t SpawnHemiview(const std::vector<std::string>& args, int stdinFd, int stdoutFd, int stderrFd) {
    std::vector<std::string> all = {HEMIVIEW_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of all, which must not change from here until execv.
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // The copies made by dup2 survive execv even when the caller's descriptors are
        // close-on-exec. The caller still owns its own and closes them.
        dup2(stdinFd, 0);
        dup2(stdoutFd, 1);
        dup2(stderrFd, 2);
        // A pending alarm outlasts execv, so a tool that hangs is ended by SIGALRM and WaitFor
        // reports the signal.
        alarm(kChildSeconds);
        execv(argv[0], argv.data());
        // Reached when execv fails. _exit skips the exit handlers and buffered output inherited
        // from the test process.
        _exit(127);
    }
    return child;
}

RunResult WaitFor(pid_t child) {
    RunResult result;
    int status = 0;
    struct rusage usage {};
    // wait4 gives the usage of this one child, so peaks of separate runs can be compared. An
    // interrupted wait is taken up again.
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.maxRssKb = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

RunResult RunHemiview(const std::vector<std::string>& args, const std::string& stdinPath) {
    // mkostemp writes the chosen name over the X's, hence arrays and not string literals.
    char outName[] = "/tmp/hemiview-out-XXXXXX";
    char errName[] = "/tmp/hemiview-err-XXXXXX";
    int out = mkostemp(outName, O_CLOEXEC);
    int err = mkostemp(errName, O_CLOEXEC);
    int in = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(in, 0) << stdinPath;
    RunResult result = WaitFor(SpawnHemiview(args, in, out, err));
    close(in);
    close(out);
    close(err);
    result.out = ReadFile(outName);
    result.err = ReadFile(errName);
    unlink(outName);
    unlink(errName);
    return result;
}

RunResult RunHemiviewTo(const std::vector<std::string>& args, const std::string& stdinPath,
                        const std::string& outPath) {
    char errName[] = "/tmp/hemiview-err-XXXXXX";
    int err = mkostemp(errName, O_CLOEXEC);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(out, 0) << outPath;
    int in = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(in, 0) << stdinPath;
    // Standard output went to outPath, so result.out is left unfilled.
    RunResult result = WaitFor(SpawnHemiview(args, in, out, err));
    close(in);
    close(out);
    close(err);
    result.err = ReadFile(errName);
    unlink(errName);
    return result;
}

std::string SourcePath(const std::string& relative) { return std::string(HEMIVIEW_SOURCE_DIR) + "/" + relative; }

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void ToolTest::SetUp() {
    std::string pattern = ::testing::TempDir() + "hemiview-tool-XXXXXX";
    // mkdtemp changes its argument in place and needs a terminated, writable buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name.data();
}

void ToolTest::TearDown() { std::filesystem::remove_all(dir_); }

std::vector<std::string> ToolTest::Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    // Directory order is unspecified; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Expects three channels in rgb. One or two channels get luma, three or four keep the colours, and
// two or four end in an opaque alpha of 255.
hvtool::Image WithChannels(const hvtool::Image& rgb, int channels) {
    if (channels == 3) return rgb;
    hvtool::Image out(rgb.width, rgb.height, channels);
    for (size_t i = 0, n = static_cast<size_t>(rgb.width) * rgb.height; i < n; ++i) {
        const uint8_t* p = &rgb.pixels[i * 3];
        uint8_t* q = &out.pixels[i * channels];
        if (channels <= 2) {
            q[0] = static_cast<uint8_t>(std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
        } else {
            std::copy(p, p + 3, q);
        }
        if (channels == 2 || channels == 4) q[channels - 1] = 255;
    }
    return out;
}

hvtool::Image SampleFrame(int width, int height, double cx, double cy, double radius, int channels,
                          hemiview::LensModel lens) {
    hvtool::SampleOptions options;
    options.width = width;
    options.height = height;
    options.centerX = cx;
    options.centerY = cy;
    options.radius = radius;
    options.supersampling = 2;
    options.lens = lens;
    return WithChannels(hvtool::RenderSample(options), channels);
}

}  // namespace hvtest
