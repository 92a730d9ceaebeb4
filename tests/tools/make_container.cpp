// make_container: wraps a plain document file saved by plotara into a signed
// container, as a signed save would, so that end-to-end tests can open
// containers before every part of the signing flow is in place. Options
// replace what the document says of itself:
//   --status VERSION STATUS   the ZRV client's status record
//   --no-marker               a file that a host without the ZRV client saved
//   --status-header           the status record with the storage stream header
//   --history HEX             the ZRV client's history stream, these bytes
// Lives only in tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/com/compound.h"
#include "platform/sys/codepage.h"
#include "tests/doubles/fake_signer.h"
#include "zrv_client/container.h"

namespace {

// Copies one stream of the storage whole, 4096 bytes at a time, until Read fails or returns no
// bytes. A stream that cannot be opened gives an empty vector, and the copy below then creates
// that stream with no content.
std::vector<std::uint8_t> stream_bytes(IStorage* storage, const char16_t* name) {
    std::vector<std::uint8_t> out;
    com::Ptr<IStream> s;
    if (FAILED(storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()))) return out;
    std::uint8_t buf[4096];
    for (ULONG got = 0; SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got;) out.insert(out.end(), buf, buf + got);
    return out;
}

// Two values as little-endian 32-bit words, a first: le32(1, 2) gives 01 00 00 00 02 00 00 00. The
// status record is built this way, the version followed by the status.
std::vector<std::uint8_t> le32(std::uint32_t a, std::uint32_t b) {
    std::vector<std::uint8_t> v;
    for (std::uint32_t x : {a, b})
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    return v;
}

// Prints the reason on stderr with the tool's prefix and returns 1, so main can return it directly
// as the exit code.
int fail(const std::string& what) {
    std::cerr << "make_container: " << what << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return fail("usage: make_container IN.zemcht OUT.sigcht [--status VERSION STATUS] [--status-header] "
                    "[--history HEX] [--no-marker]");
    bool noMarker = false, status = false, statusHeader = false, history = false;
    std::vector<std::uint8_t> historyBytes;
    std::uint32_t version = 0, value = 0;
    // Options begin after the two paths. --history and --status take their arguments only when
    // enough remain on the line; otherwise they fall through to the unknown-option error.
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--no-marker")) {
            noMarker = true;
        } else if (!std::strcmp(argv[i], "--status-header")) {
            statusHeader = true;
        } else if (!std::strcmp(argv[i], "--history") && i + 1 < argc) {
            history = true;
            // The hex is read two digits at a time, and a final odd digit is ignored: "0A1" gives
            // the single byte 0x0A.
            for (const char* h = argv[++i]; h[0] && h[1]; h += 2)
                historyBytes.push_back(static_cast<std::uint8_t>(std::stoul(std::string(h, 2), nullptr, 16)));
        } else if (!std::strcmp(argv[i], "--status") && i + 2 < argc) {
            status = true;
            // Base 0 accepts decimal, 0x-prefixed hex or 0-prefixed octal, so "0x10" and "16" give
            // the same version.
            version = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 0));
            value = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        } else {
            return fail(std::string("unknown option ") + argv[i]);
        }
    }
    std::ifstream in(argv[1], std::ios::binary);
    // Reads the whole input file. A file that cannot be opened also yields an empty vector, and
    // both cases stop at the check below.
    std::vector<std::uint8_t> plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (plain.empty()) return fail(std::string("cannot read ") + argv[1]);
    auto source = com::create_memory_lock_bytes(plain);
    com::Ptr<IStorage> from;
    if (FAILED(StgOpenStorageOnILockBytes(source.get(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                                          from.put())))
        return fail("not a compound file");

    auto raw = com::create_memory_lock_bytes();
    // The compound file created below is written through this view into raw. The signature request
    // and Finish later go to the same view.
    auto view = com::make<ZRV::MyLockBytes>(raw.get(), ZRV::MyLockBytes::Mode::Writing);
    {
        com::Ptr<IStorage> to;
        if (FAILED(StgCreateDocfileOnILockBytes(view.get(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0,
                                                to.put())))
            return fail("cannot create the embedded compound file");
        com::Ptr<IEnumSTATSTG> e;
        // Each top-level element of the source is copied under its own name, in the enumerator's
        // order, as a stream of the new compound file.
        from->EnumElements(0, nullptr, 0, e.put());
        STATSTG st;
        ULONG n = 0;
        while (e && e->Next(1, &st, &n) == S_OK && n == 1) {
            std::u16string name = st.pwcsName ? st.pwcsName : u"";
            // The name is copied into a std::u16string before the enumerator's allocation is
            // freed, because every later use needs it.
            CoTaskMemFree(st.pwcsName);
            std::vector<std::uint8_t> bytes = stream_bytes(from.get(), name.c_str());
            if (name == u"ZRVStatus" && status) bytes = le32(version, value);
            // The four header bytes are placed in front of whatever the record holds at this
            // point, whether that is the document's own record or the one built from --status.
            if (name == u"ZRVStatus" && statusHeader) bytes.insert(bytes.begin(), {0xAA, 0xAA, 0x15, 0x55});
            if (name == u"ZRVSignatures" && history) bytes = historyBytes;
            // The stream is still created, only empty, so a reader sees a PlotaraProperties stream
            // with no bytes.
            if (name == u"PlotaraProperties" && noMarker) bytes.clear();
            com::Ptr<IStream> s;
            // An empty stream is created but never written to.
            if (FAILED(to->CreateStream(name.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, s.put())) ||
                (!bytes.empty() && FAILED(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr))))
                return fail("cannot write stream " + sys::utf16_to_utf8(name));
        }
        // The compound file must be complete in raw before the signature is added, so it is
        // committed here and `to` is released at the end of this scope.
        if (FAILED(to->Commit(STGC_DEFAULT))) return fail("cannot commit");
    }
    auto signer = com::make<test_doubles::FakeSigner>();
    auto header = com::make<test_doubles::Blob>();
    // sizeof counts the terminating NUL, so subtracting one keeps it out of the header.
    const char text[] = "Test header\nSignature begins next line:\n";
    header->SetData(text, sizeof text - 1);
    view->AddSignatureRequest(signer.get(), nullptr, header.get());
    if (FAILED(view->Finish())) return fail("Finish failed");
    // The view is released before raw is read, so out holds what Finish wrote.
    view.reset();
    std::vector<std::uint8_t> out;
    com::read_lock_bytes(raw.get(), out);
    std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                                   static_cast<std::streamsize>(out.size()));
    return 0;
}
