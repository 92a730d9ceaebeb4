// The host's printing of its documents: US letter PDF pages (612 x 792
// points, one-inch margins) with the document's title and its channels'
// traces, each page first handed to every print-out decorator to take its
// strip; and plotara's verbs "print" and "page-image".
//
// User-interface thread only. Failures come back as false/Outcome::Failed
// with the reason in `error`; a failed print leaves no file behind.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/document_data.h"
#include "interfaces/host.h"

namespace plotara {

enum class Outcome;  // host/session.h
class Document;
class Host;

// The registered print-out decorators (category CATID_PrintoutDecorator)
// sorted by placement code, those with equal codes in registration order.
struct PrintoutDecorator {
    std::u16string name;
    std::int32_t placement;
    com::Ptr<IHXFPrintoutDecorator> decorator;
};
std::vector<PrintoutDecorator> printout_decorators(Host& host);

// How the host's printout of a document is laid out: each page shows a span
// of samples of at most kChannelsPerPage enabled channels; a span holds
// kSamplesPerPage samples, or more when the recording would otherwise take
// more than kMaxSpans pages per set of channels.
struct PrintLayout {
    static constexpr std::uint64_t kSamplesPerPage = 1000;
    static constexpr std::uint64_t kMaxSpans = 20;
    static constexpr std::size_t kChannelsPerPage = 6;
    std::vector<std::size_t> channels;  // the enabled channels, by index
    std::uint64_t samples = 0;          // the longest channel's sample count
    std::uint64_t samplesPerPage = kSamplesPerPage;
    DWORD spans = 1;
    DWORD groups = 1;  // sets of kChannelsPerPage channels
    DWORD pages() const { return spans * groups; }

    static PrintLayout of(const DocumentData& data);
};

// Prints `doc` as a PDF at `path`.
bool print_document(Host& host, Document& doc, const std::string& path, std::string& error);

// plotara's "print PATH": the active view prints itself when it is an
// extension's view, else the host prints the active document.
Outcome print_verb(Host& host, const std::string& path, std::ostream& out, std::string& error);
// plotara's "page-image PDF N PNG [DPI]": page N (from 1) of a PDF as a PNG
// (default 100 dots per inch).
Outcome page_image_verb(const std::vector<std::string>& words, std::ostream& out, std::string& error);

// Frees the font caches printing filled; for the program's end.
void release_print_resources();

}  // namespace plotara
