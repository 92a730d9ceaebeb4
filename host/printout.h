// The host's printout of one of its documents (kind kPrintoutKindDocument),
// the object print-out decorators are handed with every call: US letter
// pages with one-inch margins, measured in points, which are also the device
// units of the printing device context (72 per inch). It holds a reference to
// the document's COM face, never the host Document itself, so a decorator
// that keeps it cannot reach a closed document. User-interface thread only.
#pragma once

#include <string>

#include "interfaces/host.h"

namespace plotara {

struct PrintoutSettings {
    std::u16string title;
    DWORD pageCount = 1;
    std::u16string outputPath;  // empty: the printout is only measured, not written
};

class HostPrintout final : public com::Object<IHXFPrintoutEx> {
public:
    static constexpr double kPageWidth = 612, kPageHeight = 792, kMargin = 72;
    static constexpr DWORD kDotsPerInch = 72;

    HostPrintout(IHXFDocument* document, PrintoutSettings settings);

    // The page being printed (from 1); decorators ask for it.
    void set_current_page(DWORD page) { page_ = page; }

    HRESULT GetKind(DWORD* kind) override;
    HRESULT GetTitle(BSTR* title) override;
    HRESULT GetPageCount(DWORD* count) override;
    HRESULT GetCurrentPage(DWORD* page) override;
    HRESULT GetPageSize(double* width, double* height) override;
    HRESULT GetMargins(double* left, double* top, double* right, double* bottom) override;
    HRESULT GetResolution(DWORD* dotsPerInch) override;
    HRESULT GetCopies(DWORD* copies) override;
    HRESULT IsPreview(BOOL* preview) override;
    HRESULT GetOutputPath(BSTR* path) override;
    HRESULT GetPageRange(DWORD* first, DWORD* last) override;
    HRESULT GetDocument(IHXFDocument** document) override;

private:
    com::Ptr<IHXFDocument> document_;
    PrintoutSettings settings_;
    DWORD page_ = 1;
};

// A printout of `document` (page count and output path as given) titled with
// the document's own title.
com::Ptr<HostPrintout> make_document_printout(IHXFDocument* document, DWORD pageCount, std::u16string outputPath = {});

}  // namespace plotara
