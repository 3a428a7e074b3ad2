// Where the file commands read their input from: files, named pipes, process
// substitution and standard input read alike; images larger than the camera
// layer takes are refused from their header, before memory is taken for them.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "image_io.h"
#include "tool_runner.h"

namespace hvtest {
namespace {

using hvtool::Image;

// Runs a bash script with $0 the tool and $1... the arguments, as a user's
// shell would, its standard output going to outPath.
RunResult RunBash(const std::string& script, const std::vector<std::string>& args, const std::string& outPath) {
    char errName[] = "/tmp/hemiview-err-XXXXXX";
    const int err = mkostemp(errName, O_CLOEXEC);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<std::string> all = {"/bin/bash", "-c", script, HEMIVIEW_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        alarm(kChildSeconds);
        execv(argv[0], argv.data());
        _exit(127);
    }
    RunResult result = WaitFor(child);
    close(in);
    close(out);
    close(err);
    result.err = ReadFile(errName);
    unlink(errName);
    return result;
}

// A process that writes bytes into a named pipe: its open waits for the
// reader, so no other synchronisation is needed.
pid_t WriteIntoFifo(const std::string& fifo, const std::string& bytes) {
    const pid_t writer = fork();
    if (writer == 0) {
        alarm(kChildSeconds);
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) _exit(2);
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) _exit(3);
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    return writer;
}

class Input : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        const Image frame = SampleFrame(320, 240, 160, 120, 115);
        hvtool::WriteImageFile(Path("in.png"), frame);
        hvtool::WriteImageFile(Path("in.jpg"), frame);
    }
};

struct CommandCase {
    std::vector<std::string> args;  // before IN
    bool toFile;                    // -o OUT, else standard output is the result
};

TEST_F(Input, PipesFifosAndStandardInputReadLikeTheFile) {
    const std::vector<CommandCase> commands = {
        {{"view"}, true}, {{"panorama"}, true}, {{"layout", "quad"}, true}, {{"detect", "--json"}, false}};
    for (const char* input : {"in.png", "in.jpg"}) {
        for (const CommandCase& command : commands) {
            SCOPED_TRACE(command.args[0] + " " + input);
            auto argsFor = [&](const std::string& in, const std::string& out) {
                std::vector<std::string> args = command.args;
                args.push_back(in);
                if (command.toFile) args.insert(args.end(), {"-o", out});
                return args;
            };
            const std::string& expectedOut = command.toFile ? Path("file.png") : Path("file.txt");
            RunResult file = RunHemiviewTo(argsFor(Path(input), expectedOut), "", Path("file.txt"));
            ASSERT_EQ(file.exitCode, 0) << file.err;
            const std::string expected = ReadFile(expectedOut);
            ASSERT_FALSE(expected.empty());
            auto resultOf = [&](const RunResult& run, const std::string& out) {
                EXPECT_EQ(run.exitCode, 0) << run.err;
                EXPECT_EQ(run.err, "");
                return ReadFile(command.toFile ? out : Path("stdout.txt"));
            };

            // A named pipe, written by another process.
            const std::string fifo = Path("fifo");
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            const pid_t writer = WriteIntoFifo(fifo, ReadFile(Path(input)));
            RunResult fromFifo = RunHemiviewTo(argsFor(fifo, Path("fifo.png")), "", Path("stdout.txt"));
            RunResult wrote = WaitFor(writer);
            EXPECT_EQ(wrote.exitCode, 0) << "the writer did not get its bytes through";
            EXPECT_TRUE(resultOf(fromFifo, Path("fifo.png")) == expected) << "through a named pipe";
            unlink(fifo.c_str());

            // Process substitution: a /dev/fd name of a pipe.
            std::vector<std::string> args = argsFor("<(cat \"$1\")", "\"$2\"");
            std::string script = "exec \"$0\"";
            for (const std::string& a : args) script += " " + (a[0] == '<' || a[0] == '"' ? a : "'" + a + "'");
            RunResult substituted = RunBash(script, {Path(input), Path("sub.png")}, Path("stdout.txt"));
            EXPECT_TRUE(resultOf(substituted, Path("sub.png")) == expected) << "through process substitution";

            // "-": standard input, a pipe.
            script = "cat \"$1\" | \"$0\"";
            for (const std::string& a : argsFor("-", "\"$2\""))
                script += " " + (a[0] == '"' ? a : "'" + a + "'");
            RunResult piped = RunBash(script, {Path(input), Path("piped.png")}, Path("stdout.txt"));
            EXPECT_TRUE(resultOf(piped, Path("piped.png")) == expected) << "through standard input";
        }
    }
}

