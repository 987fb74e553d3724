#include "core/drivers/sqlclient.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace ovrin {

namespace {

#define OV_STR2(x) #x
#define OV_STR(x) OV_STR2(x)
// The sonames of the versions the calls were compiled against.
constexpr char kClientLibrary[] = "libmariadb.so.3";
constexpr char kCryptoLibrary[] = "libcrypto.so." OV_STR(OPENSSL_VERSION_MAJOR);

std::mutex Loading;
std::atomic<CSqlClient const*> Client{nullptr};
std::atomic<CSqlCrypto const*> Crypto{nullptr};

// Opens library and fills table (a struct of function pointers) from names, one per member in
// the member order. False with message on the first failure.
bool Bind(char const* library, void** table, char const* const* names, size_t count, CBString& message) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        char const* why = dlerror();
        message.format("The SQL client library %s cannot be loaded: %s", library, why ? why : "unknown error");
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        dlerror();
        table[i] = dlsym(handle, names[i]);
        if (!table[i]) {
            message.format("The SQL client library %s lacks %s", library, names[i]);
            // The handle stays open: it is the one a later, successful attempt would get again.
            return false;
        }
    }
    return true;
}

template <class Table, size_t N>
Table const* Load(std::atomic<Table const*>& slot, char const* library, char const* const (&names)[N],
                  CBString& message) {
    static_assert(sizeof(Table) == N * sizeof(void*), "one name for every call");
    if (Table const* t = slot.load(std::memory_order_acquire)) return t;
    std::lock_guard<std::mutex> hold(Loading);
    if (Table const* t = slot.load(std::memory_order_acquire)) return t;
    static Table table;
    if (!Bind(library, reinterpret_cast<void**>(&table), names, N, message)) return nullptr;
    slot.store(&table, std::memory_order_release);
    return &table;
}

constexpr char const* kClientCalls[] = {
    "mysql_init",          "mysql_options",       "mysql_real_connect", "mysql_close",
    "mysql_server_end",    "mysql_query",         "mysql_real_query",   "mysql_store_result",
    "mysql_free_result",   "mysql_fetch_row",     "mysql_fetch_lengths", "mysql_num_fields",
    "mysql_fetch_field_direct", "mysql_autocommit", "mysql_commit",     "mysql_errno",
    "mysql_error",
};

constexpr char const* kCryptoCalls[] = {
    "EVP_CIPHER_CTX_new", "EVP_CIPHER_CTX_free", "EVP_aes_256_cbc",
    "EVP_DecryptInit_ex", "EVP_DecryptUpdate",   "EVP_DecryptFinal_ex",
};

}  // namespace

CSqlClient const* t_SqlClient(CBString& message) { return Load(Client, kClientLibrary, kClientCalls, message); }

CSqlCrypto const* t_SqlCrypto(CBString& message) { return Load(Crypto, kCryptoLibrary, kCryptoCalls, message); }

CSqlClient const& t_SqlClientLoaded() { return *Client.load(std::memory_order_acquire); }

}  // namespace ovrin
