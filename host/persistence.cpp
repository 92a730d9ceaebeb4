#include "host/persistence.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/exceptions.h"
#include "framework/limits.h"
#include "framework/lockbytes.h"
#include "host/framework.h"
#include "host/host.h"
#include "host/host_document.h"
#include "platform/com/classreg.h"
#include "platform/com/compound.h"
#include "platform/sys/codepage.h"
#include "platform/sys/memory.h"

namespace plotara {

namespace fs = std::filesystem;
using namespace host_ids;
using sys::utf16_to_utf8;
using sys::utf8_to_utf16;

namespace {

// Every participant that heard of the save hears how it ended; one that fails
// to listen does not keep the others from hearing.
void tell_after_save(const std::vector<com::Ptr<IHXFSaveParticipant>>& told, HRESULT result) {
    for (const auto& p : told) {
        try {
            p->AfterSave(result);
        } catch (...) {
        }
    }
}
// Samples per channel of the block that arrives while a save is written.
constexpr std::uint32_t kSamplesPerBlock = 1000;
// The host's own streams, beside the extensions' ones.
const char16_t kContentsStream[] = u"PlotaraDocument";
const char16_t kPropertiesStream[] = u"PlotaraProperties";

// A stream's bytes, read straight into the text in large pieces. Room for
// the whole stream is taken at once when its size is at most `roomAtMost`
// (the size of the file it is in): a stream's size is read from the file,
// and must not ask for more memory than the file could hold.
std::optional<std::string> read_stream(IStorage* storage, const char16_t* name, std::uint64_t roomAtMost = 0) {
    com::Ptr<IStream> stream;
    if (FAILED(storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put()))) return std::nullopt;
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::string text;
    STATSTG st{};
    if (SUCCEEDED(stream->Stat(&st, STATFLAG_NONAME)) && st.cbSize <= roomAtMost &&
        st.cbSize <= ZEM::limits::kMaxHostStreamBytes)
        sys::reserve_large(text, static_cast<std::size_t>(st.cbSize) + 1);  // + 1: the last read finds the end
    for (;;) {
        std::size_t had = text.size();
        // Within the room taken, so that the text is never moved.
        std::size_t piece = text.capacity() > had ? std::min(text.capacity() - had, kPiece) : kPiece;
        text.resize(had + piece);
        ULONG got = 0;
        if (FAILED(stream->Read(text.data() + had, static_cast<ULONG>(piece), &got))) return std::nullopt;
        text.resize(had + got);
        if (got == 0) break;
        if (text.size() > ZEM::limits::kMaxHostStreamBytes) return std::nullopt;
    }
    return text;
}

HRESULT write_stream(IStorage* storage, const char16_t* name, const std::string& text) {
    com::Ptr<IStream> stream;
    HRESULT hr = storage->CreateStream(name, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, stream.put());
    if (SUCCEEDED(hr)) hr = stream->Write(text.data(), static_cast<ULONG>(text.size()), nullptr);
    return hr;
}

// The document's contents written as they are made, piece by piece (the next
// piece is made while one is written); `tooLarge` is set, and the writing
// stops, once they pass what Plotara opens.
HRESULT write_contents(IStorage* storage, const DocumentData& data, bool& tooLarge) {
    tooLarge = false;
    com::Ptr<IStream> stream;
    HRESULT hr = storage->CreateStream(kContentsStream, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0,
                                       stream.put());
    if (FAILED(hr)) return hr;
    std::uint64_t total = 0;
    data.serialize_ahead_to([&](std::string_view piece) {
        total += piece.size();
        if (total > ZEM::limits::kMaxHostStreamBytes) {
            tooLarge = true;
            return false;
        }
        ULONG written = 0;
        hr = stream->Write(piece.data(), static_cast<ULONG>(piece.size()), &written);
        if (SUCCEEDED(hr) && written != piece.size()) hr = STG_E_MEDIUMFULL;
        return SUCCEEDED(hr);
    });
    return hr;
}

// The file name's extension in lower case, without the dot.
std::u16string extension_of(const std::u16string& path) {
    auto slash = path.find_last_of(u'/');
    auto dot = path.find_last_of(u'.');
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return {};
    std::u16string e = path.substr(dot + 1);
    for (char16_t& c : e)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return e;
}

// A failure code's text on a line of its own; empty when it has none.
std::u16string reason(HRESULT hr) {
    std::u16string t = ZEM::message_for(static_cast<std::uint32_t>(hr)).c_str();
    return t.empty() ? std::u16string() : u"\n" + t;
}
}  // namespace

