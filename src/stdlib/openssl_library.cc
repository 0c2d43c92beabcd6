// OpenSSL, opened on first use instead of at program start (see shared_library.h). Loading
// libcrypto and libssl (their relocations and the pages those write) cost every run of a script
// more than anything else the loader does, while only TLS listeners and name-based UUIDs call
// them.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/shared_library.h"

namespace {

// Handle for libcrypto, the source of the first group of functions below: digests, random bytes,
// BIOs, PEM and X.509 reading, private keys and the error queue. The name is the soname of OpenSSL
// 3, so a system that has only another major version does not satisfy it; changing it means
// comparing every signature below with the headers of that release. libssl reports its failures
// into libcrypto's per-thread error queue, so the reason for a failed SSL call is also read
// through the ERR functions of this handle.
morvith::base::SharedLibrary crypto{"libcrypto.so.3", {}, nullptr};
// Handle for libssl, the source of the second group: contexts, connections and the server method.
// libssl depends on libcrypto itself, and objects cross between the two: a BIO from
// BIO_new_bio_pair goes into SSL_set_bio, an X509 from d2i_X509 into SSL_CTX_use_certificate, an
// EVP_PKEY from PEM_read_bio_PrivateKey into SSL_CTX_use_PrivateKey. Both names must therefore
// keep the same major version; with a mixed pair, one library would be handed structures laid out
// by another release.
morvith::base::SharedLibrary ssl{"libssl.so.3", {}, nullptr};

}  // namespace

// One use per OpenSSL function, with lib naming the handle of the library that exports it. The
// parameter and argument lists each stand in their own parentheses so that their commas do not
// split the macro call; args repeats the parameter names in order, and (void) pairs with (). Some
// entries are what OpenSSL's header macros expand to: OPENSSL_free calls CRYPTO_free, and
// SSL_CTX_set_min_proto_version calls SSL_CTX_ctrl. Code that starts using such a macro needs the
// underlying function listed here. Each group is kept in ASCII order, capitals before small
// letters.
#define MORVITH_OPENSSL(lib, ret, name, params, args) \
  MORVITH_SHARED_FUNCTION(lib, ret, name, params, args)

// libcrypto
MORVITH_OPENSSL(crypto, int, ASN1_TIME_to_tm, (const ASN1_TIME* s, struct tm* tm), (s, tm))
MORVITH_OPENSSL(crypto, long, BIO_ctrl, (BIO* bp, int cmd, long larg, void* parg),
                (bp, cmd, larg, parg))
MORVITH_OPENSSL(crypto, size_t, BIO_ctrl_pending, (BIO* b), (b))
MORVITH_OPENSSL(crypto, int, BIO_free, (BIO* a), (a))
MORVITH_OPENSSL(crypto, int, BIO_new_bio_pair,
                (BIO** bio1, size_t writebuf1, BIO** bio2, size_t writebuf2),
                (bio1, writebuf1, bio2, writebuf2))
MORVITH_OPENSSL(crypto, BIO*, BIO_new_mem_buf, (const void* buf, int len), (buf, len))
MORVITH_OPENSSL(crypto, int, BIO_read, (BIO* b, void* data, int dlen), (b, data, dlen))
MORVITH_OPENSSL(crypto, int, BIO_write, (BIO* b, const void* data, int dlen), (b, data, dlen))
MORVITH_OPENSSL(crypto, void, CRYPTO_free, (void* ptr, const char* file, int line),
                (ptr, file, line))
MORVITH_OPENSSL(crypto, void, ERR_clear_error, (void), ())
MORVITH_OPENSSL(crypto, unsigned long, ERR_get_error, (void), ())
MORVITH_OPENSSL(crypto, const char*, ERR_reason_error_string, (unsigned long e), (e))
MORVITH_OPENSSL(crypto, int, EVP_DigestFinal_ex, (EVP_MD_CTX* ctx, unsigned char* md,
                                                  unsigned int* s),
                (ctx, md, s))
MORVITH_OPENSSL(crypto, int, EVP_DigestInit_ex, (EVP_MD_CTX* ctx, const EVP_MD* type,
                                                 ENGINE* impl),
                (ctx, type, impl))
MORVITH_OPENSSL(crypto, int, EVP_DigestUpdate, (EVP_MD_CTX* ctx, const void* d, size_t cnt),
                (ctx, d, cnt))