TEST_F(Input, StandardInputIsNamedAndNeverATerminal) {
    WriteFile(Path("notes.txt"), "plain text\n");
    RunResult text = RunHemiview({"view", "-", "-o", Path("out.png")}, Path("notes.txt"));
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.err.find("cannot read standard input: not a PNG or JPEG file"), std::string::npos) << text.err;
    RunResult empty = RunHemiview({"detect", "-"});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.err.find("cannot read standard input: it is empty"), std::string::npos) << empty.err;
    hvtool::WriteImageFile(Path("black.png"), Image(64, 48, 3));
    RunResult black = RunHemiview({"detect", "-"}, Path("black.png"));
    EXPECT_EQ(black.exitCode, 1);
    EXPECT_NE(black.err.find("no fisheye circle found in standard input"), std::string::npos) << black.err;
    // "-" for both: standard input and output are not one file.
    RunResult both = RunHemiviewTo({"view", "-", "-o", "-"}, Path("in.png"), Path("both.png"));
    EXPECT_EQ(both.exitCode, 0) << both.err;
    EXPECT_EQ(hvtool::ReadImageFile(Path("both.png")).width, 160);

    int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int side = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(side, 0);
    const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int err = open(Path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    RunResult run = WaitFor(SpawnHemiview({"detect", "-"}, side, out, err));
    close(out);
    close(err);
    close(side);
    close(terminal);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(ReadFile(Path("err.txt")).find("standard input is a terminal"), std::string::npos);
}

void PutBigEndian(std::string* bytes, size_t at, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * (size - 1 - i)));
}

// A real small image whose header declares another size: the JPEG's SOF
// marker, the PNG's IHDR chunk (with its CRC made right again).
std::string WithDeclaredSize(const std::string& image, uint32_t width, uint32_t height) {
    std::string bytes = image;
    if (bytes.compare(1, 3, "PNG") == 0) {
        // Signature 8, length 4, "IHDR" 4, then width and height.
        PutBigEndian(&bytes, 16, width, 4);
        PutBigEndian(&bytes, 20, height, 4);
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17);
        PutBigEndian(&bytes, 29, static_cast<uint32_t>(crc), 4);
        return bytes;
    }
    const size_t sof = bytes.find("\xff\xc0");
    EXPECT_NE(sof, std::string::npos);
    // Marker 2, length 2, precision 1, then height and width.
    PutBigEndian(&bytes, sof + 5, height, 2);
    PutBigEndian(&bytes, sof + 7, width, 2);
    return bytes;
}

struct SizeCase {
    const char* format;
    uint32_t width, height;
    const char* message;  // "@" stands for "cannot read FILE: "
};

TEST_F(Input, ImagesLargerThanTheLayerTakesAreRefusedBeforeTheyTakeMemory) {
    const Image small = SampleFrame(64, 48, 32, 24, 22);
    const std::vector<uint8_t> pngBytes = hvtool::EncodeImage(small, hvtool::FileFormat::kPng);
    const std::vector<uint8_t> jpegBytes = hvtool::EncodeImage(small, hvtool::FileFormat::kJpeg);
    const std::string png(pngBytes.begin(), pngBytes.end()), jpeg(jpegBytes.begin(), jpegBytes.end());
    const SizeCase cases[] = {
        {"jpg", 65500, 65500, "@the image is 65500x65500, larger than the 32767x32767 the camera layer takes"},
        {"jpg", 32768, 64, "@the image is 32768x64, larger than the 32767x32767"},
        {"jpg", 64, 32768, "@the image is 64x32768, larger than the 32767x32767"},
        {"png", 40000, 40000, "@the image is 40000x40000, larger than the 32767x32767 the camera layer takes"},
        {"png", 1, 2147483647, "@the image is 1x2147483647, larger than the 32767x32767"},
        // At the limit the size is taken (the pixels then are not the picture's).
        {"jpg", 32767, 64, "no fisheye circle found"},
    };
    // A few hundred MB of address space: the tool and its libraries fit,
    // pixels for the declared sizes would not.
    const std::vector<std::string> scripts = {"ulimit -v 400000 && exec \"$0\" detect \"$1\"",
                                              "ulimit -v 400000 && exec \"$0\" view \"$1\" -o \"$2\""};
    for (const SizeCase& c : cases) {
        const std::string name = Path(std::string("big.") + c.format);
        WriteFile(name, WithDeclaredSize(std::string(c.format) == "png" ? png : jpeg, c.width, c.height));
        std::string message = c.message;
        if (message[0] == '@') message.replace(0, 1, "cannot read " + name + ": ");
        for (const std::string& script : scripts) {
            SCOPED_TRACE(script + " on " + name + " of " + std::to_string(c.width) + "x" + std::to_string(c.height));
            RunResult run = RunBash(script, {name, Path("out.png")}, Path("stdout.txt"));
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
            EXPECT_FALSE(Exists(Path("out.png")));
        }
    }
}

}  // namespace
}  // namespace hvtest
