// record, decode and replay: recordings of devices.
#include "Commands.h"
#include "DescriptorFile.h"
#include "Device.h"
#include "Output.h"
#include "RecordReplay.h"
#include "Tool.h"
#include "ToolPlatform.h"
#include "Transfer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace hidport::tool {
namespace {

recording::Reader::Warn WarnOn(std::ostream& err) {
    return [&err](const std::string& warning) { err << "hidport: " << warning << '\n'; };
}

}  // namespace

unsigned long RecordDevice(const std::vector<std::string>& paths, ReadOptions options, Names& names,
                           std::ostream& out) {
    const RecordingHeader header = RecordingHeaderOf(paths.front(), *OpenDevice(paths.front()));
    WriteRecordingHeader(header, out);
    out.flush();
    CheckOutput(out);
    EventWriter events(header, names, out);
    options.onReport = [&events](const HidDevice::Report& report, unsigned long) { events.Write(report); };
    if (paths.size() != 1) {
        ReadCollections(paths, options, names, out);
    } else {
        auto device = OpenDevice(paths[0]);
        ReadReports(*device, options, names, out);
    }
    return events.Written();
}

int RecordCommand(const Arguments& a, Context& c) {
    a.ExpectPositional(1, 1, "record takes one PATH");
    if (!DeviceDescriptorsAvailable()) throw Failure(std::string("record: ") + kNoDeviceDescriptors);
    ReadOptions options;
    options.count = CountOption(a);
    options.waitMs = TimeoutOption(a, -1);
    const std::vector<std::string> paths = CollectionPathsOf(a.positional[0]);
    std::ofstream file;
    const std::string output = a.ValueOf("--output");
    if (a.Has("--output")) {
        file.open(output, std::ios::binary | std::ios::trunc);
        if (!file) throw Failure(output + ": cannot write the file: " + std::strerror(errno));
    }
    std::ostream& sink = a.Has("--output") ? file : c.out;
    InterruptHandler handler;
    options.stop = Interrupted();
    const unsigned long written = RecordDevice(paths, options, c.names, sink);
    if (a.Has("--output")) {
        file.close();
        if (!file) throw Failure(output + ": cannot write the file: " + std::strerror(errno));
        c.out << "recorded " << written << " reports to " << output << '\n';
    }
    return kExitOk;
}

int DecodeCommand(const Arguments& a, Context& c) {
    PlayOptions options;
    options.timed = false;
    options.detail = a.Has("--bytes");
    if (!a.Has("--descriptor")) {
        a.ExpectPositional(1, 1, "decode takes one recording FILE (- for stdin), or --descriptor FILE and HEX reports");
        RecordingSource source(a.positional[0], WarnOn(c.err));
        DecodeRecording(source, options, a.Has("--json"), c.names, c.out);
        return kExitOk;
    }
    if (a.positional.empty()) throw UsageError("decode --descriptor FILE takes at least one HEX report");
    std::vector<Bytes> reports;
    for (const std::string& text : a.positional) {
        std::optional<Bytes> bytes = ParseHexText(text);
        if (!bytes || bytes->empty())
            throw UsageError("'" + text + "' is not a report in hex (bytes as '01 ff 00' or 01ff00)");
        reports.push_back(*bytes);
    }
    const std::string file = a.ValueOf("--descriptor");
    const Bytes descriptor = DescriptorOfFile(file, c);
    DecodeReports(descriptor, file, reports, options, a.Has("--json"), c.names, c.out);
    return kExitOk;
}

int ReplayCommand(const Arguments& a, Context& c) {
    a.ExpectPositional(1, 1, "replay takes one recording FILE");
    PlayOptions options;
    options.loop = a.Has("--loop");
    options.detail = a.Has("--bytes");
    if (a.Has("--speed")) {
        const std::string text = a.ValueOf("--speed");
        char* end = nullptr;
        options.speed = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(options.speed >= 0.01 && options.speed <= 1000))
            throw UsageError("--speed takes a factor, 0.01 to 1000 (2: twice as fast)");
    }
    if ((a.Has("--json") || a.Has("--bytes")) && !a.Has("--virtual"))
        throw UsageError("--json and --bytes go with --virtual");
    if (options.loop && a.positional[0] == "-") throw UsageError("--loop needs a FILE, not stdin");
    RecordingSource source(a.positional[0], WarnOn(c.err));
    if (source.CanRestart()) {
        // A file is read through once before it is played, so that nothing
        // of a recording that is refused is played (stdin is checked as it
        // plays). Its warnings are said once, on this pass.
        RecordedEvent event;
        while (source.Reader().Next(event)) {}
        source.CheckRead();
        source.Restart({});
    }
    InterruptHandler handler;
    options.stop = Interrupted();
    if (a.Has("--virtual"))
        DecodeRecording(source, options, a.Has("--json"), c.names, c.out);
    else
        ReplayThroughUhid(source, options, c.out);
    return kExitOk;
}

}  // namespace hidport::tool
