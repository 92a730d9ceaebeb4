/*
 * Implements the printout object that print-out decorators query. Each getter first checks its
 * out-pointer, then reports either fixed page geometry (612 x 792 points, 72-point margins, 72
 * dots per inch, one copy, no preview) or the settings given at construction.
 * make_document_printout builds those settings from the document's title and the caller's page
 * count and path. set_current_page changes only the page that GetCurrentPage reports.
 */
#include "host/printout.h"

#include "host/com_text.h"

namespace plotara {

HostPrintout::HostPrintout(IHXFDocument* document, PrintoutSettings settings)
    : document_(document), settings_(std::move(settings)) {
    // With a count of zero, GetPageCount would report 0 and GetPageRange would report the empty
    // range 1..0, so zero is raised to 1.
    if (settings_.pageCount == 0) settings_.pageCount = 1;  // even an empty document prints its title page
}

HRESULT HostPrintout::GetKind(DWORD* kind) {
    if (!kind) return E_POINTER;
    *kind = kPrintoutKindDocument;
    return S_OK;
}

HRESULT HostPrintout::GetTitle(BSTR* title) {
    if (!title) return S_OK;  // a null pointer asks nothing
    *title = settings_.title.empty() ? nullptr : make_bstr(settings_.title);
    return S_OK;
}

HRESULT HostPrintout::GetPageCount(DWORD* count) {
    if (!count) return E_POINTER;
    *count = settings_.pageCount;
    return S_OK;
}

HRESULT HostPrintout::GetCurrentPage(DWORD* page) {
    if (!page) return E_POINTER;
    *page = page_;
    return S_OK;
}

HRESULT HostPrintout::GetPageSize(double* width, double* height) {
    if (!width || !height) return E_POINTER;
    *width = kPageWidth;
    *height = kPageHeight;
    return S_OK;
}

HRESULT HostPrintout::GetMargins(double* left, double* top, double* right, double* bottom) {
    if (!left || !top || !right || !bottom) return E_POINTER;
    *left = *top = *right = *bottom = kMargin;
    return S_OK;
}

HRESULT HostPrintout::GetResolution(DWORD* dotsPerInch) {
    if (!dotsPerInch) return E_POINTER;
    *dotsPerInch = kDotsPerInch;
    return S_OK;
}

HRESULT HostPrintout::GetCopies(DWORD* copies) {
    if (!copies) return E_POINTER;
    *copies = 1;
    return S_OK;
}

HRESULT HostPrintout::IsPreview(BOOL* preview) {
    if (!preview) return E_POINTER;
    *preview = 0;  // written to a file, never shown first
    return S_OK;
}

HRESULT HostPrintout::GetOutputPath(BSTR* path) {
    if (!path) return E_POINTER;
    *path = settings_.outputPath.empty() ? nullptr : make_bstr(settings_.outputPath);
    return S_OK;
}

HRESULT HostPrintout::GetPageRange(DWORD* first, DWORD* last) {
    if (!first || !last) return E_POINTER;
    *first = 1;
    *last = settings_.pageCount;
    return S_OK;
}

HRESULT HostPrintout::GetDocument(IHXFDocument** document) {
    if (!document) return E_POINTER;
    *document = document_.get();
    // The caller receives its own reference and must release it; a printout made without a
    // document hands back null, still with S_OK.
    if (*document) (*document)->AddRef();
    return S_OK;
}

com::Ptr<HostPrintout> make_document_printout(IHXFDocument* document, DWORD pageCount, std::u16string outputPath) {
    PrintoutSettings settings;
    if (document) {
        com::Bstr title;
        // If GetTitle fails, the title stays empty, so the printout's GetTitle later answers with
        // a null BSTR.
        if (SUCCEEDED(document->GetTitle(title.put()))) settings.title = title.view();
    }
    settings.pageCount = pageCount;
    settings.outputPath = std::move(outputPath);
    return com::Ptr<HostPrintout>::adopt(new HostPrintout(document, std::move(settings)));
}

}  // namespace plotara
