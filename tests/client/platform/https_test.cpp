/*
 * Runs a TLS server with a self-signed certificate and checks whom the platform's HTTP client
 * trusts and whether it reuses a connection. The certificate is also written to a file, which a
 * platform can be told to accept as an authority. The server reports the client's port, which is
 * how a test tells one connection from another.
 */
#include <future>
#include <thread>

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "base/openssl.h"
#include "tests/client/platform/support.h"

namespace qmt::platform {
namespace {

using Certificate = Handle<X509, X509_free>;

// Self-signed, and for 127.0.0.1 alone.
Certificate makeCertificate(EVP_PKEY* key) {
  Certificate certificate(X509_new());
  X509* raw = certificate.get();
  X509_set_version(raw, X509_VERSION_3);
  X509_gmtime_adj(X509_getm_notBefore(raw), -3600);
  X509_gmtime_adj(X509_getm_notAfter(raw), 3600);
  // The issuer is copied from the subject below, so the name must be filled in first.
  X509_NAME_add_entry_by_txt(X509_get_subject_name(raw), "CN", MBSTRING_ASC,
                             bytes_of("test").data(), -1, -1, 0);
  X509_set_issuer_name(raw, X509_get_subject_name(raw));
  X509_set_pubkey(raw, key);
  // The address is given as an IP entry, so a client that connects to "localhost" finds no
  // matching name although the same server answers.
  const Handle<X509_EXTENSION, X509_EXTENSION_free> names(
      X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1"));
  X509_add_ext(raw, names.get(), -1);
  // Signing comes last because the signature covers the fields set above. The call returns the
  // signature's size, or 0 on failure.
  openssl::require(X509_sign(raw, key, EVP_sha256()) > 0);
  return certificate;
}

// The server answers with the port that the request came from.
class Https : public testing::Test {
 protected:
  Https() {
    // Freed at the end of the constructor, which closes the file before a test hands its path to a
    // platform.
    const Handle<BIO, BIO_free> file(BIO_new_file(authority_.c_str(), "w"));
    PEM_write_bio_X509(file.get(), certificate_.get());
    server_.Get("/", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(std::to_string(request.remote_port), "text/plain");
    });
    // Binding comes before listening, so the port is known and fixed before the listener's thread
    // starts.
    port_ = server_.bind_to_any_port("127.0.0.1");
    listener_ = std::jthread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // Makes the listening call return. The thread is joined right afterwards, when listener_ is
  // destroyed, and would otherwise not end.
  ~Https() override { server_.stop(); }

  Result<HttpResponse> get(const Platform& from, std::string_view host) const {
    // Shared with the callback, so the promise lives until the callback is done with it, even if
    // this function has returned.
    const auto response = std::make_shared<std::promise<Result<HttpResponse>>>();
    from.http->send({"GET", fmt::format("https://{}:{}/", host, port_)},
                    [response](auto outcome) { response->set_value(std::move(outcome)); });
    return response->get_future().get();
  }

  // The order of these members matters: the path needs the folder, the certificate the key, and
  // the server both. The listener comes last, so it is joined before the server it runs is
  // destroyed.
  const test::TemporaryFolder folder_;
  const std::filesystem::path authority_ = folder_.path() / "authority.pem";
  const openssl::Key key_{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")};
  const Certificate certificate_ = makeCertificate(key_.get());
  httplib::SSLServer server_{certificate_.get(), key_.get()};
  int port_ = 0;
  std::jthread listener_;
};

TEST_F(Https, ChecksTheAuthorityAndTheName) {
  EXPECT_EQ(get(makeLinuxPlatform(), "127.0.0.1").error().code, kHttpUntrustedServer);

  const Platform trusting = makeLinuxPlatform({.certificateAuthorities = authority_});
  // The authority is now accepted, so only the name can be the cause.
  EXPECT_EQ(get(trusting, "localhost").error().code, kHttpUntrustedServer);
  EXPECT_EQ(get(trusting, "127.0.0.1")->status, 200);
}

TEST_F(Https, KeepsItsConnection) {
  const Platform trusting = makeLinuxPlatform({.certificateAuthorities = authority_});
  const auto firstPort = get(trusting, "127.0.0.1")->body;
  // A new connection would normally come from another port, so an equal port means that the first
  // one was kept.
  EXPECT_EQ(get(trusting, "127.0.0.1")->body, firstPort);
}

}  // namespace
}  // namespace qmt::platform