HRESULT HostFileClass::GetType(DWORD* type) {
    if (!type) return E_POINTER;
    *type = host_.host_id(own_);
    return S_OK;
}

HRESULT HostFileClass::GetClassId(const GUID** id) {
    if (!id) return E_POINTER;
    *id = &guids::CATID_LockBytesClass;
    return S_OK;
}

HRESULT HostFileClass::GetName(BSTR* name) {
    if (!name) return E_POINTER;
    *name = SysAllocString(name_);
    return S_OK;
}

HRESULT HostFileClass::IsSameClass(const GUID* id) {
    return id && *id == own_ ? S_OK : S_FALSE;
}

HRESULT HostFileClass::GetFlags(DWORD, DWORD* flags) {
    if (!flags) return E_POINTER;
    *flags = 0;
    return S_OK;
}

HRESULT HostFileClass::CreateForWriting(IUnknown*, const OLECHAR* fileName, DWORD mode, int, DWORD, ILockBytes** out) {
    return open(fileName, mode, true, out);
}

HRESULT HostFileClass::OpenForReading(IUnknown*, const OLECHAR* fileName, DWORD mode, int, DWORD, ILockBytes** out) {
    return open(fileName, mode, false, out);
}

HRESULT HostFileClass::GetExtension(BSTR* ext) {
    if (!ext) return E_POINTER;
    *ext = SysAllocString(ext_);
    return S_OK;
}

HRESULT HostFileClass::GetDescription(BSTR* d) {
    if (!d) return E_POINTER;
    *d = SysAllocString(description_);
    return S_OK;
}

HRESULT HostFileClass::GetHostCode(DWORD* code) {
    if (!code) return E_POINTER;
    *code = 3;
    return S_OK;
}

HRESULT HostFileClass::GetDocumentType(DWORD* type) {
    if (!type) return E_POINTER;
    *type = host_.host_id(guids::GUID_HostDataDocumentClass) + typeOffset_;
    return S_OK;
}

HRESULT HostFileClass::GetSecondHostCode(DWORD* code) {
    if (!code) return E_POINTER;
    *code = typeOffset_ ? 12 : 8;
    return S_OK;
}

HRESULT HostFileClass::open(const OLECHAR* fileName, DWORD mode, bool create, ILockBytes** out) {
    if (!out || !fileName) return E_POINTER;
    *out = nullptr;
    try {
        *out = new ZEM::FileLockBytes(ZEM::String(fileName), mode, create);
        return S_OK;
    } catch (const ZEM::XZEM& e) {
        return static_cast<HRESULT>(e.code()) < 0 ? static_cast<HRESULT>(e.code()) : E_FAIL;
    }
}

std::string Host::properties_text(const std::map<DWORD, DWORD>& properties) const {
    std::string out;
    for (const auto& [key, value] : properties) {
        auto guid = framework_of(framework_)->guid_of(key >> 16);
        if (!guid) continue;  // not a class's property: nothing to keep it by
        out += utf16_to_utf8(com::guid_registry_text(*guid)) + " " + std::to_string(key & 0xFFFF) + " " +
               std::to_string(value) + "\n";
    }
    return out;
}

std::map<DWORD, DWORD> Host::properties_from_text(std::string_view text) {
    std::map<DWORD, DWORD> result;
    std::istringstream in{std::string(text)};
    std::string guidText;
    unsigned long offset = 0, value = 0;
    while (in >> guidText >> offset >> value) {
        GUID g{};
        if (offset > 0xFFFF || value > 0xFFFFFFFFul || !com::guid_from_text(utf8_to_utf16(guidText), g)) continue;
        HostId cls = host_id(g);
        bool registered = std::any_of(class_entries().begin(), class_entries().end(),
                                      [&](const ClassEntry& e) { return !e.disabled && e.type == cls; });
        if (registered && cls) result[cls + static_cast<DWORD>(offset)] = static_cast<DWORD>(value);
    }
    return result;
}

