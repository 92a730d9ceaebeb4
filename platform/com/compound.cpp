/*
 * Compound files are written and read through libgsf directly over an ILockBytes. Creating a
 * document wraps the lock bytes in a custom GsfOutput and returns a root WriteStorage. Opening one
 * checks the header signature, wraps the lock bytes in a custom GsfInput for libgsf's msole
 * reader, and returns a ReadStorage. All write-side storages and streams share one WriteDoc under
 * its recursive mutex; it lets only one stream at a time go through libgsf, and the root's Commit
 * closes everything, trims and flushes the lock bytes. Read-side objects share a ReadDoc whose
 * lock serialises their libgsf calls.
 */
#include "platform/com/compound.h"

#include <gsf/gsf-infile-impl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-impl.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-impl.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace {

// Lock bytes take at most a ULONG per call; 1 GiB keeps every call well inside.
constexpr std::size_t kChunk = std::size_t{1} << 30;
// Version-3 compound files (what libgsf writes) keep a stream's size in 32 bits.
constexpr ULARGE_INTEGER kMaxStreamSize = 0xFFFFFFFFu;
// gsf_name rejects names of more than 31 UTF-16 units, which also keeps its stack array of this
// size in bounds.
constexpr std::size_t kMaxNameUnits = 31;

// libgsf reports damaged input on standard error, where the host keeps its
// boot log; callers learn of it from the HRESULT instead. With
// ZRV_DEBUG_OUTPUT set (as for debugger output) the messages still show.
void gsf_message(const gchar* domain, GLogLevelFlags level, const gchar* text, gpointer) {
    if (std::getenv("ZRV_DEBUG_OUTPUT")) g_log_default_handler(domain, level, text, nullptr);
}

void ensure_gsf() {
    // The static initialiser runs once even with concurrent first callers, so gsf_init and the
    // handler install happen once per process.
    static const bool ready = [] {
        gsf_init();
        g_log_set_handler("libgsf:msole",
                          GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                         G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                          gsf_message, nullptr);
        return true;
    }();
    (void)ready;
}

