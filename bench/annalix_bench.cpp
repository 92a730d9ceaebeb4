// The audit log at scale: records 100,000 events, stores the log and reads it
// back, exports it as XML, and compares reading the stored log with xmllint
// reading the exported XML (the same tree) in the same run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <xercesc/util/PlatformUtils.hpp>

#include "annalix/eventlog.h"
#include "platform/com/memstream.h"

namespace {
using Clock = std::chrono::steady_clock;
// Seconds elapsed since t, on a steady clock.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
}  // namespace

int main(int argc, char** argv) {
    // The event count comes from the first argument, or is 100000 without one.
    int events = argc > 1 ? std::atoi(argv[1]) : 100000;
    xercesc::XMLPlatformUtils::Initialize();
    double record, save, load, exportTime, lint;
    // The process id in the name keeps runs at the same time from sharing one export file.
    std::filesystem::path xml = std::filesystem::temp_directory_path() / ("annalix-bench-" + std::to_string(::getpid()) + ".xml");
    {
        Annalix::EventLog log(nullptr);
        log.BeginSession(ZEM::String(u"Bench Session"), Annalix::time_now());
        auto t = Clock::now();
        // Each event's name cycles through the letters A to Z and its detail through the digits 0
        // to 9, so the texts vary without a prepared list.
        for (int i = 0; i < events; ++i)
            log.AddEventNow(ZEM::String(u"<event name=\"Event " + std::u16string(1, u'A' + i % 26) +
                                        u"\">Block 12 &amp; more<event-detail name=\"Details\"><![CDATA[value <" +
                                        std::u16string(1, u'0' + i % 10) + u">]]></event-detail></event>"),
                            0);
        record = seconds_since(t);

        auto stream = com::create_memory_stream();
        t = Clock::now();
        log.SaveTo(stream.get());
        save = seconds_since(t);
        // Writing leaves the stream's position after the data, so it is moved back to 0 for
        // read_records to start at the first record.
        LARGE_INTEGER zero = 0;
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        // A second log filled from the stored records, so the export is made from what was read
        // back.
        Annalix::EventLog back(nullptr);
        t = Clock::now();
        back.LoadText(Annalix::read_records(stream.get()));
        load = seconds_since(t);

        t = Clock::now();
        back.Export(ZEM::String(xml.u16string()), 0, 0);
        exportTime = seconds_since(t);
    }
    // The block has ended, so both logs are torn down before xmllint is started and timed.
    auto t = Clock::now();
    // xmllint runs through the shell with the path in single quotes; its time includes starting
    // the shell and the program.
    int rc = std::system(("xmllint --noout '" + xml.string() + "'").c_str());
    lint = seconds_since(t);
    std::printf("events recorded: %d in %.3f s (%.1f us each)\n", events, record, record / events * 1e6);
    std::printf("stored: %.3f s; read back: %.3f s; XML export (%.1f MB): %.3f s\n", save, load,
                static_cast<double>(std::filesystem::file_size(xml)) / 1e6, exportTime);
    std::printf("xmllint --noout on the export: %.3f s (exit %d)\n", lint, rc);
    // A ratio above 1 means reading the stored log took longer than xmllint; the check avoids
    // dividing by zero.
    std::printf("reading the stored log / xmllint reading the same tree as XML: %.2f\n", lint > 0 ? load / lint : 0.0);
    std::filesystem::remove(xml);
    xercesc::XMLPlatformUtils::Terminate();
    // When xmllint fails, for example because it is absent or rejects the file, the benchmark
    // exits with 1.
    return rc == 0 ? 0 : 1;
}