Document& Host::create_document(DWORD creationFlags, std::u16string path, com::Ptr<IStorage> storage,
                                com::Ptr<ILockBytes> bytes, DocumentData data, bool holdReady, bool untitledWhenReady) {
    documents_.push_back(std::make_unique<Document>(*this, creationFlags, std::move(path)));
    Document& doc = *documents_.back();
    doc.untitledWhenReady_ = untitledWhenReady;
    doc.data_ = std::move(data);
    auto* impl = static_cast<HostDocumentImpl*>(doc.interface());
    impl->set_source(storage, bytes);
    if (storage)
        if (auto text = read_stream(storage.get(), kPropertiesStream))
            for (const auto& [key, value] : properties_from_text(*text)) impl->SetProperty(key, value);
    // One extension document per registered document class, in registration order.
    for (auto& e : framework_of(framework_)->entries_) {
        if (e.disabled || !(e.category == guids::CATID_DocumentClass)) continue;
        auto cls = com::Ptr<IHXFClassObject>(e.object).query<ICustomDocClass>();
        if (!cls) continue;
        com::Ptr<ICustomDocument> ext;
        HRESULT hr = cls->CreateDocument(doc.interface(), creationFlags, ext.put());
        if (SUCCEEDED(hr) && ext)
            doc.extensions_.push_back({e.type, e.name, ext});
        else
            say("The document class \"" + utf16_to_utf8(e.name) + "\" could not create its document.");
    }
    // An opened document's extension streams are loaded before it is ready.
    if (storage) {
        for (const auto* st : impl->streams_in_save_order()) {
            com::Ptr<IStream> stream;
            if (FAILED(storage->OpenStream(st->name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                           stream.put())))
                continue;
            // A stream its extension cannot read keeps the document from opening.
            if (HRESULT hr = st->object->Load(stream.get()); FAILED(hr)) {
                doc.close();
                documents_.pop_back();
                throw ZEM::XHResult(hr);
            }
        }
    }
    // Each extension may check what was opened, and refuse it.
    if (storage) {
        for (const auto& e : doc.extensions()) {
            auto participant = e.document.query<IHXFOpenParticipant>();
            if (!participant) continue;
            try {
                if (HRESULT hr = participant->DocumentOpened(); FAILED(hr))
                    throw ZEM::XZEM(ZEM::String(u"The document class \"" + e.className + u"\" refused it." + reason(hr)),
                                    static_cast<std::uint32_t>(hr));
            } catch (...) {
                doc.close();
                documents_.pop_back();
                throw;
            }
        }
    }
    if (!holdReady) doc.announce_ready();
    return doc;
}

bool Host::save_document(Document& doc, const std::u16string& path) {
    std::u16string ext = extension_of(path);
    com::Ptr<IUnknown> fileUnknown = file_class(ext);
    auto fileClass = fileUnknown.query<ILockBytesClass>();
    if (!fileClass) {
        show_error(u"Plotara cannot save files of type \"" + ext + u"\".");
        return false;
    }
    // The message after-save passes is this save's: never one left by an
    // earlier save when this one stops before its file is written.
    doc.saveMessage_.clear();
    if (!doc.run_message(messages::kSave)) return false;
    DWORD documentType = host_id(guids::GUID_HostDataDocumentClass);
    if (auto descr = fileUnknown.query<IDocFileDescr>()) descr->GetDocumentType(&documentType);

    // Every extension hears of the save first; one may refuse it.
    std::vector<com::Ptr<IHXFSaveParticipant>> told;
    for (const auto& e : doc.extensions()) {
        auto participant = e.document.query<IHXFSaveParticipant>();
        if (!participant) continue;
        // A participant that refuses still hears how the save ended.
        told.push_back(participant);
        try {
            HRESULT hr = participant->BeforeSave(path.c_str(), host_ids::kSaveKindDocument, documentType,
                                                 fileUnknown.get());
            if (FAILED(hr)) {
                tell_after_save(told, hr);
                show_error(u"The document was not saved." + reason(hr));
                return false;
            }
        } catch (const ZEM::XZEM& e) {
            tell_after_save(told, E_ABORT);
            show_error(std::u16string(e.description().view()));
            return false;
        } catch (const std::exception& e) {
            // An extension's own failure, not the framework's: the save stops
            // and the person hears why, whatever the extension let out.
            tell_after_save(told, E_FAIL);
            show_error(u"The document was not saved: an extension failed (" + utf8_to_utf16(e.what()) + u").");
            return false;
        } catch (...) {
            tell_after_save(told, E_FAIL);
            show_error(u"The document was not saved: an extension failed.");
            return false;
        }
    }
    HRESULT outcome = E_FAIL;
    bool settingsFile = documentType == host_id(guids::GUID_HostDataDocumentClass) + 2;
    // The contents are written first, so what is recorded now is what the
    // file holds; a block that arrives while the rest is written is not in it.
    std::int64_t savedSamples = 0;
    for (const auto& block : doc.data().blocks)
        savedSamples += block.empty() ? 0 : *std::max_element(block.begin(), block.end());
    std::size_t savedBlocks = doc.data().blocks.size();
    bool saved = write_document(doc, path, fileClass.get(), settingsFile, outcome);
    if (saved) doc.saveMessage_ = u"Saved " + path + u".";
    // A document saved as a data file is that file from now on (its title follows).
    if (saved && documentType == host_id(guids::GUID_HostDataDocumentClass)) {
        doc.path_ = path;
        doc.untitledWhenReady_ = false;
    }
    if (saved && doc.sampling()) {
        // Positions of the first and last sample saved; none when nothing was recorded yet.
        HostSaveWhileSampling whilst{1, savedSamples > 0 ? 0 : -1, savedSamples - 1};
        doc.raise_event(guids::GUID_HostDocumentEvents, doc_events::kSavedWhileSampling, 0, &whilst);
    }
    tell_after_save(told, saved ? S_OK : outcome);
    if (saved) {
        // Blocks recorded during the write are not in the file: the document stays modified.
        if (doc.data().blocks.size() == savedBlocks) static_cast<HostDocumentImpl*>(doc.interface())->SetDirty(0);
        say("Saved " + utf16_to_utf8(path) + ".");
    }
    return saved;
}

