// Map: the store object and its handle table; store folders and files;
// opening and closing; enumeration and search; adding and deleting.
#include "platform/crypto/store.h"
#include "platform/crypto/failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/crypto/cert_internal.h"
#include "platform/crypto/keystore.h"
#include "platform/crypto/serialize.h"
#include "platform/sys/codepage.h"
#include "platform/sys/diag.h"
#include "platform/sys/errors.h"
#include "platform/sys/file.h"
#include "platform/sys/folders.h"

namespace fs = std::filesystem;

namespace wincrypt {
namespace detail {

// ---- Store and handle table ---------------------------------------------

struct Entry {
    // In a folder store the key is the file name "<sha1>.cer", the file that delete unlinks. In a
    // memory store it is a 16-digit hex sequence number, so string order is the order of adding.
    std::string key;  // the order of enumeration: file name, or sequence number
    std::shared_ptr<const Cert> cert;
};

// Shared by the handle table and by every context made from it. mutex guards entries, keys and
// next. entries stays sorted by key, because load_folder sorts and add_cert inserts at
// upper_bound, and position_after's binary search relies on that.
struct Store {
    std::mutex mutex;
    std::vector<Entry> entries;  // sorted by key
    // A non-empty folder makes add and delete write and unlink files there, even when the folder
    // did not exist at open.
    fs::path folder;             // empty for a memory store
    // Refuses adds that would change the store, and every delete.
    bool read_only = false;
    // Only grows, so a deleted certificate's key is never handed out again.
    std::uint64_t next = 0;  // sequence of a memory store
    // 0 until StoreTable::add sets it; the destructor retires only a non-zero handle.
    HCERTSTORE handle = 0;
    // CertDeleteCertificateFromStore erases the entry under the certificate's SHA-1 in hex,
    // together with the certificate.
    std::unordered_map<std::string, RsaKey> keys;  // kept with certificates, by SHA-1
    ~Store();
};

namespace {

// Handles are numbers handed out once, never addresses. A closed handle stays
// usable (as a context's hCertStore) while contexts keep its store alive, as
// in Windows; the store's destructor retires it.
class StoreTable {
public:
    // Handles count up from 1, so 0, the failure value of the open calls, never names a store.
    // With open false the handle resolves through find but has no reference for close to take.
    HCERTSTORE add(const std::shared_ptr<Store>& store, bool open) {
        std::lock_guard lock(mutex_);
        const HCERTSTORE handle = ++last_;
        store->handle = handle;
        slots_[handle] = Slot{open ? store : nullptr, store};
        return handle;
    }
    // Goes through the weak reference, so a handle resolves while anything keeps the store alive,
    // closed or not, and gives null once the store is gone.
    std::shared_ptr<Store> find(HCERTSTORE handle) {
        std::lock_guard lock(mutex_);
        auto it = slots_.find(handle);
        return it == slots_.end() ? nullptr : it->second.alive.lock();
    }
    // Takes the open handle's reference out, for the caller to drop after
    // the lock; null when the handle is not open.
    std::shared_ptr<Store> close(HCERTSTORE handle) {
        // The move leaves the slot's open reference null, so a second close of the handle gets
        // null. The caller must drop the reference outside mutex_, because the last release runs
        // ~Store, whose forget locks mutex_ again.
        std::lock_guard lock(mutex_);
        auto it = slots_.find(handle);
        return it == slots_.end() ? nullptr : std::move(it->second.open);
    }
    // Called only from ~Store. The number is not reused, since last_ only grows.
    void forget(HCERTSTORE handle) {
        std::lock_guard lock(mutex_);
        slots_.erase(handle);
    }

private:
    // open holds the store while the handle is open; alive follows it for as long as contexts keep
    // it.
    struct Slot {
        std::shared_ptr<Store> open;
        std::weak_ptr<Store> alive;
    };
    std::mutex mutex_;
    HCERTSTORE last_ = 0;
    std::unordered_map<HCERTSTORE, Slot> slots_;
};

StoreTable& table() {
    static StoreTable* t = new StoreTable;  // never destroyed: contexts may outlive static destruction
    return *t;
}

}  // namespace

// Runs when the last shared_ptr goes, whether that was the open handle or a context.
Store::~Store() {
    if (handle != 0) table().forget(handle);
}

// Writes through a temporary file in the target's folder, then renames it over the target, so the
// target is either the old file or the whole new one. For ".../My/<sha1>.cer" the temporary is
// ".../My/.<sha1>.cer.XXXXXX" with the Xs filled by mkstemp. Its leading dot makes load_folder
// skip it.
BOOL write_private_file(const std::string& path, const void* data, std::size_t size) {
    const fs::path target(path);
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());  // mode 0600
    if (fd < 0) return fail_errno();
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < size) {
        // EINTR is retried; a write that moves zero bytes counts as failure, so the loop cannot
        // spin.
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // The data is synced before the rename, so the renamed file has its contents on disk.
    ok = ok && ::fsync(fd) == 0;
    // Taken before close, so close cannot overwrite the errno of a failed write or fsync.
    const int saved = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return 1;
    // A failed rename reports its own errno. On any failure the temporary file is removed and the
    // target is left as it was; EIO is used when no errno was recorded.
    const int error = ok ? errno : saved;
    ::unlink(temp.c_str());
    errno = error != 0 ? error : EIO;
    return fail_errno();
}

std::shared_ptr<Store> store_of(HCERTSTORE handle) { return table().find(handle); }

// Copies keys and shared pointers under the lock. Callers such as CertSaveStore can then iterate
// without holding store.mutex, and the certificates stay alive even if they are deleted meanwhile.
std::vector<std::pair<std::string, std::shared_ptr<const Cert>>> certs_of(Store& store) {
    std::lock_guard lock(store.mutex);
    std::vector<std::pair<std::string, std::shared_ptr<const Cert>>> out;
    for (const Entry& e : store.entries) out.emplace_back(e.key, e.cert);
    return out;
}

HCERTSTORE handle_of(const Store& store) { return store.handle; }

void keep_store_key(Store& store, const std::string& sha1, const RsaKey& key) {
    std::lock_guard lock(store.mutex);
    store.keys[sha1] = key;
}

// An empty RsaKey when no key is kept under that SHA-1.
RsaKey store_key(Store& store, const std::string& sha1) {
    std::lock_guard lock(store.mutex);
    const auto it = store.keys.find(sha1);
    return it == store.keys.end() ? RsaKey() : it->second;
}

void drop_store_key(Store& store, const std::string& sha1) {
    std::lock_guard lock(store.mutex);
    store.keys.erase(sha1);
}

namespace {

using detail::fail;
using detail::fail_errno;
using detail::fail_openssl;

// ---- Folders and files --------------------------------------------------

constexpr const char16_t* kSystemStores[] = {u"My", u"CA", u"Root"};
constexpr const char* kFileSuffix = ".cer";

// The canonical spelling of a system store's name, null for an unknown one.
const char16_t* system_store_name(const char16_t* name) {
    if (name == nullptr) return nullptr;
    const std::u16string wanted = sys::lower_case(name);
    for (const char16_t* known : kSystemStores)
        if (sys::lower_case(known) == wanted) return known;
    return nullptr;
}

// Every system store is a subfolder of this folder, named by its canonical spelling.
fs::path stores_folder() { return sys::user_data_folder() / "certificates"; }

// Makes `path` a folder only its owner may enter, creating it when `create`.
// A symbolic link is refused: the store must not be redirected elsewhere.
bool owner_folder(const fs::path& path, bool create) {
    // EEXIST is tolerated, so creating an existing folder only goes on to the checks below.
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail_errno();
    struct stat st {};
    // lstat does not follow links, so a symbolic link is not a directory here and gives
    // ERROR_PATH_NOT_FOUND.
    if (::lstat(path.c_str(), &st) != 0) return fail_errno();
    if (!S_ISDIR(st.st_mode)) return fail(ERROR_PATH_NOT_FOUND);
    // Loose modes are tightened: a folder at 0755 is changed to 0700.
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return fail_errno();
    return true;
}

// Skipped files are reported on stderr and are not an error for the open.
void report(const fs::path& file, const char16_t* reason) {
    sys::write_stderr(u"Certificate store: skipping " + sys::utf8_to_utf16(file.string()) + u": " + reason + u"\n");
}

// The bytes of a store file, at most kMaxCertificateSize; false (reported)
// when it is not a readable regular file of that size.
bool read_bounded(const fs::path& file, std::vector<BYTE>& out) {
    // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a FIFO from blocking the open before fstat
    // rejects it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        report(file, u"cannot be opened");
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) report(file, u"not a regular file");
    if (ok && st.st_size > static_cast<off_t>(kMaxCertificateSize)) {
        report(file, u"larger than a certificate may be");
        ok = false;
    }
    if (ok) {
        // One byte more than allowed, so a file that grew since fstat is seen.
        out.resize(kMaxCertificateSize + 1);
        std::size_t have = 0;
        while (have < out.size()) {
            // Reads until end of file or until the buffer of limit + 1 bytes is full. EINTR is
            // retried, and a read error fails the file.
            const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            have += static_cast<std::size_t>(n);
        }
        out.resize(have);
        if (!ok) report(file, u"cannot be read");
        if (ok && have > kMaxCertificateSize) {
            report(file, u"larger than a certificate may be");
            ok = false;
        }
    }
    ::close(fd);
    return ok;
}

bool is_store_file_name(const std::string& name) {
    const std::size_t suffix = std::strlen(kFileSuffix);
    // Exactly 40 lowercase hex digits and ".cer", 44 characters in all; uppercase digits are
    // refused.
    if (name.size() != 40 + suffix || name.compare(40, suffix, kFileSuffix) != 0) return false;
    return std::all_of(name.begin(), name.begin() + 40,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "<sha1>.key" and "<sha1>.protection", kept in "My" by keystore.cpp.
bool is_key_file_name(const std::string& name) {
    // The first dot must come right after 40 characters. The suffix is everything from it, so
    // "<sha1>.key.bak" is not a key file.
    const std::size_t dot = name.find('.');
    if (dot != 40) return false;
    const std::string suffix = name.substr(dot);
    return (suffix == ".key" || suffix == ".protection") && std::all_of(name.begin(), name.begin() + 40, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string file_name_of(const Cert& cert) { return hex_of(cert.sha1.data(), cert.sha1.size()) + kFileSuffix; }

// Each file is judged on its own; a bad one is reported and skipped so the rest still load. Only a
// failure to list the folder fails. It runs before the store is shared, so no lock is taken.
bool load_folder(Store& store) {
    std::error_code ec;
    fs::directory_iterator it(store.folder, ec);
    if (ec) return fail(sys::win32_from_errno(ec.value()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;  // our temporary files
        if (is_key_file_name(name)) continue;          // a private key beside its certificate (keystore.h)
        if (!is_store_file_name(name)) {
            report(it->path(), u"not named as a certificate file");
            continue;
        }
        std::vector<BYTE> der;
        if (!read_bounded(it->path(), der)) continue;
        auto cert = parse_cert(der.data(), der.size());
        if (!cert) {
            report(it->path(), u"not a DER certificate");
            continue;
        }
        // The name must be the certificate's own SHA-1 name, so an entry's key always names the
        // file that write_file rewrites and delete unlinks, and one certificate cannot appear
        // under two names.
        if (file_name_of(*cert) != name) {
            report(it->path(), u"its name is not its SHA-1");
            continue;
        }
        store.entries.push_back(Entry{name, std::move(cert)});
    }
    // An error raised while advancing the iterator ends the loop and is reported here.
    if (ec) return fail(sys::win32_from_errno(ec.value()));
    std::sort(store.entries.begin(), store.entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return true;
}

// Writes the certificate's file through a temporary file renamed into place,
// so a reader never sees half a certificate.
bool write_file(const Store& store, const Cert& cert) {
    // The file name comes from the SHA-1, so replacing a certificate rewrites the same file.
    return write_private_file((store.folder / file_name_of(cert)).string(), cert.der.data(), cert.der.size());
}

// ---- Opening ------------------------------------------------------------

std::shared_ptr<Store> open_system(const char16_t* name, bool read_only, bool create) {
    const char16_t* canonical = system_store_name(name);
    if (canonical == nullptr) {
        fail(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto store = std::make_shared<Store>();
    store->read_only = read_only;
    store->folder = stores_folder() / sys::utf16_to_utf8(canonical);
    // Creating makes the user data folder with its parents; owner_folder below then creates the
    // stores folder and this store's folder as 0700.
    if (create) {
        std::error_code ec;
        fs::create_directories(sys::user_data_folder(), ec);
        if (ec) {
            fail(sys::win32_from_errno(ec.value()));
            return nullptr;
        }
    } else if (::access(store->folder.c_str(), F_OK) != 0) {
        // A store that was never written opens as empty but keeps its folder path. CertOpenStore
        // refuses it when OPEN_EXISTING was asked for.
        if (errno == ENOENT) return store;  // never written: empty
        fail_errno();
        return nullptr;
    }
    // The parent folder is checked before the store's own folder, and files are read only after
    // both pass.
    if (!owner_folder(stores_folder(), create) || !owner_folder(store->folder, create) || !load_folder(*store))
        return nullptr;
    return store;
}

}  // namespace

std::shared_ptr<Store> open_user_store(const char16_t* name) {
    // Read-only and never creating. It is registered with open false, so its handle serves
    // contexts, but CertCloseStore on it gives ERROR_INVALID_HANDLE. The store lives as long as
    // the returned pointer or its contexts.
    auto store = open_system(name, true, false);
    if (store) table().add(store, false);
    return store;
}

namespace {

// ---- Enumeration, search, changes ---------------------------------------

// The entries of `store` after the one `previous` was taken from.
std::size_t position_after(const Store& store, PCCERT_CONTEXT previous) {
    if (previous == nullptr) return 0;
    const std::string& key = context_of(previous)->key;
    // Binary search for the first key after previous's key, which still works if that entry was
    // deleted since. With keys "a" and "c" and a previous key of "b", enumeration goes on at "c".
    auto it = std::upper_bound(store.entries.begin(), store.entries.end(), key,
                               [](const std::string& k, const Entry& e) { return k < e.key; });
    return static_cast<std::size_t>(it - store.entries.begin());
}

template <class Match>
PCCERT_CONTEXT find_after(HCERTSTORE handle, PCCERT_CONTEXT previous, Match match) {
    auto store = store_of(handle);
    if (!store) {
        CertFreeCertificateContext(previous);
        fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    PCCERT_CONTEXT found = nullptr;
    {
        std::lock_guard lock(store->mutex);
        // The context is made under the store lock, and the loop stops at the first match.
        for (std::size_t i = position_after(*store, previous); i < store->entries.size() && !found; ++i)
            if (match(*store->entries[i].cert))
                found = make_context(store->entries[i].cert, store, handle, store->entries[i].key);
    }
    // Freed after the lock is released.
    CertFreeCertificateContext(previous);
    if (found == nullptr) fail(CRYPT_E_NOT_FOUND);
    return found;
}

// A linear search by SHA-1, because keys in a memory store are sequence numbers, not hashes.
std::vector<Entry>::iterator find_sha1(Store& store, const Cert& cert) {
    return std::find_if(store.entries.begin(), store.entries.end(),
                        [&](const Entry& e) { return e.cert->sha1 == cert.sha1; });
}

BOOL add_cert(HCERTSTORE handle, std::shared_ptr<const Cert> cert, DWORD disposition, PCCERT_CONTEXT* out) {
    if (out != nullptr) *out = nullptr;
    // Dispositions outside the range from CERT_STORE_ADD_NEW to CERT_STORE_ADD_REPLACE_EXISTING
    // are refused before the handle is looked up.
    if (disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_REPLACE_EXISTING) return fail(E_INVALIDARG);
    auto store = store_of(handle);
    if (!store) return fail(ERROR_INVALID_HANDLE);
    std::lock_guard lock(store->mutex);
    auto it = find_sha1(*store, *cert);
    if (it != store->entries.end() && disposition == CERT_STORE_ADD_NEW) return fail(CRYPT_E_EXISTS);
    // An existing certificate with any other in-range disposition is left as it is and its context
    // returned. A read-only store refuses only an actual change.
    const bool change = it == store->entries.end() || disposition == CERT_STORE_ADD_REPLACE_EXISTING;
    if (change) {
        if (store->read_only) return fail(E_ACCESSDENIED);
        // The file is written before the entries change, so a failed write leaves the store as it
        // was.
        if (!store->folder.empty() && !write_file(*store, *cert)) return 0;
        if (it != store->entries.end()) {
            it->cert = std::move(cert);  // replaced in place: its order is kept
        } else {
            std::string key;
            if (store->folder.empty()) {
                char digits[17];
                // Fixed width keeps string order equal to number order: 10 becomes
                // "000000000000000a", which sorts after "0000000000000009".
                std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(store->next++));
                key = digits;
            } else {
                key = file_name_of(*cert);
            }
            Entry entry{key, std::move(cert)};
            // Inserting at upper_bound keeps entries sorted; in a memory store the new key is the
            // largest, so it goes last.
            it = store->entries.insert(std::upper_bound(store->entries.begin(), store->entries.end(), entry,
                                                        [](const Entry& a, const Entry& b) { return a.key < b.key; }),
                                       std::move(entry));
        }
    }
    // The context refers to the stored certificate, which may be one already there rather than the
    // one passed in.
    if (out != nullptr) *out = make_context(it->cert, store, handle, it->key);
    return 1;
}

}  // namespace
}  // namespace detail

using detail::context_of;

// Providers are compared by pointer value. Each branch refuses flags it does not know with
// E_INVALIDARG, and a success registers an open handle.
HCERTSTORE CertOpenStore(LPCSTR provider, DWORD encodingType, HCRYPTPROV_LEGACY hProv, DWORD flags, const void* para) {
    (void)encodingType;  // only X.509 certificates are kept, whatever the caller names
    (void)hProv;
    std::shared_ptr<detail::Store> store;
    const bool read_only = (flags & CERT_STORE_READONLY_FLAG) != 0;
    if (provider == CERT_STORE_PROV_MEMORY) {
        if ((flags & ~(CERT_STORE_CREATE_NEW_FLAG | CERT_STORE_NO_CRYPT_RELEASE_FLAG | CERT_STORE_READONLY_FLAG)) !=
            0) {
            detail::fail(E_INVALIDARG);
            return 0;
        }
        store = std::make_shared<detail::Store>();
        store->read_only = read_only;
    } else if (provider == CERT_STORE_PROV_SYSTEM_W) {
        constexpr DWORD kKnown = CERT_SYSTEM_STORE_LOCATION_MASK | CERT_STORE_NO_CRYPT_RELEASE_FLAG |
                                 CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG;
        if ((flags & ~kKnown) != 0) {
            detail::fail(E_INVALIDARG);
            return 0;
        }
        // Only the current user's location is kept.
        if ((flags & CERT_SYSTEM_STORE_LOCATION_MASK) != CERT_SYSTEM_STORE_CURRENT_USER) {
            detail::fail(ERROR_NOT_SUPPORTED);
            return 0;
        }
        const bool create = (flags & CERT_STORE_OPEN_EXISTING_FLAG) == 0;
        store = detail::open_system(static_cast<const char16_t*>(para), read_only, create);
        // open_system returns an empty store for a missing folder when not creating; with
        // OPEN_EXISTING that becomes ERROR_FILE_NOT_FOUND.
        if (store && !create && ::access(store->folder.c_str(), F_OK) != 0) {
            detail::fail(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        if (!store) return 0;
    } else if (provider == CERT_STORE_PROV_PKCS7) {
        const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(para);
        std::vector<std::vector<BYTE>> certificates;
        if (blob == nullptr) {
            detail::fail(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if (!detail::certificates_of_bundle(blob->pbData, blob->cbData, certificates)) return 0;
        // Opened with flags 0, so it is writable while it is filled.
        const HCERTSTORE handle = CertOpenStore(CERT_STORE_PROV_MEMORY, encodingType, hProv, 0, nullptr);
        // CERT_STORE_ADD_USE_EXISTING folds duplicate certificates in a bundle into one entry
        // instead of failing.
        for (const std::vector<BYTE>& der : certificates)
            if (handle == 0 || !CertAddEncodedCertificateToStore(handle, X509_ASN_ENCODING, der.data(),
                                                                 static_cast<DWORD>(der.size()),
                                                                 CERT_STORE_ADD_USE_EXISTING, nullptr)) {
                // Taken before CertCloseStore, which can replace the last error.
                const DWORD error = sys::GetLastError();
                CertCloseStore(handle, 0);
                detail::fail(error);
                return 0;
            }
        // Read-only is set only after filling, because add_cert refuses changes to a read-only
        // store. The handle was already registered by the inner open.
        if (handle != 0 && read_only) detail::store_of(handle)->read_only = true;
        return handle;
    } else {
        detail::fail(E_INVALIDARG);
        return 0;
    }
    return detail::table().add(store, true);
}

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, const char16_t* name) {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, hProv,
                         CERT_SYSTEM_STORE_CURRENT_USER, name);
}

// Only FORCE and CHECK are known.
BOOL CertCloseStore(HCERTSTORE handle, DWORD flags) {
    if ((flags & ~(CERT_CLOSE_STORE_FORCE_FLAG | CERT_CLOSE_STORE_CHECK_FLAG)) != 0) return detail::fail(E_INVALIDARG);
    std::shared_ptr<detail::Store> store = detail::table().close(handle);
    if (!store) return detail::fail(ERROR_INVALID_HANDLE);
    // Contexts hold the other references; forcing does not take their
    // certificates away from them, it only stops the check.
    const bool pending = store.use_count() > 1;
    // A count above 1 means contexts or other holders still reference the store. Dropping the open
    // reference here may destroy the store, which retires the handle.
    store.reset();
    // Under CHECK without FORCE the error is reported, but the handle is closed all the same.
    if (pending && (flags & CERT_CLOSE_STORE_CHECK_FLAG) != 0 && (flags & CERT_CLOSE_STORE_FORCE_FLAG) == 0)
        return detail::fail(CRYPT_E_PENDING_CLOSE);
    return 1;
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous) {
    return detail::find_after(store, previous, [](const detail::Cert&) { return true; });
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encodingType, DWORD findFlags, DWORD findType,
                                          const void* para, PCCERT_CONTEXT previous) {
    (void)encodingType;
    const auto* blob = static_cast<const CRYPT_HASH_BLOB*>(para);
    // Only CERT_FIND_ANY and the two hash searches are recognised, and previous is freed even when
    // the arguments are refused.
    const bool by_hash = findType == CERT_FIND_SHA1_HASH || findType == CERT_FIND_MD5_HASH;
    if (findFlags != 0 || (findType != CERT_FIND_ANY && !by_hash) ||
        (by_hash && (blob == nullptr || (blob->cbData != 0 && blob->pbData == nullptr)))) {
        CertFreeCertificateContext(previous);
        detail::fail(E_INVALIDARG);
        return nullptr;
    }
    return detail::find_after(store, previous, [&](const detail::Cert& cert) {
        if (findType == CERT_FIND_ANY) return true;
        const BYTE* value = findType == CERT_FIND_SHA1_HASH ? cert.sha1.data() : cert.md5.data();
        const DWORD size = findType == CERT_FIND_SHA1_HASH ? 20 : 16;
        // The blob must have exactly the hash's length, 20 for SHA-1 and 16 for MD5.
        return blob->cbData == size && std::memcmp(blob->pbData, value, size) == 0;
    });
}

BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD disposition,
                                      PCCERT_CONTEXT* storeContext) {
    if (storeContext != nullptr) *storeContext = nullptr;
    if (context == nullptr) return detail::fail(ERROR_INVALID_PARAMETER);
    // The context's parsed certificate is shared; nothing is parsed again.
    return detail::add_cert(store, context_of(context)->cert, disposition, storeContext);
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encodingType, const BYTE* encoded, DWORD length,
                                      DWORD disposition, PCCERT_CONTEXT* storeContext) {
    if (storeContext != nullptr) *storeContext = nullptr;
    // A null encoding is refused even with a length of 0.
    if ((encodingType & X509_ASN_ENCODING) == 0 || encoded == nullptr) return detail::fail(E_INVALIDARG);
    auto cert = detail::parse_cert(encoded, length);
    if (!cert) return 0;
    return detail::add_cert(store, std::move(cert), disposition, storeContext);
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT context) {
    // After this check the context is consumed on every path.
    if (context == nullptr) return detail::fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<detail::Store> store = context_of(context)->store;
    const std::string key = context_of(context)->key;
    // A certificate leaves "My" with its private key, so no key stays behind
    // that nothing lists.
    const bool in_my = store && !store->folder.empty() && store->folder.filename() == "My" && !store->read_only;
    if (in_my && !delete_private_key(context)) {
        CertFreeCertificateContext(context);
        return 0;
    }
    // Freed before the lock is taken; the local store pointer keeps the Store alive.
    CertFreeCertificateContext(context);
    if (!store) return detail::fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(store->mutex);
    if (store->read_only) return detail::fail(E_ACCESSDENIED);
    auto it = std::find_if(store->entries.begin(), store->entries.end(),
                           [&](const detail::Entry& e) { return e.key == key; });
    // A certificate already deleted through another context counts as success.
    if (it == store->entries.end()) return 1;  // already gone
    // A file that is already missing is tolerated. Any other unlink failure leaves the entry in
    // place.
    if (!store->folder.empty() && ::unlink((store->folder / key).c_str()) != 0 && errno != ENOENT)
        return detail::fail_errno();
    // Any key kept under the certificate's SHA-1 leaves with it.
    store->keys.erase(detail::hex_of(it->cert->sha1.data(), it->cert->sha1.size()));
    store->entries.erase(it);
    return 1;
}

}  // namespace wincrypt
