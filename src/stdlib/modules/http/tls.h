// Checks of certificate, key and directory paths before a server uses them, and the TLS settings
// of an HTTPS server (TLS 1.2 at least, a fixed list of 1.2 suites, the server's order first).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct ssl_ctx_st;

namespace morvith::stdlib::modules::http {

// Each check answers its failure message, or nullopt when the path passes.
std::optional<std::string> ValidateFilePath(std::string_view path);
std::optional<std::string> ValidateCertificateFile(std::string_view path);
std::optional<std::string> ValidateKeyFile(std::string_view path);
std::optional<std::string> ValidateCertificateKeyPair(std::string_view certPath,
                                                      std::string_view keyPath);
// On success `cleaned` receives the cleaned directory path.
std::optional<std::string> ValidateDirectoryPath(std::string_view path, std::string* cleaned);

using TlsContext = std::shared_ptr<ssl_ctx_st>;

// A server TLS context holding the certificate chain and key loaded from the two files.
std::expected<TlsContext, std::string> NewServerTlsContext(std::string_view certPath,
                                                           std::string_view keyPath);

}  // namespace morvith::stdlib::modules::http