// Turns allocation failures into HRESULTs: nothing here may throw at a caller.
template <class F>
HRESULT guarded(F&& f) noexcept {
    // The lambda's own HRESULT passes through unchanged. Any exception other than bad_alloc
    // becomes E_UNEXPECTED.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Every libgsf object made here is counted until it is finalised, so that tests
// can see that releasing the last reference frees everything: LeakSanitizer
// does not see libgsf objects that are never released.
std::atomic<std::size_t> live_objects{0};

// Runs as the weak-reference notify when libgsf finalises the object, balancing the increment in
// track.
void untrack(gpointer, GObject*) { live_objects.fetch_sub(1, std::memory_order_relaxed); }

template <class T>
T* track(T* object) {
    // A null object passes through untouched and uncounted, so callers test the result exactly as
    // they would libgsf's.
    if (object) {
        live_objects.fetch_add(1, std::memory_order_relaxed);
        g_object_weak_ref(G_OBJECT(object), untrack, nullptr);
    }
    return object;
}

// ---------------------------------------------------------------------------
// libgsf's sink and source as views of an ILockBytes, so that libgsf writes and
// reads the compound file in place instead of through a copy in memory.

struct LockBytesOutput {
    // The GsfOutput must come first: libgsf hands the callbacks a GsfOutput*, and they reinterpret
    // it as the whole LockBytesOutput.
    GsfOutput base;
    ILockBytes* bytes;  // our reference; null once detached
    HRESULT error;      // the first failure the lock bytes reported
};

GObjectClass* output_parent = nullptr;

// libgsf keeps the position (cur_offset) itself; writing is positional.
gboolean output_write(GsfOutput* output, size_t count, const guint8* data) {
    auto* self = reinterpret_cast<LockBytesOutput*>(output);
    if (!self->bytes) return TRUE;  // detached: nothing may reach the lock bytes any more
    // cur_offset is where libgsf wants this write to land. at advances chunk by chunk; cur_offset
    // is left for libgsf to update.
    ULARGE_INTEGER at = static_cast<ULARGE_INTEGER>(output->cur_offset);
    while (count) {
        // A 3 GiB write goes out as three WriteAt calls of 1 GiB each.
        ULONG chunk = static_cast<ULONG>(std::min(count, kChunk));
        ULONG done = 0;
        HRESULT hr = self->bytes->WriteAt(at, data, chunk, &done);
        // A short write counts as a failure. Only the first error is kept, and a short write with
        // a success code is recorded as STG_E_MEDIUMFULL.
        if (FAILED(hr) || done != chunk) {
            if (SUCCEEDED(self->error)) self->error = FAILED(hr) ? hr : STG_E_MEDIUMFULL;
            return FALSE;
        }
        at += chunk;
        data += chunk;
        count -= chunk;
    }
    return TRUE;
}

// Both succeed without work: the position lives in cur_offset, and the lock bytes stay referenced
// until output_detach.
gboolean output_seek(GsfOutput*, gsf_off_t, GSeekType) { return TRUE; }
gboolean output_close(GsfOutput*) { return TRUE; }

void output_detach(LockBytesOutput* self) {
    // The pointer is nulled before Release. A second detach, such as commit followed by finalize,
    // therefore releases nothing twice.
    if (ILockBytes* b = std::exchange(self->bytes, nullptr)) b->Release();
}

void output_finalize(GObject* object) {
    output_detach(reinterpret_cast<LockBytesOutput*>(object));
    // Our reference is dropped before chaining to GsfOutput's finalize, which runs last.
    output_parent->finalize(object);
}

void output_class_init(gpointer klass, gpointer) {
    // The parent class is kept so that finalize can chain to it.
    output_parent = static_cast<GObjectClass*>(g_type_class_peek_parent(klass));
    auto* oc = static_cast<GsfOutputClass*>(klass);
    oc->Write = output_write;
    oc->Seek = output_seek;
    oc->Close = output_close;
    static_cast<GObjectClass*>(klass)->finalize = output_finalize;
}

GType output_type() {
    // The subtype is registered once. Its instance size makes g_object_new allocate room for the
    // bytes and error fields.
    static const GType type =
        g_type_register_static_simple(GSF_OUTPUT_TYPE, "ZrvLockBytesOutput", sizeof(GsfOutputClass),
                                      output_class_init, sizeof(LockBytesOutput), nullptr, GTypeFlags(0));
    return type;
}

LockBytesOutput* output_new(ILockBytes* bytes) {
    // g_object_new zero-fills the instance, so bytes and error are set right after it.
    auto* self = track(static_cast<LockBytesOutput*>(g_object_new(output_type(), nullptr)));
    bytes->AddRef();
    self->bytes = bytes;
    self->error = S_OK;
    return self;
}

struct LockBytesInput {
    GsfInput base;
    ILockBytes* bytes;  // our reference
    // Grow-only scratch space owned by the input and freed in input_finalize. A pointer returned
    // by a read without a caller buffer is valid only until the next such read, which may
    // reallocate it.
    guint8* buffer;     // for reads without a caller's buffer
    size_t capacity;
};

GObjectClass* input_parent = nullptr;

GsfInput* input_new(ILockBytes* bytes, gsf_off_t size);

const guint8* input_read(GsfInput* input, size_t count, guint8* optional) {
    auto* self = reinterpret_cast<LockBytesInput*>(input);
    // A non-null address for a zero-byte read without a caller buffer, because a null result means
    // failure to libgsf.
    static guint8 nothing;
    guint8* dst = optional;
    if (!dst) {
        // The buffer only grows, and a smaller read reuses it. g_try_realloc returns null on
        // failure instead of aborting, and that null becomes libgsf's read failure.
        if (count > self->capacity) {
            auto* grown = static_cast<guint8*>(g_try_realloc(self->buffer, count));
            if (!grown) return nullptr;
            self->buffer = grown;
            self->capacity = count;
        }
        dst = count ? self->buffer : &nothing;
    }
    ULARGE_INTEGER at = static_cast<ULARGE_INTEGER>(input->cur_offset);
    for (size_t done = 0; done < count;) {
        ULONG chunk = static_cast<ULONG>(std::min(count - done, kChunk));
        ULONG got = 0;
        HRESULT hr = self->bytes->ReadAt(at + done, dst + done, chunk, &got);
        // Any short or failed chunk fails the whole read, and no partial count is reported.
        if (FAILED(hr) || got != chunk) return nullptr;
        done += chunk;
    }
    return dst;
}

// libgsf has checked and will set the position; reads are positional. FALSE
// means success here.
gboolean input_seek(GsfInput*, gsf_off_t, GSeekType) { return FALSE; }

// The copy shares the lock bytes (input_new adds a reference), gets its own scratch buffer, and
// starts at the same position.
GsfInput* input_dup(GsfInput* input, GError**) {
    auto* self = reinterpret_cast<LockBytesInput*>(input);
    GsfInput* copy = input_new(self->bytes, input->size);
    copy->cur_offset = input->cur_offset;
    return copy;
}

void input_finalize(GObject* object) {
    auto* self = reinterpret_cast<LockBytesInput*>(object);
    if (ILockBytes* b = std::exchange(self->bytes, nullptr)) b->Release();
    g_free(std::exchange(self->buffer, nullptr));
    input_parent->finalize(object);
}

void input_class_init(gpointer klass, gpointer) {
    input_parent = static_cast<GObjectClass*>(g_type_class_peek_parent(klass));
    auto* ic = static_cast<GsfInputClass*>(klass);
    ic->Read = input_read;
    ic->Seek = input_seek;
    ic->Dup = input_dup;
    static_cast<GObjectClass*>(klass)->finalize = input_finalize;
}

GType input_type() {
    static const GType type =
        g_type_register_static_simple(GSF_INPUT_TYPE, "ZrvLockBytesInput", sizeof(GsfInputClass), input_class_init,
                                      sizeof(LockBytesInput), nullptr, GTypeFlags(0));
    return type;
}

// The size comes from the caller, not from the lock bytes; input_dup passes the original's size
// on.
GsfInput* input_new(ILockBytes* bytes, gsf_off_t size) {
    auto* self = track(static_cast<LockBytesInput*>(g_object_new(input_type(), nullptr)));
    bytes->AddRef();
    self->bytes = bytes;
    gsf_input_set_size(&self->base, size);
    return &self->base;
}

// ---------------------------------------------------------------------------
// Names, class ids and STATSTG records.

// The UTF-8 form libgsf takes, after checking what a compound file allows.
HRESULT gsf_name(const char16_t* name, std::string& utf8) {
    // A null name is STG_E_INVALIDPOINTER, unlike the checks below, which give STG_E_INVALIDNAME.
    if (!name) return STG_E_INVALIDPOINTER;
    gunichar2 units[kMaxNameUnits];
    std::size_t n = 0;
    for (; name[n]; ++n) {
        // Checked before storing, so at most 31 units reach the array: a 31-unit name passes and a
        // 32-unit name fails.
        if (n == kMaxNameUnits) return STG_E_INVALIDNAME;
        char16_t c = name[n];
        // The path separators, ':' and '!' are refused outright.
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!') return STG_E_INVALIDNAME;
        units[n] = c;
    }
    // An empty name is refused, as a null name is above.
    if (n == 0) return STG_E_INVALIDNAME;
    gchar* s = g_utf16_to_utf8(units, static_cast<glong>(n), nullptr, nullptr, nullptr);
    if (!s) return STG_E_INVALIDNAME;  // a lone surrogate
    // Assigning to the std::string may throw bad_alloc. guarded turns that into an HRESULT so
    // g_free still runs afterwards.
    HRESULT hr = guarded([&] {
        utf8 = s;
        return S_OK;
    });
    g_free(s);
    return hr;
}

std::u16string wide_name(const char* utf8) {
    if (!utf8) return {};
    // Invalid UTF-8 sequences are replaced first so the UTF-16 conversion does not fail on them.
    // If it still fails, the name comes back empty.
    gchar* valid = g_utf8_make_valid(utf8, -1);  // names from a foreign file may be anything
    glong count = 0;
    gunichar2* units = g_utf8_to_utf16(valid, -1, nullptr, &count, nullptr);
    g_free(valid);
    if (!units) return {};
    std::u16string out(units, units + count);
    g_free(units);
    return out;
}

// Compound files compare names without regard to case, unit by unit.
std::u16string upper(std::u16string s) {
    for (char16_t& c : s) {
        // Surrogate units are left as they are. A character whose upper case lies outside the
        // 16-bit range keeps its unit, while u'a' becomes u'A'.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        gunichar u = g_unichar_toupper(c);
        if (u <= 0xFFFF) c = static_cast<char16_t>(u);
    }
    return s;
}

// The fields are stored little-endian: Data1 in bytes 0–3 with the low byte first, Data2 in 4–5,
// Data3 in 6–7, then Data4 as is. clsid_from_bytes reverses this exactly.
void clsid_to_bytes(const CLSID& id, guint8 out[16]) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<guint8>(id.Data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) out[4 + i] = static_cast<guint8>(id.Data2 >> (8 * i));
    for (int i = 0; i < 2; ++i) out[6 + i] = static_cast<guint8>(id.Data3 >> (8 * i));
    std::memcpy(out + 8, id.Data4, 8);
}

CLSID clsid_from_bytes(const guint8 in[16]) {
    CLSID id{};
    for (int i = 0; i < 4; ++i) id.Data1 |= std::uint32_t{in[i]} << (8 * i);
    id.Data2 = static_cast<std::uint16_t>(in[4] | in[5] << 8);
    id.Data3 = static_cast<std::uint16_t>(in[6] | in[7] << 8);
    std::memcpy(id.Data4, in + 8, 8);
    return id;
}

// The whole record is zeroed first, so fields not set stay zero and pwcsName stays null when no
// name is given. The caller frees a name with CoTaskMemFree.
HRESULT fill_stat(STATSTG* stat, const std::u16string& name, DWORD type, ULARGE_INTEGER size, DWORD mode,
                  const CLSID& clsid, DWORD flags) {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof *stat);
    // STATFLAG_NONAME or an empty name skips the allocation; the root of a read file has the empty
    // name.
    if (!(flags & STATFLAG_NONAME) && !name.empty()) {
        auto* p = static_cast<char16_t*>(CoTaskMemAlloc((name.size() + 1) * sizeof(char16_t)));
        if (!p) return STG_E_INSUFFICIENTMEMORY;
        std::copy(name.begin(), name.end(), p);
        p[name.size()] = 0;
        stat->pwcsName = p;
    }
    stat->type = type;
    stat->cbSize = size;
    stat->grfMode = mode;
    stat->clsid = clsid;
    return S_OK;
}

