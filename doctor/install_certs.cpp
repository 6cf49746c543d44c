/*
 * Judges the TLS certificate and key of a private-network install from their files. Both PEM files
 * are read and parsed first, and any failure ends the check with a hint to rerun the installer.
 * Then the validity period, the DNS name, the key pair and the key's mode are each judged. A local
 * lambda folds these verdicts so that the first problem of the worst kind names the finding, while
 * every result goes into the details. OpenSSL objects are held by unique_ptr aliases that carry
 * their free functions.
 */
#include "doctor/checks.hpp"

#include "util/file.hpp"
#include "util/path.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <memory>

namespace doctor {

namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using TimePtr = std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)>;

BioPtr memoryBio(const std::string& text)
{
  // The memory BIO reads the string's buffer in place, so the string must outlive the BIO.
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
}

// Whole days from `from` to `to`, rounded towards `from`.
int daysBetween(const ASN1_TIME* from, const ASN1_TIME* to)
{
  int days = 0;
  int secs = 0;
  // When OpenSSL cannot compare the two times, the result is 0 days.
  if (ASN1_TIME_diff(&days, &secs, from, to) != 1) {
    return 0;
  }
  return days;
}

} // namespace

Finding checkCerts(const Doctor& d, const std::string& dir, std::optional<InstallKind> kind,
                   const std::string& dnsName)
{
  const std::string id = "install.certs";
  // An empty optional also differs from privateNetwork, so an unknown kind is skipped as well,
  // with its own reason.
  if (kind != InstallKind::privateNetwork) {
    return skipped(id, kind ? "a local install uses no certificate" : "install type unknown");
  }
  const std::string crtPath = util::joinPath(dir, "certs/server.crt");
  const std::string keyPath = util::joinPath(dir, "certs/server.key");
  const std::string rerun =
      "run kelvane-installer again on " + dir + " to download the certificate";
  auto crtText = util::readWholeFile(crtPath);
  if (!crtText) {
    return failed(id, "certs/server.crt: " + crtText.error().message, rerun);
  }
  auto keyText = util::readWholeFile(keyPath);
  if (!keyText) {
    return failed(id, "certs/server.key: " + keyText.error().message, rerun);
  }
  X509Ptr cert(nullptr, X509_free);
  if (auto bio = memoryBio(*crtText)) {
    cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  }
  if (!cert) {
    return failed(id, "certs/server.crt holds no PEM certificate", rerun);
  }
  KeyPtr key(nullptr, EVP_PKEY_free);
  if (auto bio = memoryBio(*keyText)) {
    // An empty pass phrase: our key is never encrypted, and no prompt may appear.
    key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")));
  }
  if (!key) {
    return failed(id, "certs/server.key holds no PEM private key", rerun);
  }

  Finding f = ok(id, "");
  auto note = [&f](Verdict v, std::string line, std::string next) {
    // A verdict replaces the current one only when it is strictly worse. With a warn and then a
    // fail, the fail's line and hint become the summary and next step, and of two equal verdicts
    // the first is kept.
    if (v != f.verdict && worse(f.verdict, v) == v) {
      f.verdict = v;
      f.summary = line;
      f.next = next;
    }
    f.details.push_back(std::move(line));
  };

  // The current time comes from the probes rather than from a direct clock call.
  const std::time_t now = std::chrono::system_clock::to_time_t(d.probes.wallClock());
  TimePtr nowAsn1(ASN1_TIME_set(nullptr, now), ASN1_TIME_free);
  const ASN1_TIME* notBefore = X509_get0_notBefore(cert.get());
  const ASN1_TIME* notAfter = X509_get0_notAfter(cert.get());
  // Negative once notAfter has passed, which is why the expired message negates it.
  const int daysLeft = daysBetween(nowAsn1.get(), notAfter);
  // X509_cmp_time is positive when the certificate time is later than now and negative when it is
  // earlier. Its 0 on error matches neither test.
  if (X509_cmp_time(notBefore, const_cast<std::time_t*>(&now)) > 0) {
    note(Verdict::fail, "the certificate is not valid yet", "check this machine's clock");
  } else if (X509_cmp_time(notAfter, const_cast<std::time_t*>(&now)) < 0) {
    note(Verdict::fail, "the certificate expired " + std::to_string(-daysLeft) + " day(s) ago",
         rerun);
  } else if (daysLeft < kCertWarnDays) {
    note(Verdict::warn, "the certificate expires in " + std::to_string(daysLeft) + " day(s)",
         rerun);
  } else {
    f.details.push_back("valid for " + std::to_string(daysLeft) + " more days");
  }

  if (dnsName.empty()) {
    note(Verdict::warn, "the install's DNS name is unknown (S3_PUBLIC_URL has no host)", "");
  } else if (X509_check_host(cert.get(), dnsName.c_str(), dnsName.size(), 0, nullptr) != 1) {
    note(Verdict::fail, "the certificate does not cover " + dnsName, rerun);
  } else {
    f.details.push_back("covers " + dnsName);
  }

  // X509_check_private_key compares the key with the public key inside the certificate.
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    note(Verdict::fail, "certs/server.key does not match certs/server.crt", rerun);
  } else {
    f.details.push_back("the key matches the certificate");
  }

  struct stat st{};
  // Bit 004 is read permission for other users; when stat fails, no warning is given.
  if (::stat(keyPath.c_str(), &st) == 0 && (st.st_mode & 004) != 0) {
    note(Verdict::warn, "certs/server.key is readable by every user", "chmod 600 " + keyPath);
  }
  // The verdict is still ok only when every test passed, so dnsName is not empty in this summary.
  if (f.verdict == Verdict::ok) {
    f.summary = "the certificate is valid for " + std::to_string(daysLeft) + " more days, covers "
                + dnsName + " and matches its key";
  }
  dropRepeatedSummary(f);
  return f;
}

} // namespace doctor