bool Host::write_document(Document& doc, const std::u16string& path, ILockBytesClass* fileClass, bool settingsFile,
                          HRESULT& outcome) {
    // Written under a temporary name and moved over the target only when
    // complete, so a failed save never destroys the file that was there.
    std::u16string temp = path + u".saving";
    fs::path tempPath(utf16_to_utf8(temp)), finalPath(utf16_to_utf8(path));
    auto fail = [&](const std::u16string& text, HRESULT hr) {
        std::error_code ec;
        fs::remove(tempPath, ec);
        outcome = FAILED(hr) ? hr : E_FAIL;
        doc.saveMessage_ = text;
        show_error(text);
        return false;
    };
    com::Ptr<ILockBytes> bytes;
    HRESULT hr = fileClass->CreateForWriting(nullptr, temp.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE,
                                             -1, 0, bytes.put());
    if (FAILED(hr) || !bytes) return fail(u"The file \"" + path + u"\" could not be created." + reason(hr), hr);
    try {
        com::Ptr<IStorage> storage;
        hr = StgCreateDocfileOnILockBytes(bytes.get(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0,
                                          storage.put());
        if (FAILED(hr)) return fail(u"The document could not be written to \"" + path + u"\"." + reason(hr), hr);
        auto* impl = static_cast<HostDocumentImpl*>(doc.interface());
        // What could not be opened again is not written.
        bool tooLarge = false;
        hr = write_contents(storage.get(), doc.data(), tooLarge);
        if (tooLarge)
            return fail(u"The document is too large to be saved: its contents would be larger than Plotara opens.",
                        STG_E_MEDIUMFULL);
        if (SUCCEEDED(hr)) hr = write_stream(storage.get(), kPropertiesStream, properties_text(impl->properties()));
        for (const auto* st : impl->streams_in_save_order(settingsFile)) {
            if (FAILED(hr)) break;
            com::Ptr<IStream> stream;
            hr = storage->CreateStream(st->name.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0,
                                       stream.put());
            if (SUCCEEDED(hr)) hr = st->object->Save(stream.get(), 1);
        }
        // Acquisition goes on while the file is written.
        if (doc.sampling()) doc.record_block(kSamplesPerBlock);
        if (SUCCEEDED(hr)) hr = storage->Commit(STGC_DEFAULT);
        if (FAILED(hr)) return fail(u"The document could not be written to \"" + path + u"\"." + reason(hr), hr);
        storage.reset();
        // The file class completes its file (a signed file is signed here).
        if (auto z = bytes.query<IZEMLockBytes>()) {
            hr = z->Finish();
            if (FAILED(hr)) return fail(u"The file \"" + path + u"\" could not be completed." + reason(hr), hr);
        }
        bytes.reset();
    } catch (const ZEM::XZEM& e) {
        bytes.reset();
        return fail(std::u16string(e.description().view()), static_cast<HRESULT>(e.code()));
    } catch (const ZEM::XHResult& e) {
        bytes.reset();
        return fail(u"The document could not be written to \"" + path + u"\"." + reason(e.hresult()), e.hresult());
    } catch (const std::exception& e) {
        bytes.reset();
        return fail(u"The document could not be written to \"" + path + u"\": " + utf8_to_utf16(e.what()), E_FAIL);
    }
    std::error_code ec;
    fs::rename(tempPath, finalPath, ec);
    if (ec) return fail(u"The file \"" + path + u"\" could not be replaced: " + sys::utf8_to_utf16(ec.message()), E_FAIL);
    outcome = S_OK;
    return true;
}

Document* Host::open_document(const std::u16string& path, OpenMode mode, bool holdReady) {
    std::u16string ext = extension_of(path);
    auto fileClass = file_class(ext).query<ILockBytesClass>();
    if (!fileClass) {
        show_error(u"Plotara cannot open files of type \"" + ext + u"\".");
        return nullptr;
    }
    // A file that cannot be read at all is said in the system's own words
    // (the file classes would report the Windows wording of their errors).
    if (std::ifstream probe(sys::utf16_to_utf8(path), std::ios::binary); !probe) {
        const int error = errno;
        show_error(u"The file \"" + path + u"\" could not be opened: " +
                   sys::utf8_to_utf16(error ? std::strerror(error) : "it cannot be read") + u".");
        return nullptr;
    }
    com::Ptr<ILockBytes> bytes;
    HRESULT hr = fileClass->OpenForReading(nullptr, path.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, -1, 0,
                                           bytes.put());
    if (FAILED(hr) || !bytes) {
        std::u16string why = reason(hr);
        if (hr == static_cast<HRESULT>(ZEM::ZEM_E_GENERAL)) why = u"\nNot a valid ZRV file.";
        show_error(u"The file \"" + path + u"\" could not be opened." + why);
        return nullptr;
    }
    com::Ptr<IStorage> storage;
    hr = StgOpenStorageOnILockBytes(bytes.get(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                                    storage.put());
    std::optional<std::string> contents;
    STATSTG fileStat{};
    if (SUCCEEDED(hr) && FAILED(bytes->Stat(&fileStat, STATFLAG_NONAME))) fileStat.cbSize = 0;
    if (SUCCEEDED(hr)) contents = read_stream(storage.get(), kContentsStream, fileStat.cbSize);
    std::string why;
    std::optional<DocumentData> data;
    if (contents) data = DocumentData::parse(*contents, why);
    contents.reset();  // parsed: the text need not be held while the extensions open the document
    if (!data) {
        show_error(u"The file \"" + path + u"\" is not a Plotara document." +
                   (why.empty() ? u"" : u"\n" + utf8_to_utf16("The document's contents are damaged: " + why + ".")));
        return nullptr;
    }
    DWORD flags = 0;
    switch (mode) {
        case OpenMode::Normal: break;
        case OpenMode::AsSettings: flags = host_ids::kCreateNew | host_ids::kCreateFromSettingsFile; break;
        case OpenMode::Imported: flags = host_ids::kCreateImported; break;
        case OpenMode::Recovered: flags = host_ids::kCreateRecovered; break;
    }
    Document* doc = nullptr;
    try {
        // A document made from a settings file is new and untitled, but
        // keeps that file's path until it is ready, so that the extensions
        // can tell which file it came from.
        doc = &create_document(flags, path, storage, bytes, std::move(*data), holdReady, mode == OpenMode::AsSettings);
    } catch (const ZEM::XHResult&) {
        say("The file " + utf16_to_utf8(path) + " was not opened: a part of it could not be read.");
        return nullptr;
    } catch (const ZEM::XZEM& e) {
        // An extension refused the document; one that aborts has told the person why.
        if (e.code() != static_cast<std::uint32_t>(E_ABORT))
            show_error(u"The file \"" + path + u"\" was not opened.\n" + std::u16string(e.description().view()));
        say("The file " + utf16_to_utf8(path) + " was not opened.");
        return nullptr;
    } catch (const std::exception& e) {
        show_error(u"The file \"" + path + u"\" was not opened: " + utf8_to_utf16(e.what()));
        return nullptr;
    }
    say("Opened " + utf16_to_utf8(path) + ".");
    return doc;
}

}  // namespace plotara