// pos changes only when the seek succeeds; a failed seek leaves it and newPosition as they were.
HRESULT seek_position(ULARGE_INTEGER& pos, ULARGE_INTEGER size, LARGE_INTEGER move, DWORD origin,
                      ULARGE_INTEGER* newPosition) {
    LARGE_INTEGER base;
    switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<LARGE_INTEGER>(pos); break;
        case STREAM_SEEK_END: base = static_cast<LARGE_INTEGER>(size); break;
        default: return STG_E_INVALIDFUNCTION;
    }
    // The target must stay within 0 and the LARGE_INTEGER maximum. With pos 10, STREAM_SEEK_CUR
    // and move -11, base + move is -1, so the seek fails and pos stays 10. Positions past the end
    // are allowed.
    if ((move < 0 && base + move < 0) || (move > 0 && base > std::numeric_limits<LARGE_INTEGER>::max() - move))
        return STG_E_INVALIDFUNCTION;
    pos = static_cast<ULARGE_INTEGER>(base + move);
    if (newPosition) *newPosition = pos;
    return S_OK;
}

// What EnumElements hands out: a snapshot taken when it was called.
struct Element {
    std::u16string name;
    DWORD type;
    ULARGE_INTEGER size;
    CLSID clsid;
};

// Clones share the same immutable snapshot through the shared_ptr and copy only the cursor, so
// they iterate independently.
class ElementEnum final : public com::Object<IEnumSTATSTG> {
public:
    ElementEnum(std::shared_ptr<const std::vector<Element>> list, std::size_t next)
        : list_(std::move(list)), next_(next) {}

    HRESULT Next(ULONG count, STATSTG* elements, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        // fetched may be null only when exactly one element is requested.
        if (!elements && count) return STG_E_INVALIDPOINTER;
        if (!fetched && count != 1) return STG_E_INVALIDPOINTER;
        ULONG n = 0;
        for (; n < count && next_ < list_->size(); ++n, ++next_) {
            const Element& e = (*list_)[next_];
            HRESULT hr = fill_stat(&elements[n], e.name, e.type, e.size, 0, e.clsid, STATFLAG_DEFAULT);
            if (FAILED(hr)) {
                while (n) CoTaskMemFree(std::exchange(elements[--n].pwcsName, nullptr));
                return hr;
            }
        }
        if (fetched) *fetched = n;
        // With 3 elements left, Next(5) fills 3, sets *fetched to 3 and returns S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        // The cursor stops at the end of the list. S_FALSE means count exceeded what was left.
        std::size_t left = list_->size() - next_;
        next_ += std::min<std::size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumSTATSTG** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        return guarded([&] {
            *out = new ElementEnum(list_, next_);
            return S_OK;
        });
    }

private:
    std::shared_ptr<const std::vector<Element>> list_;
    std::size_t next_;
};

