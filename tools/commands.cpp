#include "commands.h"

#include <cstdio>
#include <iostream>

#include "args.h"
#include "detect.h"
#include "image_io.h"
#include "options.h"
#include "render.h"
#include "sample_scene.h"
#include "serve/serve.h"

namespace hvtool {

namespace {

std::vector<std::string> WithOutput(std::vector<std::string> names) {
    names.push_back("--output");
    return names;
}

const std::string& OneInput(const Arguments& args) {
    if (args.positional().empty()) throw UsageError("needs an input file IN");
    if (args.positional().size() > 1) throw UsageError("takes one input file, not '" + args.positional()[1] + "'");
    return args.positional()[0];
}

const std::string& OutputName(const Arguments& args) {
    if (!args.Has("--output")) throw UsageError("needs -o OUT");
    const std::string& out = args.Get("--output");
    FormatFromName(out);
    return out;
}

int RunRender(const std::vector<std::string>& argv, Output output, const char* help) {
    Arguments args(argv, WithOutput(RenderOptionNames(output)));
    if (args.help()) {
        std::fputs(help, stdout);
        return kExitOk;
    }
    const std::string& in = OneInput(args);
    const std::string& out = OutputName(args);
    CheckOptionSyntax(args);
    if (SameFile(in, out)) throw UsageError("the output " + out + " is the input: refusing to overwrite it");
    Image image = ReadImageFile(in);
    Circle circle = ResolveCircle(args, image, in);
    RenderSettings settings = ResolveSettings(args, output, image.width, image.height, circle);
    ViewDirection view;
    if (output == Output::kView) view = ResolveDirection(args, settings, image.width, circle);
    WriteImageFile(out, Render(image, circle, settings, view));
    return kExitOk;
}

}  // namespace

int RunView(const std::vector<std::string>& args) { return RunRender(args, Output::kView, kViewHelp); }

int RunPanorama(const std::vector<std::string>& args) {
    return RunRender(args, Output::kPanorama, kPanoramaHelp);
}

int RunDetect(const std::vector<std::string>& argv) {
    Arguments args(argv, {});
    if (args.help()) {
        std::fputs(kDetectHelp, stdout);
        return kExitOk;
    }
    const std::string& in = OneInput(args);
    Image image = ReadImageFile(in);
    DetectedCircle found;
    std::string reason;
    if (!DetectCircle(image, &found, &reason)) throw ToolError("no fisheye circle found in " + in + ": " + reason);
    Circle circle = RoundCircle(found);
    std::printf("center %d,%d radius %d\n", circle.centerX, circle.centerY, circle.radius);
    return kExitOk;
}

int RunSample(const std::vector<std::string>& argv) {
    Arguments args(argv, {"--output", "--size", "--center", "--radius"});
    if (args.help()) {
        std::fputs(kSampleHelp, stdout);
        return kExitOk;
    }
    if (!args.positional().empty()) throw UsageError("unexpected argument '" + args.positional()[0] + "'");
    const std::string& out = OutputName(args);
    SampleOptions options;
    if (args.Has("--size")) {
        Size size = ParseSize("--size", args.Get("--size"));
        options.width = size.width;
        options.height = size.height;
    }
    if (options.width < 16 || options.height < 16) throw UsageError("--size: a sample is at least 16x16");
    DefaultSampleCircle(options.width, options.height, &options.centerX, &options.centerY, &options.radius);
    if (args.Has("--center")) {
        Point center = ParsePoint("--center", args.Get("--center"));
        options.centerX = center.x;
        options.centerY = center.y;
    }
    if (args.Has("--radius")) options.radius = ParseInteger("--radius", args.Get("--radius"), 1, 32767);
    WriteImageFile(out, RenderSample(options));
    return kExitOk;
}

int RunTool(const std::vector<std::string>& args) {
    struct Command {
        const char* name;
        int (*run)(const std::vector<std::string>&);
        const char* help;
    };
    static const Command kCommands[] = {
        {"view", RunView, kViewHelp},       {"panorama", RunPanorama, kPanoramaHelp},
        {"detect", RunDetect, kDetectHelp}, {"stream", RunStream, kStreamHelp},
        {"sample", RunSample, kSampleHelp},
        {"serve", RunServe, kServeHelp},
    };
    if (args.empty()) {
        std::fputs(kToolHelp, stderr);
        return kExitUsage;
    }
    const std::string& name = args[0];
    if (name == "--help" || name == "-h" || name == "help") {
        if (args.size() > 1) {
            for (const Command& command : kCommands)
                if (args[1] == command.name) {
                    std::fputs(command.help, stdout);
                    return kExitOk;
                }
        }
        std::fputs(kToolHelp, stdout);
        return kExitOk;
    }
    for (const Command& command : kCommands) {
        if (name != command.name) continue;
        try {
            return command.run(std::vector<std::string>(args.begin() + 1, args.end()));
        } catch (const UsageError& error) {
            std::fprintf(stderr, "hemiview %s: %s\nTry 'hemiview %s --help'.\n", command.name, error.what(),
                         command.name);
            return error.exitCode();
        } catch (const ToolError& error) {
            std::fprintf(stderr, "hemiview %s: %s\n", command.name, error.what());
            return error.exitCode();
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "hemiview %s: out of memory\n", command.name);
            return kExitFailure;
        }
    }
    std::fprintf(stderr, "hemiview: unknown command '%s'\nTry 'hemiview --help'.\n", name.c_str());
    return kExitUsage;
}

}  // namespace hvtool
