// The Reg* calls on hives (hive.h). Parts, in order:
//   - handles: the live key handles, and the two predefined roots;
//   - key paths: parsing, bounds, walking from a key to a subkey;
//   - the calls.
#include "platform/registry/registry.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/registry/hive.h"
#include "platform/sys/file.h"
#include "platform/sys/folders.h"

namespace reg {

using detail::Hive;
using detail::Statement;
using detail::Transaction;
using detail::win32_from_sqlite;

namespace {

namespace fs = std::filesystem;

// ---- Handles ------------------------------------------------------------

std::mutex g_mutex;
// One Hive per file per process, shared by the handles open on it and
// released with the last of them.
std::map<fs::path, std::weak_ptr<Hive>>& hives() {
    // Allocated once and never freed, so the map is still usable by calls made while static
    // objects are being destroyed at exit. Entries hold weak pointers: the Hive is owned by the
    // handles open on it, and a slot can outlive its Hive.
    static auto* m = new std::map<fs::path, std::weak_ptr<Hive>>;
    return *m;
}
// Every handle given out by new_handle and not yet closed. resolve and RegCloseKey check
// membership here, so a closed or unknown pointer gives ERROR_INVALID_HANDLE and is never
// dereferenced.
std::unordered_set<const HKEY__*>& live_handles() {
    static auto* s = new std::unordered_set<const HKEY__*>;
    return *s;
}

// Under g_mutex, reuses the Hive still held by some handle. It makes a new one when the last
// holder has released it, or when the Hive came from the parent through fork(). The parent's Hive
// then stays with the inherited handles, and its destructor leaves the parent's connection open.
std::shared_ptr<Hive> hive_for(const fs::path& file) {
    std::lock_guard lock(g_mutex);
    auto& slot = hives()[file];
    auto hive = slot.lock();
    if (!hive || hive->forked()) {
        hive = std::make_shared<Hive>(file);
        slot = hive;
    }
    return hive;
}

}  // namespace

// hive keeps the Hive alive while the handle is open. path holds the stored names joined by
// backslashes, and split_path measures new subkeys against it.
struct HKEY__ {
    std::shared_ptr<Hive> hive;
    std::int64_t id;  // 0: the hive's root
    REGSAM access;
    std::u16string path;  // from the root, as created, for the length bound
};

namespace {

// What a handle refers to, for the length of one call.
struct Key {
    // A copy of the handle's fields taken under g_mutex. A RegCloseKey on another thread can then
    // delete the handle without affecting the call, and the shared_ptr keeps the Hive alive until
    // the call ends.
    std::shared_ptr<Hive> hive;
    std::int64_t id = 0;
    REGSAM access = 0;
    std::u16string path;
};

// The two roots are fixed values that are never in live_handles, so closing one does nothing.
bool predefined(HKEY h) { return h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE; }

LONG resolve(HKEY h, Key* key) {
    // A root is resolved afresh on each call, with full access and an empty path. It needs no lock
    // of its own because hive_for takes g_mutex.
    if (h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE) {
        fs::path file = h == HKEY_CURRENT_USER ? sys::user_data_folder() / "user-registry.db"
                                               : sys::machine_data_folder() / "machine-registry.db";
        *key = Key{hive_for(file), 0, KEY_ALL_ACCESS, {}};
        return ERROR_SUCCESS;
    }
    // Held across the membership test and the copy, so RegCloseKey cannot delete the handle in
    // between.
    std::lock_guard lock(g_mutex);
    if (!h || !live_handles().count(h)) return ERROR_INVALID_HANDLE;
    *key = Key{h->hive, h->id, h->access, h->path};
    return ERROR_SUCCESS;
}

// The allocation happens outside the lock. The handle becomes valid for resolve only once it is
// inserted.
HKEY new_handle(const Key& key) {
    auto* h = new HKEY__{key.hive, key.id, key.access, key.path};
    std::lock_guard lock(g_mutex);
    live_handles().insert(h);
    return h;
}

// The rights that change a key or its values (DELETE, WRITE_DAC, WRITE_OWNER
// count too): asked of a hive this process may not write, they are refused
// when the key is opened, as Windows refuses them against the key's ACL.
constexpr REGSAM kChangeRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | 0x00040000 |
                                 0x00080000;

// ---- Key paths ----------------------------------------------------------

LONG split_path(const char16_t* sub, std::u16string_view base, std::vector<std::u16string>* names) {
    std::u16string_view s = sub ? std::u16string_view(sub) : std::u16string_view();
    // A null or empty subkey names the key itself: names stays empty and the caller opens the base
    // key.
    if (s.empty()) return ERROR_SUCCESS;
    // Checked on the whole subkey before splitting. For example, base "A\B" (3) with sub "C\D" (3)
    // needs 3+1+3 = 7 within kMaxKeyPathChars.
    if (base.size() + 1 + s.size() > kMaxKeyPathChars) return ERROR_INVALID_PARAMETER;
    std::size_t start = 0;
    while (true) {
        std::size_t end = s.find(u'\\', start);
        std::u16string_view name = s.substr(start, end == std::u16string_view::npos ? end : end - start);
        // A leading, trailing or doubled backslash yields an empty name and is refused. For
        // example, "A\" splits into "A" and "", and fails on the second.
        if (name.empty() || name.size() > kMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
        names->emplace_back(name);
        if (end == std::u16string_view::npos) return ERROR_SUCCESS;
        start = end + 1;
    }
}

std::u16string join(std::u16string path, const std::u16string& name) {
    // At a root the path is empty, so no leading separator is added.
    if (!path.empty()) path += u'\\';
    return path + name;
}

// Whether the handle's key is still there; the root always is.
LONG check_alive(sqlite3* db, std::int64_t id) {
    // The root has no row in keys, so it is alive without a query.
    if (id == 0) return ERROR_SUCCESS;
    Statement st(db, "SELECT 1 FROM keys WHERE id=?");
    int rc = st.bind(1, id).step();
    // No row means the key was deleted through another handle or process after this handle was
    // opened.
    if (rc == SQLITE_DONE) return sys::ERROR_KEY_DELETED;
    return rc == SQLITE_ROW ? ERROR_SUCCESS : win32_from_sqlite(rc, false);
}

// Finds the child `name` of `parent`: SQLITE_ROW with its id and stored
// name, SQLITE_DONE when missing, or an error.
int find_child(sqlite3* db, std::int64_t parent, const std::u16string& name, std::int64_t* id, std::u16string* stored) {
    Statement st(db, "SELECT id, name FROM keys WHERE parent=? AND folded=?");
    // The match is on the lower-cased name, so lookups ignore case. The stored name comes back
    // with its original case and goes into handle paths.
    int rc = st.bind(1, parent).bind(2, sys::lower_case(name)).step();
    if (rc == SQLITE_ROW) {
        *id = st.integer(0);
        *stored = st.text(1);
    }
    return rc;
}

// Reports a damaged hive once per failing call and gives the call's result.
LONG fail(const Key& key, sqlite3* db, int rc, bool writing) {
    LONG e = win32_from_sqlite(rc, writing);
    // Only damage is reported. Busy, access and other errors just become the call's result.
    if (e == sys::ERROR_BADDB) key.hive->report_damage(sqlite3_errmsg(db));
    return e;
}

LONG open_or_create(HKEY hKey, const char16_t* sub, REGSAM sam, bool create, HKEY* result, DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Key key;
    if (LONG e = resolve(hKey, &key); e != ERROR_SUCCESS) return e;
    std::vector<std::u16string> names;
    if (LONG e = split_path(sub, key.path, &names); e != ERROR_SUCCESS) return e;
    // Checked before the hive is touched, for opening and creating alike, so a read-only hive
    // refuses write rights at open time.
    if ((sam & kChangeRights) && !key.hive->may_write()) return ERROR_ACCESS_DENIED;

    std::lock_guard lock(key.hive->mutex);
    sqlite3* db = nullptr;
    // Opening only reads, even with write rights asked: the hive is made by
    // its first change, not by opening a key in it.
    if (LONG e = key.hive->connect(create, &db); e != ERROR_SUCCESS) return e;
    // When creating, this is BEGIN IMMEDIATE. Any early return leaves the transaction uncommitted,
    // and its destructor rolls back the keys inserted so far.
    Transaction txn(db, create);
    if (txn.begun() != SQLITE_OK) return fail(key, db, txn.begun(), create);
    if (LONG e = check_alive(db, key.id); e != ERROR_SUCCESS) return e;
    bool created = false;
    for (const std::u16string& name : names) {
        std::int64_t child = 0;
        std::u16string stored;
        int rc = find_child(db, key.id, name, &child, &stored);
        if (rc == SQLITE_DONE) {
            if (!create) return ERROR_FILE_NOT_FOUND;
            // The right to create is judged by the base handle's access, not by sam: key.access is
            // replaced by sam only after the walk. The roots carry KEY_ALL_ACCESS.
            if (!(key.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
            Statement ins(db, "INSERT INTO keys(parent, name, folded) VALUES(?, ?, ?)");
            rc = ins.bind(1, key.id).bind(2, name).bind(3, sys::lower_case(name)).step();
            if (rc != SQLITE_DONE) return fail(key, db, rc, true);
            // The new row's id is the child for the next step of the walk.
            child = sqlite3_last_insert_rowid(db);
            stored = name;
            created = true;
        } else if (rc != SQLITE_ROW) {
            return fail(key, db, rc, create);
        }
        key.id = child;
        key.path = join(std::move(key.path), stored);
    }
    if (int rc = txn.commit(); rc != SQLITE_OK) return fail(key, db, rc, create);
    // The new handle gets exactly the rights asked for.
    key.access = sam;
    *result = new_handle(key);
    // Any new key in the walk counts. With "A\B", where A exists and B is made, the result is
    // REG_CREATED_NEW_KEY.
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// Copies `size` bytes out under the size protocol of RegQueryValueExW.
LONG give_data(const std::vector<BYTE>& bytes, BYTE* data, DWORD* size) {
    if (data && !size) return ERROR_INVALID_PARAMETER;
    // With no size pointer nothing is reported. With a size but no buffer, only the needed size is
    // given.
    if (!size) return ERROR_SUCCESS;
    DWORD need = static_cast<DWORD>(bytes.size());
    DWORD room = *size;
    *size = need;
    if (!data) return ERROR_SUCCESS;
    // For example, 10 stored bytes and *size 4 give *size = 10 and ERROR_MORE_DATA, with nothing
    // copied.
    if (room < need) return sys::ERROR_MORE_DATA;
    // Skipped for an empty value, whose vector data may be null.
    if (need) std::memcpy(data, bytes.data(), need);
    return ERROR_SUCCESS;
}

DWORD reported_type(std::int64_t stored) {
    switch (stored) {
        case REG_SZ:
        case REG_BINARY:
        case REG_DWORD: return static_cast<DWORD>(stored);
        // REG_NONE values, and any other type number found in a file, are reported as REG_NONE.
        default: return REG_NONE;
    }
}

// A null name is the key's default value, stored under the empty name.
std::u16string value_name(const char16_t* name) { return name ? std::u16string(name) : std::u16string(); }

// Runs `body(db, key, &rc)` in one transaction on the handle's key, after
// the access check; commits when the body succeeds. A SQLite error the body
// leaves in rc is the call's result, whatever the body returned.
template <typename Body>
LONG with_key(HKEY hKey, REGSAM need, bool write, Body body) {
    Key key;
    if (LONG e = resolve(hKey, &key); e != ERROR_SUCCESS) return e;
    // need 0 always passes; RegDeleteKeyW relies on this.
    if ((key.access & need) != need) return ERROR_ACCESS_DENIED;
    std::lock_guard lock(key.hive->mutex);
    sqlite3* db = nullptr;
    if (LONG e = key.hive->connect(write, &db); e != ERROR_SUCCESS) return e;
    Transaction txn(db, write);
    if (txn.begun() != SQLITE_OK) return fail(key, db, txn.begun(), write);
    if (LONG e = check_alive(db, key.id); e != ERROR_SUCCESS) return e;
    int rc = SQLITE_OK;
    LONG e = body(db, key, &rc);
    // A SQLite error beats the body's own result. For example, a step that failed with SQLITE_BUSY
    // yields ERROR_LOCK_VIOLATION even though the body returned ERROR_FILE_NOT_FOUND.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) return fail(key, db, rc, write);
    if (e != ERROR_SUCCESS) return e;
    // Reads never commit. The destructor's ROLLBACK just ends the read transaction.
    if (write && (rc = txn.commit()) != SQLITE_OK) return fail(key, db, rc, true);
    return ERROR_SUCCESS;
}

}  // namespace

// ---- The calls ----------------------------------------------------------

LONG RegCreateKeyExW(HKEY hKey, const char16_t* lpSubKey, DWORD Reserved, char16_t*, DWORD dwOptions, REGSAM samDesired,
                     const void*, HKEY* phkResult, DWORD* lpdwDisposition) {
    // The class and security arguments are accepted and ignored.
    if (Reserved != 0 || dwOptions != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
    return open_or_create(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

LONG RegOpenKeyExW(HKEY hKey, const char16_t* lpSubKey, DWORD ulOptions, REGSAM samDesired, HKEY* phkResult) {
    if (ulOptions != 0) return ERROR_INVALID_PARAMETER;
    return open_or_create(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

LONG RegCloseKey(HKEY hKey) {
    if (predefined(hKey)) return ERROR_SUCCESS;
    {
        std::lock_guard lock(g_mutex);
        // The handle is removed under the lock and deleted after it. A second close of the same
        // handle finds nothing and fails.
        if (!hKey || !live_handles().erase(hKey)) return ERROR_INVALID_HANDLE;
    }
    delete hKey;
    return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY hKey, const char16_t* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                      DWORD* lpcbData) {
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    std::u16string name = value_name(lpValueName);
    if (name.size() > kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
    return with_key(hKey, KEY_QUERY_VALUE, false, [&](sqlite3* db, const Key& key, int* rc) -> LONG {
        Statement st(db, "SELECT type, data FROM vals WHERE key=? AND folded=?");
        *rc = st.bind(1, key.id).bind(2, sys::lower_case(name)).step();
        // When the step failed rather than found nothing, with_key replaces this result with the
        // SQLite error.
        if (*rc != SQLITE_ROW) return ERROR_FILE_NOT_FOUND;
        if (lpType) *lpType = reported_type(st.integer(0));
        return give_data(st.blob(1), lpData, lpcbData);
    });
}

LONG RegSetValueExW(HKEY hKey, const char16_t* lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
    std::u16string name = value_name(lpValueName);
    // kMaxValueBytes is also the bound harden gives SQLite (plus slack). A larger value is
    // therefore refused here rather than failing in the database.
    if (Reserved != 0 || name.size() > kMaxValueNameChars || cbData > kMaxValueBytes || (cbData && !lpData))
        return ERROR_INVALID_PARAMETER;
    if (dwType != REG_NONE && dwType != REG_SZ && dwType != REG_BINARY && dwType != REG_DWORD)
        return ERROR_INVALID_PARAMETER;
    // Readers of a REG_DWORD take exactly 4 bytes.
    if (dwType == REG_DWORD && cbData != 4) return ERROR_INVALID_PARAMETER;
    // The body reports failure only through rc. A conflict on the folded name updates the existing
    // row.
    return with_key(hKey, KEY_SET_VALUE, true, [&](sqlite3* db, const Key& key, int* rc) -> LONG {
        // Setting an existing value keeps its name's case and its place in
        // the enumeration, as Windows does.
        Statement st(db,
                     "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
                     "ON CONFLICT(key, folded) DO UPDATE SET type=excluded.type, data=excluded.data");
        *rc = st.bind(1, key.id)
                  .bind(2, name)
                  .bind(3, sys::lower_case(name))
                  .bind(4, dwType)
                  .bind_blob(5, lpData, cbData)
                  .step();
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValueW(HKEY hKey, const char16_t* lpValueName) {
    std::u16string name = value_name(lpValueName);
    if (name.size() > kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
    return with_key(hKey, KEY_SET_VALUE, true, [&](sqlite3* db, const Key& key, int* rc) -> LONG {
        Statement st(db, "DELETE FROM vals WHERE key=? AND folded=?");
        *rc = st.bind(1, key.id).bind(2, sys::lower_case(name)).step();
        // A DELETE of a missing name still finishes with SQLITE_DONE, so the changed-row count
        // tells found from not found.
        return *rc == SQLITE_DONE && sqlite3_changes(db) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
    });
}

LONG RegDeleteKeyW(HKEY hKey, const char16_t* lpSubKey) {
    if (!lpSubKey || !*lpSubKey) return ERROR_INVALID_PARAMETER;
    // Resolved here only to get the base path for the length bound. with_key resolves the handle
    // again, and with need 0 checks no handle rights: only the hive's writability in connect.
    Key base;
    if (LONG e = resolve(hKey, &base); e != ERROR_SUCCESS) return e;
    std::vector<std::u16string> names;
    if (LONG e = split_path(lpSubKey, base.path, &names); e != ERROR_SUCCESS) return e;
    return with_key(hKey, 0, true, [&](sqlite3* db, const Key& key, int* rc) -> LONG {
        std::int64_t id = key.id;
        for (const std::u16string& name : names) {
            std::u16string stored;
            *rc = find_child(db, id, name, &id, &stored);
            if (*rc != SQLITE_ROW) return ERROR_FILE_NOT_FOUND;
        }
        Statement children(db, "SELECT 1 FROM keys WHERE parent=? LIMIT 1");
        *rc = children.bind(1, id).step();
        // A key that still has subkeys is not deleted, and the transaction is rolled back.
        if (*rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
        // Any other result is left in rc for with_key to report.
        if (*rc != SQLITE_DONE) return ERROR_SUCCESS;
        Statement values(db, "DELETE FROM vals WHERE key=?");
        // The key's values go first, then its row.
        if ((*rc = values.bind(1, id).step()) != SQLITE_DONE) return ERROR_SUCCESS;
        Statement keys(db, "DELETE FROM keys WHERE id=?");
        *rc = keys.bind(1, id).step();
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, char16_t* lpName, DWORD* lpcchName, DWORD* lpReserved, char16_t* lpClass,
                   DWORD*, FILETIME* lpftLastWriteTime) {
    if (!lpName || !lpcchName || lpReserved || lpClass) return ERROR_INVALID_PARAMETER;
    return with_key(hKey, KEY_ENUMERATE_SUB_KEYS, false, [&](sqlite3* db, const Key& key, int* rc) -> LONG {
        // dwIndex becomes an OFFSET in a fresh query on each call. Keys added or deleted between
        // calls therefore shift which key an index names.
        Statement st(db, "SELECT name FROM keys WHERE parent=? ORDER BY folded LIMIT 1 OFFSET ?");
        *rc = st.bind(1, key.id).bind(2, dwIndex).step();
        if (*rc != SQLITE_ROW) return ERROR_NO_MORE_ITEMS;
        std::u16string name = st.text(0);
        // The count includes the terminator: "Run" needs 4. On success *lpcchName is set to 3, the
        // length without it.
        if (name.size() + 1 > *lpcchName) return sys::ERROR_MORE_DATA;
        std::memcpy(lpName, name.c_str(), (name.size() + 1) * sizeof(char16_t));
        *lpcchName = static_cast<DWORD>(name.size());
        // No write times are kept, so the time reported is always zero.
        if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, char16_t* lpValueName, DWORD* lpcchValueName, DWORD* lpReserved,
                   DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    return with_key(hKey, KEY_QUERY_VALUE, false, [&](sqlite3* db, const Key& key, int* rc) -> LONG {
        // Row id order is the order the values were first set.
        Statement st(db, "SELECT name, type, data FROM vals WHERE key=? ORDER BY id LIMIT 1 OFFSET ?");
        *rc = st.bind(1, key.id).bind(2, dwIndex).step();
        if (*rc != SQLITE_ROW) return ERROR_NO_MORE_ITEMS;
        std::u16string name = st.text(0);
        if (name.size() + 1 > *lpcchValueName) return sys::ERROR_MORE_DATA;
        // Data is given before the name is copied. If the data buffer is too small, the name
        // buffer is untouched, but *lpcbData already holds the needed size.
        if (LONG e = give_data(st.blob(2), lpData, lpcbData); e != ERROR_SUCCESS) return e;
        std::memcpy(lpValueName, name.c_str(), (name.size() + 1) * sizeof(char16_t));
        *lpcchValueName = static_cast<DWORD>(name.size());
        if (lpType) *lpType = reported_type(st.integer(1));
        return ERROR_SUCCESS;
    });
}

}  // namespace reg