// Ownership of the new enumerator passes to the caller. The allocation may throw, so callers call
// this from inside guarded.
HRESULT hand_out(std::vector<Element> list, IEnumSTATSTG** out) {
    auto shared = std::make_shared<const std::vector<Element>>(std::move(list));
    *out = new ElementEnum(std::move(shared), 0);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Writing. One stream at a time goes straight through libgsf into the lock
// bytes: libgsf lays a large stream out in consecutive blocks as it is
// written, so two streams written at once would interleave and corrupt each
// other. A stream created while another is being written keeps its bytes in
// memory until that one is finished; then it is written out whole, or, if it
// is still open, it continues straight through.

struct PendingStream {
    // Transitions: Buffered becomes Direct through start_direct, or Waiting when it is released
    // while another stream is active. Waiting goes through Direct to Done in write_whole. Direct
    // becomes Done in close_direct. Any state becomes Done in drop.
    enum class State {
        Direct,    // open in libgsf, written through
        Buffered,  // in memory, still open to its caller
        Waiting,   // in memory, released, waits for the direct stream to finish
        Done,      // in the file (or dropped)
    };
    std::u16string name;
    std::string gsfName;
    GsfOutfile* parent = nullptr;  // the storage's libgsf directory (held by the document)
    // Held from start_direct to close_direct, and released in ~WriteDoc if still held there.
    GsfOutput* child = nullptr;    // our reference while Direct
    std::vector<std::uint8_t> buffer;
    // The stream's logical length. For an in-memory stream it equals buffer.size(); for a direct
    // stream it is the furthest point written or zero-filled.
    ULARGE_INTEGER size = 0;
    // New streams start here. CreateStream promotes a new stream to Direct at once when no other
    // stream is active.
    State state = State::Buffered;
};

// The write-side view of one storage: its libgsf directory and the names created in it, used to
// refuse duplicates and to enumerate.
struct WriteNode {
    struct Entry {
        std::u16string name;
        // Exactly one of stream and storage is set.
        PendingStream* stream;  // or
        WriteNode* storage;
    };
    GsfOutfile* dir = nullptr;  // held by the document
    std::u16string name;
    CLSID clsid = GUID_NULL;
    std::vector<Entry> entries;

    // A linear search comparing upper-cased names, so "abc" and "ABC" collide.
    const Entry* find(const std::u16string& wanted) const {
        std::u16string key = upper(wanted);
        for (const Entry& e : entries)
            if (upper(e.name) == key) return &e;
        return nullptr;
    }
};

// Shared by every stream and storage of one file being written. Each holds a shared_ptr, so the
// WriteDoc lives until the last of them is released.
struct WriteDoc {
    enum class State { Open, Committed, Failed, Abandoned };

    // The lock must be recursive. When start_direct fails in CreateStream, the new handle's
    // destructor calls finish while the lock is still held.
    std::recursive_mutex lock;
    LockBytesOutput* sink = nullptr;
    GsfOutfile* root = nullptr;
    State state = State::Open;
    HRESULT error = S_OK;  // the first failure while writing stream data out
    // The one stream in Direct state, or null. At most one stream goes through libgsf at a time.
    PendingStream* active = nullptr;
    // unique_ptr keeps each PendingStream at a fixed address while the vector grows; WriteStream
    // and WriteNode hold references and pointers into these.
    std::vector<std::unique_ptr<PendingStream>> streams;  // in creation order
    std::vector<std::unique_ptr<WriteNode>> nodes;        // nodes[0] is the root
    // The sink, then the root, then each directory as created. Released in reverse, so children go
    // before the root and the root before the sink.
    std::vector<gpointer> owned;                          // libgsf objects, released last

    ~WriteDoc() {
        // libgsf's parents and children refer to each other until the file is
        // closed; with the sink detached, closing writes nothing.
        if (root && !gsf_output_is_closed(GSF_OUTPUT(root))) {
            output_detach(sink);
            for (auto& s : streams)
                if (s->child) gsf_output_close(s->child);
            gsf_output_close(GSF_OUTPUT(root));
        }
        for (auto& s : streams)
            if (s->child) g_object_unref(s->child);
        // The directories go first, then the root, and the sink last.
        for (auto it = owned.rbegin(); it != owned.rend(); ++it) g_object_unref(*it);
    }

    // Only the first failure is kept; later ones are ignored.
    void note(HRESULT hr) {
        if (SUCCEEDED(error)) error = hr;
    }
    // Prefers the lock bytes' own error recorded by output_write, and falls back to
    // STG_E_WRITEFAULT when libgsf failed on its own.
    HRESULT sink_failure() const { return FAILED(sink->error) ? sink->error : STG_E_WRITEFAULT; }

    // Committed and Failed give STG_E_ACCESSDENIED; Abandoned gives STG_E_REVERTED.
    HRESULT check_open() const {
        switch (state) {
            case State::Open: return S_OK;
            case State::Abandoned: return STG_E_REVERTED;
            default: return STG_E_ACCESSDENIED;
        }
    }

    // Opens the stream in libgsf and writes what it holds so far.
    HRESULT start_direct(PendingStream& s) {
        // FALSE asks libgsf for a stream, not a directory.
        GsfOutput* child = track(gsf_outfile_new_child(s.parent, s.gsfName.c_str(), FALSE));
        if (!child) return STG_E_WRITEFAULT;
        s.child = child;
        s.state = PendingStream::State::Direct;
        // active is set before the buffered bytes are written, so even if that write fails the
        // stream stays Direct and active until it is closed.
        active = &s;
        if (!s.buffer.empty() && !gsf_output_write(child, s.buffer.size(), s.buffer.data())) {
            HRESULT hr = sink_failure();
            note(hr);
            return hr;
        }
        // Swapping with an empty vector frees the capacity, which clear would keep.
        std::vector<std::uint8_t>().swap(s.buffer);
        return S_OK;
    }

    HRESULT close_direct(PendingStream& s) {
        // The child is closed and unreferenced whatever the close returns, and the stream is Done
        // either way.
        bool ok = gsf_output_close(s.child);
        g_object_unref(std::exchange(s.child, nullptr));
        s.state = PendingStream::State::Done;
        if (active == &s) active = nullptr;
        if (ok) return S_OK;
        HRESULT hr = sink_failure();
        note(hr);
        return hr;
    }

    // A stream in memory into the file, whole; no other stream may be active.
    HRESULT write_whole(PendingStream& s) {
        HRESULT hr = start_direct(s);
        if (s.child) {
            HRESULT closed = close_direct(s);
            // A failure in start_direct takes precedence over one in close_direct. If no child was
            // created, the stream is still marked Done and the error recorded.
            if (SUCCEEDED(hr)) hr = closed;
        }
        s.state = PendingStream::State::Done;
        std::vector<std::uint8_t>().swap(s.buffer);
        if (FAILED(hr)) note(hr);
        return hr;
    }

    // With no stream active: the streams that wait go out, and the first one
    // still open continues straight through.
    void after_active() {
        // Waiting streams go out whole in creation order, then the earliest stream still open
        // becomes Direct. If A is direct, B is created and released (Waiting), and C is created
        // and still open, then releasing A writes B whole and then starts C direct.
        for (auto& s : streams)
            if (s->state == PendingStream::State::Waiting) write_whole(*s);
        for (auto& s : streams)
            if (s->state == PendingStream::State::Buffered) {
                // A failure here is recorded in error by start_direct and is not returned to
                // anyone.
                start_direct(*s);
                break;
            }
    }

    void drop(PendingStream& s) {
        s.state = PendingStream::State::Done;
        std::vector<std::uint8_t>().swap(s.buffer);
    }

    // The caller has released the stream.
    void finish(PendingStream& s) {
        // After a commit or an abandon, a released stream's data is discarded.
        if (state != State::Open) return drop(s);
        switch (s.state) {
            case PendingStream::State::Done: return;
            case PendingStream::State::Direct:
                close_direct(s);
                after_active();
                return;
            case PendingStream::State::Buffered:
            case PendingStream::State::Waiting:
                // While another stream is active, this one waits. Otherwise it is written whole at
                // once.
                if (active) {
                    s.state = PendingStream::State::Waiting;
                    return;
                }
                write_whole(s);
                return;
        }
    }

    // Moves a direct stream's libgsf position to `pos`, filling with zeros
    // past the end (libgsf cannot seek past a stream's end).
    HRESULT place(PendingStream& s, ULARGE_INTEGER pos) {
        // With size 10 and pos 70000, the stream seeks to its end and writes 65536 zeros, then
        // 4454 more, reaching a size of 70000.
        if (pos > s.size) {
            static const guint8 zeros[64 * 1024] = {};
            if (!gsf_output_seek(s.child, 0, G_SEEK_END)) return STG_E_WRITEFAULT;
            for (ULARGE_INTEGER left = pos - s.size; left;) {
                std::size_t n = static_cast<std::size_t>(std::min<ULARGE_INTEGER>(left, sizeof zeros));
                if (!gsf_output_write(s.child, n, zeros)) return sink_failure();
                left -= n;
            }
            s.size = pos;
            return S_OK;
        }
        // Inside the stream, libgsf is seeked only when its position differs; the size is
        // unchanged.
        if (gsf_output_tell(s.child) != static_cast<gsf_off_t>(pos) &&
            !gsf_output_seek(s.child, static_cast<gsf_off_t>(pos), G_SEEK_SET))
            return STG_E_WRITEFAULT;
        return S_OK;
    }

    // Only the first call does work; later calls repeat the outcome. The steps run in order: close
    // the active stream, write out every stream not yet Done, close the root so libgsf writes the
    // directory and final header, then trim and flush the lock bytes.
    HRESULT commit() {
        switch (state) {
            case State::Committed: return S_OK;
            case State::Failed: return error;
            case State::Abandoned: return STG_E_REVERTED;
            case State::Open: break;
        }
        if (active) close_direct(*active);
        // This includes streams still open to callers. Their handles then fail with
        // STG_E_REVERTED, because the state leaves Open.
        for (auto& s : streams)
            if (s->state != PendingStream::State::Done) write_whole(*s);
        bool closed = gsf_output_close(GSF_OUTPUT(root));
        HRESULT hr = error;
        if (SUCCEEDED(hr) && !closed) hr = sink_failure();
        // gsf_output_size is where the data written through the sink ends. SetSize trims any
        // longer earlier content of the lock bytes.
        if (SUCCEEDED(hr) && sink->bytes) hr = sink->bytes->SetSize(gsf_output_size(GSF_OUTPUT(sink)));
        if (SUCCEEDED(hr) && sink->bytes) hr = sink->bytes->Flush();
        state = SUCCEEDED(hr) ? State::Committed : State::Failed;
        if (FAILED(hr)) error = hr;
        // The sink is detached on success and failure alike, so nothing later reaches the lock
        // bytes and our reference is released.
        output_detach(sink);
        return hr;
    }

    // Reached when the root storage is released without a commit. Buffered data is dropped, and
    // open handles then fail with STG_E_REVERTED.
    void abandon() {
        if (state != State::Open) return;
        state = State::Abandoned;
        for (auto& s : streams) drop(*s);
        output_detach(sink);
    }
};

// The lock bytes a compound file being written goes into.
HRESULT lock_bytes_of(const WriteDoc& doc, ILockBytes** bytes) {
    // After a commit or an abandon, the sink is detached and this returns E_FAIL.
    if (!bytes) return E_POINTER;
    *bytes = doc.sink ? doc.sink->bytes : nullptr;
    if (!*bytes) return E_FAIL;
    (*bytes)->AddRef();
    return S_OK;
}

// A write-only handle on one PendingStream with its own position. Writes go to the memory buffer
// or straight through libgsf, depending on the stream's state, and releasing the handle hands the
// stream to WriteDoc::finish. doc_ keeps the WriteDoc, and so s_, alive.
class WriteStream final : public com::Object<IStream, IStorageLockBytes> {
public:
    WriteStream(std::shared_ptr<WriteDoc> doc, PendingStream* stream, DWORD mode)
        : doc_(std::move(doc)), s_(*stream), mode_(mode) {}

    HRESULT GetLockBytes(ILockBytes** bytes) override {
        std::lock_guard guard(doc_->lock);
        return lock_bytes_of(*doc_, bytes);
    }

    HRESULT Read(void*, ULONG, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        return STG_E_ACCESSDENIED;
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        // A null buffer with a nonzero count is refused before the lock is taken.
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard guard(doc_->lock);
        if (HRESULT hr = usable(); FAILED(hr)) return hr;
        if (cb == 0) return S_OK;
        // At pos 0xFFFFFFF0, a write of 0x20 bytes would pass the 32-bit limit, so
        // STG_E_MEDIUMFULL is returned and nothing is written.
        if (pos_ > kMaxStreamSize || cb > kMaxStreamSize - pos_) return STG_E_MEDIUMFULL;
        ULARGE_INTEGER end = pos_ + cb;
        if (s_.state == PendingStream::State::Direct) {
            // place runs first, so a write past the end zero-fills the gap before the data lands.
            if (HRESULT hr = doc_->place(s_, pos_); FAILED(hr)) return fail(hr);
            if (!gsf_output_write(s_.child, cb, static_cast<const guint8*>(pv))) return fail(doc_->sink_failure());
            s_.size = std::max(s_.size, end);
        } else {
            HRESULT hr = guarded([&] {
                // Growing fills with zeros, so a gap left by a seek past the end reads as zeros,
                // as on the direct path.
                if (end > s_.buffer.size()) s_.buffer.resize(end);
                return S_OK;
            });
            if (FAILED(hr)) return hr;
            std::memcpy(s_.buffer.data() + pos_, pv, cb);
            s_.size = s_.buffer.size();
        }
        pos_ = end;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }

    // Seek skips the usable check, so it still works after a commit. A position past the end is
    // allowed, and the next write fills the gap.
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        std::lock_guard guard(doc_->lock);
        return seek_position(pos_, s_.size, move, origin, newPosition);
    }

    HRESULT SetSize(ULARGE_INTEGER newSize) override {
        std::lock_guard guard(doc_->lock);
        if (HRESULT hr = usable(); FAILED(hr)) return hr;
        if (newSize > kMaxStreamSize) return STG_E_MEDIUMFULL;
        // With a size of 100, SetSize(50) returns STG_E_INVALIDFUNCTION.
        if (newSize < s_.size) return STG_E_INVALIDFUNCTION;  // what is written stays written
        if (newSize == s_.size) return S_OK;
        // Growing a direct stream writes the zeros at once; the handle's own position is
        // unchanged.
        if (s_.state == PendingStream::State::Direct) {
            HRESULT hr = doc_->place(s_, newSize);
            return FAILED(hr) ? fail(hr) : S_OK;
        }
        return guarded([&] {
            s_.buffer.resize(newSize);
            s_.size = newSize;
            return S_OK;
        });
    }

    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
        if (read) *read = 0;
        if (written) *written = 0;
        return STG_E_ACCESSDENIED;
    }
    // Commit only reports whether the stream is still writable. The data reaches the file on
    // release or on the root's Commit.
    HRESULT Commit(DWORD) override {
        std::lock_guard guard(doc_->lock);
        return usable();
    }
    HRESULT Revert() override { return STG_E_UNIMPLEMENTEDFUNCTION; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* stat, DWORD flags) override {
        std::lock_guard guard(doc_->lock);
        return guarded([&] { return fill_stat(stat, s_.name, STGTY_STREAM, s_.size, mode_, GUID_NULL, flags); });
    }
    HRESULT Clone(IStream** out) override {
        if (out) *out = nullptr;
        return STG_E_UNIMPLEMENTEDFUNCTION;
    }