MORVITH_OPENSSL(crypto, void, EVP_MD_CTX_free, (EVP_MD_CTX* ctx), (ctx))
MORVITH_OPENSSL(crypto, EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
MORVITH_OPENSSL(crypto, void, EVP_PKEY_free, (EVP_PKEY* pkey), (pkey))
MORVITH_OPENSSL(crypto, const EVP_MD*, EVP_md5, (void), ())
MORVITH_OPENSSL(crypto, const EVP_MD*, EVP_sha1, (void), ())
MORVITH_OPENSSL(crypto, int, PEM_read_bio, (BIO* bp, char** name, char** header,
                                            unsigned char** data, long* len),
                (bp, name, header, data, len))
MORVITH_OPENSSL(crypto, EVP_PKEY*, PEM_read_bio_PrivateKey, (BIO* out, EVP_PKEY** x,
                                                             pem_password_cb* cb, void* u),
                (out, x, cb, u))
MORVITH_OPENSSL(crypto, int, RAND_bytes, (unsigned char* buf, int num), (buf, num))
MORVITH_OPENSSL(crypto, int, X509_check_private_key, (const X509* x509, const EVP_PKEY* pkey),
                (x509, pkey))
MORVITH_OPENSSL(crypto, int, X509_cmp_time, (const ASN1_TIME* s, time_t* t), (s, t))
MORVITH_OPENSSL(crypto, void, X509_free, (X509* a), (a))
MORVITH_OPENSSL(crypto, const ASN1_TIME*, X509_get0_notAfter, (const X509* x), (x))
MORVITH_OPENSSL(crypto, const ASN1_TIME*, X509_get0_notBefore, (const X509* x), (x))
MORVITH_OPENSSL(crypto, X509*, d2i_X509, (X509** a, const unsigned char** in, long len),
                (a, in, len))

// libssl
MORVITH_OPENSSL(ssl, int, SSL_CTX_check_private_key, (const SSL_CTX* ctx), (ctx))
MORVITH_OPENSSL(ssl, long, SSL_CTX_ctrl, (SSL_CTX* ctx, int cmd, long larg, void* parg),
                (ctx, cmd, larg, parg))
MORVITH_OPENSSL(ssl, void, SSL_CTX_free, (SSL_CTX* ctx), (ctx))
MORVITH_OPENSSL(ssl, void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX* ctx), (ctx))
MORVITH_OPENSSL(ssl, void*, SSL_CTX_get_ex_data, (const SSL_CTX* ctx, int idx), (ctx, idx))
MORVITH_OPENSSL(ssl, SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))
MORVITH_OPENSSL(ssl, int, SSL_CTX_set_cipher_list, (SSL_CTX* ctx, const char* str), (ctx, str))
MORVITH_OPENSSL(ssl, void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX* ctx, void* u),
                (ctx, u))
MORVITH_OPENSSL(ssl, int, SSL_CTX_set_ex_data, (SSL_CTX* ctx, int idx, void* data),
                (ctx, idx, data))
MORVITH_OPENSSL(ssl, uint64_t, SSL_CTX_set_options, (SSL_CTX* ctx, uint64_t op), (ctx, op))
MORVITH_OPENSSL(ssl, int, SSL_CTX_up_ref, (SSL_CTX* ctx), (ctx))
MORVITH_OPENSSL(ssl, int, SSL_CTX_use_PrivateKey, (SSL_CTX* ctx, EVP_PKEY* pkey), (ctx, pkey))
MORVITH_OPENSSL(ssl, int, SSL_CTX_use_certificate, (SSL_CTX* ctx, X509* x), (ctx, x))
MORVITH_OPENSSL(ssl, int, SSL_accept, (SSL* s), (s))
MORVITH_OPENSSL(ssl, int, SSL_connect, (SSL* s), (s))
MORVITH_OPENSSL(ssl, long, SSL_ctrl, (SSL* s, int cmd, long larg, void* parg),
                (s, cmd, larg, parg))
MORVITH_OPENSSL(ssl, void, SSL_free, (SSL* s), (s))
MORVITH_OPENSSL(ssl, int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code))
MORVITH_OPENSSL(ssl, void*, SSL_get_ex_data, (const SSL* s, int idx), (s, idx))
MORVITH_OPENSSL(ssl, int, SSL_get_shutdown, (const SSL* s), (s))
MORVITH_OPENSSL(ssl, SSL*, SSL_new, (SSL_CTX* ctx), (ctx))
MORVITH_OPENSSL(ssl, int, SSL_read, (SSL* s, void* buf, int num), (s, buf, num))
MORVITH_OPENSSL(ssl, void, SSL_set_bio, (SSL* s, BIO* rbio, BIO* wbio), (s, rbio, wbio))
MORVITH_OPENSSL(ssl, int, SSL_set_ex_data, (SSL* s, int idx, void* data), (s, idx, data))
MORVITH_OPENSSL(ssl, int, SSL_shutdown, (SSL* s), (s))
MORVITH_OPENSSL(ssl, int, SSL_write, (SSL* s, const void* buf, int num), (s, buf, num))
MORVITH_OPENSSL(ssl, const SSL_METHOD*, TLS_server_method, (void), ())
