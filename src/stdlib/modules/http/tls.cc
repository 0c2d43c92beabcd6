// Path checks, certificate and key loading with OpenSSL, and server TLS contexts.
#include "stdlib/modules/http/tls.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/file.h"
#include "base/os_error.h"
#include "base/path.h"
#include "base/timefmt.h"

namespace morvith::stdlib::modules::http {
namespace {

struct Kind {
  std::string_view noun;  // "certificate", "private key"
  bool key;
};

// The first bytes of a file (at most 1024), read once.
std::expected<std::string, std::string> readHead(std::string_view path, const Kind& k) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(
        fmt::format("cannot read {} file: {}", k.noun, base::PathError("open", path, errno)));
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return std::unexpected(fmt::format("{} file is empty or unreadable", k.noun));
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<std::string> validatePemFile(std::string_view path, const Kind& k) {
  if (path.empty()) return fmt::format("{} file path cannot be empty", k.noun);
  if (auto bad = ValidateFilePath(path)) return bad;
  std::string p(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return fmt::format("{} file does not exist: {}", k.noun, path);
    return fmt::format("cannot access {} file: {}", k.noun, base::PathError("stat", path, errno));
  }
  if (!S_ISREG(st.st_mode)) return fmt::format("{} path is not a regular file: {}", k.noun, path);
  if (k.key && (st.st_mode & 044))
    return fmt::format(
        "private key file has insecure permissions (should not be readable by group/others): {}",
        path);
  auto head = readHead(path, k);
  if (!head) return head.error();
  if (!k.key) {
    if (head->find("-----BEGIN CERTIFICATE-----") == std::string::npos)
      return std::string("certificate file does not appear to be a valid PEM certificate");
    return std::nullopt;
  }
  for (std::string_view marker :
       {"-----BEGIN PRIVATE KEY-----", "-----BEGIN RSA PRIVATE KEY-----",
        "-----BEGIN EC PRIVATE KEY-----", "-----BEGIN ENCRYPTED PRIVATE KEY-----"})
    if (head->find(marker) != std::string::npos) return std::nullopt;
  return std::string("private key file does not appear to be a valid PEM private key");
}

struct Pem {
  std::string type;
  std::string der;
};

// The PEM blocks of a text, in order.
std::vector<Pem> pemBlocks(const std::string& text) {
  std::vector<Pem> blocks;
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) break;
    blocks.push_back({name, std::string(reinterpret_cast<char*>(data), static_cast<size_t>(len))});
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  BIO_free(bio);
  return blocks;
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

X509Ptr parseCertificate(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  ERR_clear_error();
  return X509Ptr(x);
}

// Encrypted keys are refused: the password callback never supplies a password (no prompt).
int noPassword(char*, int, int, void*) { return 0; }

struct KeyPair {
  std::vector<X509Ptr> chain;
  KeyPtr key;
};

std::expected<KeyPair, std::string> loadKeyPair(const std::string& certPem,
                                                const std::string& keyPem) {
  KeyPair pair;
  for (const Pem& b : pemBlocks(certPem)) {
    if (b.type != "CERTIFICATE") continue;
    X509Ptr x = parseCertificate(b.der);
    if (!x) return std::unexpected(std::string("x509: malformed certificate"));
    pair.chain.push_back(std::move(x));
  }
  if (pair.chain.empty())
    return std::unexpected(std::string("tls: failed to find any PEM data in certificate input"));
  bool anyKey = false;
  for (const Pem& b : pemBlocks(keyPem))
    if (b.type == "PRIVATE KEY" || b.type.ends_with(" PRIVATE KEY")) anyKey = true;
  if (!anyKey) return std::unexpected(std::string("tls: failed to find any PEM data in key input"));
  BIO* bio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  pair.key.reset(PEM_read_bio_PrivateKey(bio, nullptr, noPassword, nullptr));
  BIO_free(bio);
  ERR_clear_error();
  if (!pair.key) return std::unexpected(std::string("tls: failed to parse private key"));
  if (X509_check_private_key(pair.chain.front().get(), pair.key.get()) != 1) {
    ERR_clear_error();
    return std::unexpected(std::string("tls: private key does not match public key"));
  }
  return pair;
}

std::string timeText(const ASN1_TIME* t) {
  struct tm tm {};
  ASN1_TIME_to_tm(t, &tm);
  base::CivilTime c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.zoneName = "UTC";
  return base::FormatTime("2006-01-02 15:04:05.999999999 -0700 MST", c);
}

}  // namespace

std::optional<std::string> ValidateFilePath(std::string_view path) {
  if (path.empty()) return std::string("file path cannot be empty");
  if (path.find("..") != std::string_view::npos) return std::string("path traversal not allowed");
  std::string slashed(path);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  if (slashed.find("//") != std::string::npos) return std::string("invalid path format");
  return std::nullopt;
}

std::optional<std::string> ValidateCertificateFile(std::string_view path) {
  return validatePemFile(path, {"certificate", false});
}

std::optional<std::string> ValidateKeyFile(std::string_view path) {
  return validatePemFile(path, {"private key", true});
}

std::optional<std::string> ValidateCertificateKeyPair(std::string_view certPath,
                                                      std::string_view keyPath) {
  auto cert = base::ReadFile(std::string(certPath));
  if (!cert) return "failed to read certificate file: " + cert.error();
  auto key = base::ReadFile(std::string(keyPath));
  if (!key) return "failed to read private key file: " + key.error();
  if (auto pair = loadKeyPair(*cert, *key); !pair)
    return "certificate and private key are not compatible: " + pair.error();
  std::vector<Pem> blocks = pemBlocks(*cert);
  if (blocks.empty()) return std::string("failed to parse certificate PEM");
  X509Ptr first = parseCertificate(blocks.front().der);
  if (!first || blocks.front().type != "CERTIFICATE")
    return std::string("failed to parse certificate: x509: malformed certificate");
  time_t now = std::time(nullptr);
  const ASN1_TIME* notBefore = X509_get0_notBefore(first.get());
  const ASN1_TIME* notAfter = X509_get0_notAfter(first.get());
  if (X509_cmp_time(notBefore, &now) > 0)
    return fmt::format("certificate is not yet valid (valid from: {})", timeText(notBefore));
  if (X509_cmp_time(notAfter, &now) < 0)
    return fmt::format("certificate has expired (expired on: {})", timeText(notAfter));
  return std::nullopt;
}

std::optional<std::string> ValidateDirectoryPath(std::string_view path, std::string* cleaned) {
  if (path.empty()) return std::string("root directory cannot be empty");
  if (path.find("..") != std::string_view::npos)
    return std::string("path traversal not allowed in root directory");
  std::string clean = base::CleanPath(path);
  struct stat st;
  if (::stat(clean.c_str(), &st) != 0) {
    if (errno == ENOENT) return fmt::format("directory does not exist: {}", clean);
    return fmt::format("cannot access directory: {}", base::PathError("stat", clean, errno));
  }
  if (!S_ISDIR(st.st_mode)) return fmt::format("path is not a directory: {}", clean);
  DIR* dir = ::opendir(clean.c_str());
  if (!dir)
    return fmt::format("directory permission error: cannot open directory: {}",
                       base::PathError("open", clean, errno));
  errno = 0;
  ::readdir(dir);
  int err = errno;
  ::closedir(dir);
  if (err != 0)
    return fmt::format("directory permission error: cannot read directory contents: {}",
                       base::PathError("readdirent", clean, err));
  if (cleaned) *cleaned = clean;
  return std::nullopt;
}

std::expected<TlsContext, std::string> NewServerTlsContext(std::string_view certPath,
                                                           std::string_view keyPath) {
  auto cert = base::ReadFile(std::string(certPath));
  if (!cert) return std::unexpected(cert.error());
  auto key = base::ReadFile(std::string(keyPath));
  if (!key) return std::unexpected(key.error());
  auto pair = loadKeyPair(*cert, *key);
  if (!pair) return std::unexpected(pair.error());
  TlsContext ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx) return std::unexpected(std::string("tls: cannot make a TLS context"));
  SSL_CTX* c = ctx.get();
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(c,
                          "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305:"
                          "ECDHE-RSA-AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-GCM-SHA256");
  SSL_CTX_set_options(c, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
  // An idle connection gives its record buffers back until it reads or writes again.
  SSL_CTX_set_mode(c, SSL_MODE_AUTO_RETRY | SSL_MODE_RELEASE_BUFFERS);
  bool ok = SSL_CTX_use_certificate(c, pair->chain.front().get()) == 1;
  for (size_t i = 1; ok && i < pair->chain.size(); ++i)
    ok = SSL_CTX_add1_chain_cert(c, pair->chain[i].get()) == 1;
  ok = ok && SSL_CTX_use_PrivateKey(c, pair->key.get()) == 1 && SSL_CTX_check_private_key(c) == 1;
  ERR_clear_error();
  if (!ok) return std::unexpected(std::string("tls: cannot use the certificate and key"));
  return ctx;
}

}  // namespace morvith::stdlib::modules::http