protected:
    // The body calls finish under the lock, and doc_ is destroyed only after the body, so the
    // WriteDoc outlives this call.
    ~WriteStream() override {
        std::lock_guard guard(doc_->lock);
        doc_->finish(s_);
    }

private:
    // Done means the stream was already written out or dropped, so further writes are refused.
    HRESULT usable() const {
        if (doc_->state == WriteDoc::State::Open && s_.state != PendingStream::State::Done) return S_OK;
        return STG_E_REVERTED;
    }
    HRESULT fail(HRESULT hr) {
        doc_->note(hr);
        return hr;
    }

    std::shared_ptr<WriteDoc> doc_;
    PendingStream& s_;
    ULARGE_INTEGER pos_ = 0;
    DWORD mode_;
};

// A create-only storage: streams and substorages can be added but not opened. Only the root's
// Commit writes the file, and releasing the root without a commit abandons the whole document.
class WriteStorage final : public com::Object<IStorage, IStorageLockBytes> {
public:
    WriteStorage(std::shared_ptr<WriteDoc> doc, WriteNode* node, DWORD mode, bool root)
        : doc_(std::move(doc)), node_(*node), mode_(mode), root_(root) {}

    HRESULT GetLockBytes(ILockBytes** bytes) override {
        std::lock_guard guard(doc_->lock);
        return lock_bytes_of(*doc_, bytes);
    }

    HRESULT CreateStream(const char16_t* name, DWORD mode, DWORD, DWORD, IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        std::string gname;
        // The name is validated before the lock is taken.
        if (HRESULT hr = gsf_name(name, gname); FAILED(hr)) return hr;
        std::lock_guard guard(doc_->lock);
        if (HRESULT hr = doc_->check_open(); FAILED(hr)) return hr;
        return guarded([&]() -> HRESULT {
            // A name already used in this storage, compared without regard to case, gives
            // STG_E_FILEALREADYEXISTS.
            if (node_.find(name)) return STG_E_FILEALREADYEXISTS;
            auto owned = std::make_unique<PendingStream>();
            PendingStream* s = owned.get();
            s->name = name;
            s->gsfName = std::move(gname);
            s->parent = node_.dir;
            // Both vectors are reserved before anything is created, so the push_backs below cannot
            // throw and leave the two lists half updated.
            doc_->streams.reserve(doc_->streams.size() + 1);
            node_.entries.reserve(node_.entries.size() + 1);
            // The handle exists before start_direct. If start_direct fails, returning drops the
            // handle, and its destructor runs finish under the held recursive lock.
            auto stream = com::Ptr<IStream>::adopt(new WriteStream(doc_, s, mode));
            doc_->streams.push_back(std::move(owned));
            node_.entries.push_back({s->name, s, nullptr});
            // The stream goes direct only when no stream is active; otherwise it collects its
            // bytes in memory.
            if (!doc_->active) {
                if (HRESULT hr = doc_->start_direct(*s); FAILED(hr)) return hr;
            }
            *out = stream.detach();
            return S_OK;
        });
    }

    HRESULT OpenStream(const char16_t*, void*, DWORD, DWORD, IStream** out) override {
        if (out) *out = nullptr;
        return STG_E_ACCESSDENIED;
    }

    HRESULT CreateStorage(const char16_t* name, DWORD mode, DWORD, DWORD, IStorage** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        std::string gname;
        if (HRESULT hr = gsf_name(name, gname); FAILED(hr)) return hr;
        std::lock_guard guard(doc_->lock);
        if (HRESULT hr = doc_->check_open(); FAILED(hr)) return hr;
        return guarded([&]() -> HRESULT {
            if (node_.find(name)) return STG_E_FILEALREADYEXISTS;
            // Reserved ahead, as in CreateStream, so no push_back below can throw after the libgsf
            // directory exists.
            doc_->nodes.reserve(doc_->nodes.size() + 1);
            doc_->owned.reserve(doc_->owned.size() + 1);
            node_.entries.reserve(node_.entries.size() + 1);
            auto node = std::make_unique<WriteNode>();
            node->name = name;
            // TRUE makes a directory. The WriteDoc owns it through owned and releases it in its
            // destructor.
            GsfOutput* dir = track(gsf_outfile_new_child(node_.dir, gname.c_str(), TRUE));
            if (!dir) return STG_E_WRITEFAULT;
            doc_->owned.push_back(dir);
            node->dir = GSF_OUTFILE(dir);
            WriteNode* n = node.get();
            doc_->nodes.push_back(std::move(node));
            node_.entries.push_back({n->name, nullptr, n});
            *out = new WriteStorage(doc_, n, mode, false);
            return S_OK;
        });
    }

    HRESULT OpenStorage(const char16_t*, IStorage*, DWORD, char16_t**, DWORD, IStorage** out) override {
        if (out) *out = nullptr;
        return STG_E_ACCESSDENIED;
    }

