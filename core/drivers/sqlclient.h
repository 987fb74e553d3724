// The MariaDB client and the OpenSSL cipher calls of the SQL tables, loaded on first use.
// Most programs never open an SQL table, and loading those libraries with every program (with
// libssl and libcrypto behind them) cost more at start-up than a short script takes to run.
#pragma once

#include <mysql.h>
#include <openssl/evp.h>

#include "platform/bstring/cbstring.h"

namespace ovrin {

// The client calls the SQL back end makes, under their own names.
struct CSqlClient {
    decltype(&::mysql_init) mysql_init;
    decltype(&::mysql_options) mysql_options;
    decltype(&::mysql_real_connect) mysql_real_connect;
    decltype(&::mysql_close) mysql_close;
    decltype(&::mysql_server_end) mysql_server_end;
    decltype(&::mysql_query) mysql_query;
    decltype(&::mysql_real_query) mysql_real_query;
    decltype(&::mysql_store_result) mysql_store_result;
    decltype(&::mysql_free_result) mysql_free_result;
    decltype(&::mysql_fetch_row) mysql_fetch_row;
    decltype(&::mysql_fetch_lengths) mysql_fetch_lengths;
    decltype(&::mysql_num_fields) mysql_num_fields;
    decltype(&::mysql_fetch_field_direct) mysql_fetch_field_direct;
    decltype(&::mysql_autocommit) mysql_autocommit;
    decltype(&::mysql_commit) mysql_commit;
    decltype(&::mysql_errno) mysql_errno;
    decltype(&::mysql_error) mysql_error;
};

// The cipher calls that decode the stored SQL password.
struct CSqlCrypto {
    decltype(&::EVP_CIPHER_CTX_new) EVP_CIPHER_CTX_new;
    decltype(&::EVP_CIPHER_CTX_free) EVP_CIPHER_CTX_free;
    decltype(&::EVP_aes_256_cbc) EVP_aes_256_cbc;
    decltype(&::EVP_DecryptInit_ex) EVP_DecryptInit_ex;
    decltype(&::EVP_DecryptUpdate) EVP_DecryptUpdate;
    decltype(&::EVP_DecryptFinal_ex) EVP_DecryptFinal_ex;
};

// The loaded calls, or null with message telling which library could not be loaded and why.
// A library is loaded once per process and stays loaded; a failure is tried again next time.
CSqlClient const* t_SqlClient(CBString& message);
CSqlCrypto const* t_SqlCrypto(CBString& message);

// The calls once t_SqlClient has succeeded (the back end only makes them on a connection).
CSqlClient const& t_SqlClientLoaded();

}  // namespace ovrin