    HRESULT CopyTo(DWORD, const IID*, char16_t**, IStorage*) override { return STG_E_UNIMPLEMENTEDFUNCTION; }
    HRESULT MoveElementTo(const char16_t*, IStorage*, const char16_t*, DWORD) override {
        return STG_E_UNIMPLEMENTEDFUNCTION;
    }

    HRESULT Commit(DWORD) override {
        std::lock_guard guard(doc_->lock);
        // Only the root commits. Other storages just report an abandoned document.
        if (root_) return doc_->commit();
        return doc_->state == WriteDoc::State::Abandoned ? STG_E_REVERTED : S_OK;
    }
    HRESULT Revert() override { return STG_E_UNIMPLEMENTEDFUNCTION; }

    HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        std::lock_guard guard(doc_->lock);
        // A snapshot of the current sizes, so a stream still being written shows the size it has
        // so far.
        return guarded([&] {
            std::vector<Element> list;
            list.reserve(node_.entries.size());
            for (const auto& e : node_.entries) {
                if (e.stream)
                    list.push_back({e.name, STGTY_STREAM, e.stream->size, GUID_NULL});
                else
                    list.push_back({e.name, STGTY_STORAGE, 0, e.storage->clsid});
            }
            return hand_out(std::move(list), out);
        });
    }

    HRESULT DestroyElement(const char16_t*) override { return STG_E_UNIMPLEMENTEDFUNCTION; }
    HRESULT RenameElement(const char16_t*, const char16_t*) override { return STG_E_UNIMPLEMENTEDFUNCTION; }
    HRESULT SetElementTimes(const char16_t*, const FILETIME*, const FILETIME*, const FILETIME*) override {
        return STG_E_UNIMPLEMENTEDFUNCTION;
    }

    HRESULT SetClass(REFCLSID clsid) override {
        std::lock_guard guard(doc_->lock);
        if (HRESULT hr = doc_->check_open(); FAILED(hr)) return hr;
        // A directory that is not an msole outfile gets STG_E_INVALIDFUNCTION.
        if (!GSF_IS_OUTFILE_MSOLE(node_.dir)) return STG_E_INVALIDFUNCTION;
        guint8 raw[16];
        clsid_to_bytes(clsid, raw);
        if (!gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(node_.dir), raw)) return STG_E_WRITEFAULT;
        // The class id is recorded so that Stat and the parent's EnumElements report it.
        node_.clsid = clsid;
        return S_OK;
    }

    HRESULT SetStateBits(DWORD, DWORD) override { return STG_E_UNIMPLEMENTEDFUNCTION; }

    HRESULT Stat(STATSTG* stat, DWORD flags) override {
        std::lock_guard guard(doc_->lock);
        return guarded([&] { return fill_stat(stat, node_.name, STGTY_STORAGE, 0, mode_, node_.clsid, flags); });
    }

protected:
    ~WriteStorage() override {
        // Only the root abandons the document. The WriteDoc itself goes when the last shared_ptr
        // does.
        if (!root_) return;
        std::lock_guard guard(doc_->lock);
        doc_->abandon();
    }

private:
    std::shared_ptr<WriteDoc> doc_;
    WriteNode& node_;
    DWORD mode_;
    bool root_;
};

// ---------------------------------------------------------------------------
// Reading: libgsf reads the directory when the file is opened and the
// streams' data on demand, all through the lock bytes.

struct ReadDoc {
    // All read-side objects of one file share libgsf state, so their calls go through this one
    // lock.
    std::recursive_mutex lock;
};

// gsf_infile_child_by_index without its warning on standard error: a child
// that cannot be read is reported by HRESULT.
GsfInput* child_at(GsfInfile* dir, int i) {
    // child_by_index is called through the class directly instead of through the public wrapper. A
    // class without that entry yields null.
    auto* klass = GSF_INFILE_CLASS(G_OBJECT_GET_CLASS(dir));
    if (!klass->child_by_index) return nullptr;
    GError* err = nullptr;
    GsfInput* child = track(klass->child_by_index(dir, i, &err));
    g_clear_error(&err);
    return child;
}

bool is_storage(GsfInput* input) {
    // A GsfInfile counts as a storage only when it reports a child count of zero or more.
    return GSF_IS_INFILE(input) && gsf_infile_num_children(GSF_INFILE(input)) >= 0;
}

// Either write flag means writing is wanted, which the read side refuses.
bool wants_write(DWORD mode) { return (mode & (STGM_WRITE | STGM_READWRITE)) != 0; }

// Each handle holds its own libgsf input and position. Reads seek libgsf only when its position
// differs from the handle's, so clones do not disturb each other.
class ReadStream final : public com::Object<IStream> {
public:
    // Takes over the reference to `input`.
    ReadStream(std::shared_ptr<ReadDoc> doc, GsfInput* input, std::u16string name, DWORD mode,
               ULARGE_INTEGER pos = 0)
        : doc_(std::move(doc)), in_(input), name_(std::move(name)), mode_(mode), pos_(pos) {}

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard guard(doc_->lock);
        auto size = static_cast<ULARGE_INTEGER>(gsf_input_size(in_));
        // With size 100, pos 90 and cb 50, n is 10. At pos 100, n is 0, and the read returns S_OK
        // with nothing read.
        ULONG n = pos_ >= size ? 0 : static_cast<ULONG>(std::min<ULARGE_INTEGER>(cb, size - pos_));
        if (n == 0) return S_OK;
        // gsf_input_seek returns TRUE on failure, which is why its result is tested without
        // negation.
        if (gsf_input_tell(in_) != static_cast<gsf_off_t>(pos_) &&
            gsf_input_seek(in_, static_cast<gsf_off_t>(pos_), G_SEEK_SET))
            return STG_E_READFAULT;
        if (!gsf_input_read(in_, n, static_cast<guint8*>(pv))) return STG_E_READFAULT;
        pos_ += n;
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }

    HRESULT Write(const void*, ULONG, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        return STG_E_ACCESSDENIED;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        std::lock_guard guard(doc_->lock);
        return seek_position(pos_, static_cast<ULARGE_INTEGER>(gsf_input_size(in_)), move, origin, newPosition);
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }

    HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
        if (read) *read = 0;
        if (written) *written = 0;
        if (!target) return STG_E_INVALIDPOINTER;
        return guarded([&] {
            std::vector<std::uint8_t> chunk(64 * 1024);
            ULARGE_INTEGER in = 0, out = 0;
            HRESULT hr = S_OK;
            // Copies in 64 KiB chunks. Reaching the end of the stream ends the loop with S_OK. A
            // short write by the target gives STG_E_MEDIUMFULL. The totals are reported even on
            // failure.
            while (in < cb) {
                ULONG got = 0, put = 0;
                // Each chunk goes through Read, which takes the lock itself; the lock is not held
                // while the target writes.
                hr = Read(chunk.data(), static_cast<ULONG>(std::min<ULARGE_INTEGER>(cb - in, chunk.size())), &got);
                if (FAILED(hr) || got == 0) break;
                in += got;
                hr = target->Write(chunk.data(), got, &put);
                out += put;
                if (FAILED(hr)) break;
                if (put < got) {
                    hr = STG_E_MEDIUMFULL;
                    break;
                }
            }
            if (read) *read = in;
            if (written) *written = out;
            return hr;
        });
    }

    HRESULT Commit(DWORD) override { return S_OK; }  // nothing was changed
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* stat, DWORD flags) override {
        std::lock_guard guard(doc_->lock);
        return guarded([&] {
            return fill_stat(stat, name_, STGTY_STREAM, static_cast<ULARGE_INTEGER>(gsf_input_size(in_)), mode_,
                             GUID_NULL, flags);
        });
    }

    HRESULT Clone(IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        std::lock_guard guard(doc_->lock);
        GError* err = nullptr;
        // The copy has its own libgsf position. The new handle starts at this handle's position.
        GsfInput* copy = track(gsf_input_dup(in_, &err));
        g_clear_error(&err);
        if (!copy) return STG_E_INSUFFICIENTMEMORY;
        HRESULT hr = guarded([&] {
            *out = new ReadStream(doc_, copy, name_, mode_, pos_);
            return S_OK;
        });
        // ReadStream did not take over the copy, so our reference is dropped here.
        if (FAILED(hr)) g_object_unref(copy);
        return hr;
    }

protected:
    // The reference is dropped under the lock, because the libgsf objects of one file share state.
    ~ReadStream() override {
        std::lock_guard guard(doc_->lock);
        g_object_unref(in_);
    }

private:
    std::shared_ptr<ReadDoc> doc_;
    GsfInput* in_;
    std::u16string name_;
    DWORD mode_;
    ULARGE_INTEGER pos_;
};

class ReadStorage final : public com::Object<IStorage> {
public:
    // Takes over the reference to `dir`.
    ReadStorage(std::shared_ptr<ReadDoc> doc, GsfInfile* dir, std::u16string name, DWORD mode)
        : doc_(std::move(doc)), dir_(dir), name_(std::move(name)), mode_(mode) {}

    HRESULT CreateStream(const char16_t*, DWORD, DWORD, DWORD, IStream** out) override {
        if (out) *out = nullptr;
        return STG_E_ACCESSDENIED;
    }

    HRESULT OpenStream(const char16_t* name, void*, DWORD mode, DWORD, IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        // Write modes are refused before any lookup.
        if (wants_write(mode)) return STG_E_ACCESSDENIED;
        return open(name, false, [&](GsfInput* child, std::u16string stored) {
            *out = new ReadStream(doc_, child, std::move(stored), mode);
        });
    }

    HRESULT CreateStorage(const char16_t*, DWORD, DWORD, DWORD, IStorage** out) override {
        if (out) *out = nullptr;
        return STG_E_ACCESSDENIED;
    }

    HRESULT OpenStorage(const char16_t* name, IStorage* priority, DWORD mode, char16_t** exclude, DWORD,
                        IStorage** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        // Priority storages and exclusion lists are not supported.
        if (priority || (exclude && *exclude)) return STG_E_INVALIDFUNCTION;
        if (wants_write(mode)) return STG_E_ACCESSDENIED;
        return open(name, true, [&](GsfInput* child, std::u16string stored) {
            *out = new ReadStorage(doc_, GSF_INFILE(child), std::move(stored), mode);
        });
    }

    HRESULT CopyTo(DWORD, const IID*, char16_t**, IStorage*) override { return STG_E_UNIMPLEMENTEDFUNCTION; }
    HRESULT MoveElementTo(const char16_t*, IStorage*, const char16_t*, DWORD) override {
        return STG_E_ACCESSDENIED;
    }
    HRESULT Commit(DWORD) override { return S_OK; }  // nothing was changed
    HRESULT Revert() override { return S_OK; }

    HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        std::lock_guard guard(doc_->lock);
        return guarded([&]() -> HRESULT {
            std::vector<Element> list;
            int count = gsf_infile_num_children(dir_);
            for (int i = 0; i < count; ++i) {
                GsfInput* child = child_at(dir_, i);
                // A child that cannot be opened fails the whole enumeration.
                if (!child) return STG_E_DOCFILECORRUPT;
                // hold releases the child on every path, including a throw from push_back.
                std::unique_ptr<GsfInput, void (*)(GsfInput*)> hold(child, [](GsfInput* p) { g_object_unref(p); });
                Element e{wide_name(gsf_infile_name_by_index(dir_, i)), STGTY_STREAM,
                          static_cast<ULARGE_INTEGER>(gsf_input_size(child)), GUID_NULL};
                if (is_storage(child)) {
                    e.type = STGTY_STORAGE;
                    e.size = 0;
                    e.clsid = clsid_of(GSF_INFILE(child));
                }
                list.push_back(std::move(e));
            }
            return hand_out(std::move(list), out);
        });
    }

    HRESULT DestroyElement(const char16_t*) override { return STG_E_ACCESSDENIED; }
    HRESULT RenameElement(const char16_t*, const char16_t*) override { return STG_E_ACCESSDENIED; }
    HRESULT SetElementTimes(const char16_t*, const FILETIME*, const FILETIME*, const FILETIME*) override {
        return STG_E_ACCESSDENIED;
    }
    HRESULT SetClass(REFCLSID) override { return STG_E_ACCESSDENIED; }
    HRESULT SetStateBits(DWORD, DWORD) override { return STG_E_ACCESSDENIED; }

    HRESULT Stat(STATSTG* stat, DWORD flags) override {
        std::lock_guard guard(doc_->lock);
        return guarded([&] { return fill_stat(stat, name_, STGTY_STORAGE, 0, mode_, clsid_of(dir_), flags); });
    }

protected:
    ~ReadStorage() override {
        std::lock_guard guard(doc_->lock);
        g_object_unref(dir_);
    }

private:
    // Returns GUID_NULL for a directory that is not msole or whose class id cannot be read.
    static CLSID clsid_of(GsfInfile* dir) {
        guint8 raw[16];
        if (GSF_IS_INFILE_MSOLE(dir) && gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(dir), raw))
            return clsid_from_bytes(raw);
        return GUID_NULL;
    }

    // Finds the child by name (the exact name first, then without regard to
    // case) and hands a new reference to it to `make`.
    template <class Make>
    HRESULT open(const char16_t* name, bool storage, Make make) {
        std::string gname;
        if (HRESULT hr = gsf_name(name, gname); FAILED(hr)) return hr;
        std::lock_guard guard(doc_->lock);
        return guarded([&]() -> HRESULT {
            // The exact UTF-8 name is tried first, then a case-insensitive match: asking for
            // "contents" finds "Contents" only in the second pass.
            int count = gsf_infile_num_children(dir_), found = -1;
            for (int i = 0; i < count && found < 0; ++i) {
                const char* n = gsf_infile_name_by_index(dir_, i);
                if (n && gname == n) found = i;
            }
            if (found < 0) {
                std::u16string key = upper(name);
                for (int i = 0; i < count && found < 0; ++i)
                    if (upper(wide_name(gsf_infile_name_by_index(dir_, i))) == key) found = i;
            }
            if (found < 0) return STG_E_FILENOTFOUND;
            GsfInput* child = child_at(dir_, found);
            if (!child) return STG_E_DOCFILECORRUPT;
            // A child of the wrong kind, such as a stream opened as a storage, is reported as not
            // found.
            if (is_storage(child) != storage) {
                g_object_unref(child);
                return STG_E_FILENOTFOUND;
            }
            // The new object gets the file's spelling of the name, not the caller's.
            std::u16string stored = wide_name(gsf_infile_name_by_index(dir_, found));
            // If make throws, the child's reference is dropped and the exception goes on to
            // guarded, which turns it into an HRESULT.
            try {
                make(child, std::move(stored));
            } catch (...) {
                g_object_unref(child);
                throw;
            }
            return S_OK;
        });
    }

    std::shared_ptr<ReadDoc> doc_;
    GsfInfile* dir_;
    std::u16string name_;
    DWORD mode_;
};

}  // namespace

// Opens a new compound file for writing over the lock bytes. A mode without a write flag gives
// STG_E_INVALIDFLAG. On any failure the local shared_ptr is the only owner, so ~WriteDoc releases
// what was made.
HRESULT StgCreateDocfileOnILockBytes(ILockBytes* bytes, DWORD mode, DWORD, IStorage** out) {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!bytes) return STG_E_INVALIDPOINTER;
    if (!wants_write(mode)) return STG_E_INVALIDFLAG;
    ensure_gsf();
    return guarded([&]() -> HRESULT {
        auto doc = std::make_shared<WriteDoc>();
        doc->nodes.reserve(1);
        // Room for the sink and the root, so pushing each right after it is created cannot throw
        // and leave it unreleased.
        doc->owned.reserve(2);
        doc->sink = output_new(bytes);
        doc->owned.push_back(doc->sink);
        // libgsf writes a placeholder header at once and the real one on close.
        GsfOutfile* root = track(gsf_outfile_msole_new(GSF_OUTPUT(doc->sink)));
        // A null root means libgsf refused to start; the sink's error is reported if it has one.
        if (!root) return doc->sink_failure();
        doc->root = root;
        doc->owned.push_back(root);
        // The placeholder header may already have failed to reach the lock bytes.
        if (FAILED(doc->sink->error)) return doc->sink->error;
        auto node = std::make_unique<WriteNode>();
        node->dir = root;
        WriteNode* n = node.get();
        doc->nodes.push_back(std::move(node));
        *out = new WriteStorage(std::move(doc), n, mode, true);
        return S_OK;
    });
}

// Opens an existing compound file read-only over the lock bytes; any write flag gives
// STG_E_ACCESSDENIED.
HRESULT StgOpenStorageOnILockBytes(ILockBytes* bytes, IStorage* priority, DWORD mode, char16_t** exclude, DWORD,
                                   IStorage** out) {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!bytes) return STG_E_INVALIDPOINTER;
    if (priority || (exclude && *exclude)) return STG_E_INVALIDFUNCTION;
    if (wants_write(mode)) return STG_E_ACCESSDENIED;
    STATSTG st{};
    if (HRESULT hr = bytes->Stat(&st, STATFLAG_NONAME); FAILED(hr)) return hr;
    CoTaskMemFree(st.pwcsName);
    static const std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::uint8_t head[8] = {};
    ULONG got = 0;
    // Fewer than 8 bytes, or a head that differs from the compound-file signature, gives
    // STG_E_FILEALREADYEXISTS.
    if (st.cbSize < sizeof head) return STG_E_FILEALREADYEXISTS;
    if (HRESULT hr = bytes->ReadAt(0, head, sizeof head, &got); FAILED(hr)) return hr;
    if (got != sizeof head || std::memcmp(head, signature, sizeof head) != 0) return STG_E_FILEALREADYEXISTS;
    // The Stat size is clamped to what gsf_off_t can hold.
    auto size = static_cast<gsf_off_t>(std::min<ULARGE_INTEGER>(st.cbSize, std::numeric_limits<gsf_off_t>::max()));
    ensure_gsf();
    GsfInput* input = input_new(bytes, size);
    GError* err = nullptr;
    GsfInfile* ole = track(gsf_infile_msole_new(input, &err));
    // Our reference to the input is dropped here on success and failure alike.
    g_object_unref(input);
    g_clear_error(&err);
    if (!ole) return STG_E_INVALIDHEADER;
    HRESULT hr = guarded([&] {
        *out = new ReadStorage(std::make_shared<ReadDoc>(), ole, u"", mode);
        return S_OK;
    });
    // ole is released here if the ReadStorage could not be made to take it over.
    if (FAILED(hr)) g_object_unref(ole);
    return hr;
}

HRESULT CreateILockBytesOnMemory(ILockBytes** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guarded([&] {
        *out = new com::MemoryLockBytes();
        return S_OK;
    });
}

namespace com {

// A read at or past the end returns S_OK with 0 bytes read. A read that crosses the end is clipped
// to the end.
HRESULT MemoryLockBytes::ReadAt(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* pcbRead) {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard guard(lock_);
    ULONG n = offset >= data_.size() ? 0 : static_cast<ULONG>(std::min<ULARGE_INTEGER>(cb, data_.size() - offset));
    if (n) std::memcpy(pv, data_.data() + offset, n);
    if (pcbRead) *pcbRead = n;
    return S_OK;
}

HRESULT MemoryLockBytes::WriteAt(ULARGE_INTEGER offset, const void* pv, ULONG cb, ULONG* pcbWritten) {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    if (cb == 0) return S_OK;
    // Overflow is checked before the addition; an offset of kMaxSize with cb 1 gives
    // STG_E_MEDIUMFULL.
    if (offset > kMaxSize || cb > kMaxSize - offset) return STG_E_MEDIUMFULL;
    std::lock_guard guard(lock_);
    ULARGE_INTEGER end = offset + cb;
    HRESULT hr = guarded([&] {
        // Growing fills with zeros, so a gap before offset reads as zeros.
        if (end > data_.size()) data_.resize(end);
        return S_OK;
    });
    // A failed allocation is reported as STG_E_MEDIUMFULL.
    if (FAILED(hr)) return STG_E_MEDIUMFULL;
    std::memcpy(data_.data() + offset, pv, cb);
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
}

// Both shrinks and grows; growing fills with zeros.
HRESULT MemoryLockBytes::SetSize(ULARGE_INTEGER cb) {
    if (cb > kMaxSize) return STG_E_MEDIUMFULL;
    std::lock_guard guard(lock_);
    HRESULT hr = guarded([&] {
        data_.resize(cb);
        return S_OK;
    });
    return FAILED(hr) ? STG_E_MEDIUMFULL : S_OK;
}

// No name is ever filled in, and the flags are ignored.
HRESULT MemoryLockBytes::Stat(STATSTG* stat, DWORD) {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof *stat);
    std::lock_guard guard(lock_);
    stat->type = STGTY_LOCKBYTES;
    stat->cbSize = data_.size();
    stat->grfMode = STGM_READWRITE;
    return S_OK;
}

// Returns a copy taken under the lock.
std::vector<std::uint8_t> MemoryLockBytes::bytes() const {
    std::lock_guard guard(lock_);
    return data_;
}

Ptr<MemoryLockBytes> create_memory_lock_bytes(std::vector<std::uint8_t> initial) {
    return Ptr<MemoryLockBytes>::adopt(new MemoryLockBytes(std::move(initial)));
}

// Zero once every libgsf object made here has been finalised.
std::size_t live_compound_objects() { return live_objects.load(); }

// Reads the whole content in chunks of at most 1 GiB. On any failure out is left empty.
HRESULT read_lock_bytes(ILockBytes* bytes, std::vector<std::uint8_t>& out) {
    out.clear();
    if (!bytes) return STG_E_INVALIDPOINTER;
    STATSTG st{};
    if (HRESULT hr = bytes->Stat(&st, STATFLAG_NONAME); FAILED(hr)) return hr;
    CoTaskMemFree(st.pwcsName);
    // A size beyond what a vector can hold gives STG_E_INSUFFICIENTMEMORY before anything is
    // allocated.
    if (st.cbSize > out.max_size()) return STG_E_INSUFFICIENTMEMORY;
    return guarded([&]() -> HRESULT {
        out.resize(static_cast<std::size_t>(st.cbSize));
        for (std::size_t done = 0; done < out.size();) {
            ULONG chunk = static_cast<ULONG>(std::min(out.size() - done, kChunk));
            ULONG got = 0;
            HRESULT hr = bytes->ReadAt(done, out.data() + done, chunk, &got);
            // A short read with a success code becomes STG_E_READFAULT.
            if (FAILED(hr) || got != chunk) {
                out.clear();
                return FAILED(hr) ? hr : STG_E_READFAULT;
            }
            done += chunk;
        }
        return S_OK;
    });
}

}  // namespace com
