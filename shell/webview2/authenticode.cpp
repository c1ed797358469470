/*
 * Decides whether a file may be trusted as Microsoft's in two steps: WinVerifyTrust must accept
 * the signature, then the organisation in the signing certificate must match. Both steps read one
 * TrustCheck, whose verification state has to stay open until the name has been copied out of the
 * certificate.
 */
#include "shell/webview2/authenticode.hpp"

// wintrust.h and softpub.h build on windows.h and wincrypt.h.
#include <wincrypt.h>
#include <wintrust.h>

#include <softpub.h>

#include <string_view>
#include <vector>

#include "base/wide_text.hpp"
#include "shell/webview2/runtime_system_error.hpp"

namespace fennex::shell::webview2 {

namespace {

// One WinVerifyTrust session: verified on construction, its state released on destruction.
class TrustCheck {
 public:
  // Keeps only the pointer to the path's text, so `file` must outlive this object.
  TrustCheck(const std::filesystem::path& file, HANDLE open) {
    file_.cbStruct = sizeof file_;
    file_.pcwszFilePath = file.c_str();
    file_.hFile = open;
    data_.cbStruct = sizeof data_;
    data_.dwUIChoice = WTD_UI_NONE;
    data_.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data_.dwUnionChoice = WTD_CHOICE_FILE;
    data_.pFile = &file_;
    data_.dwStateAction = WTD_STATEACTION_VERIFY;
    data_.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN;
    result_ = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }
  ~TrustCheck() {
    // Verification allocated state behind hWVTStateData; only a second call with the same data_
    // and the close action frees it, whatever the first call returned.
    data_.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }
  // A copy would close the same state twice, and its data_ would still point at the original's
  // file_.
  TrustCheck(const TrustCheck&) = delete;
  TrustCheck& operator=(const TrustCheck&) = delete;

  LONG result() const { return result_; }

  // The certificate that signed the file itself (the chain's first element), or null.
  PCCERT_CONTEXT leafSigner() const {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data_.hWVTStateData);
    if (provider == nullptr) return nullptr;
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr) {
      return nullptr;
    }
    // Borrowed from the verification state: the certificate is valid only while this object lives,
    // and the caller must not free it.
    return signer->pasCertChain[0].pCert;
  }

 private:
  GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_FILE_INFO file_{};
  WINTRUST_DATA data_{};
  LONG result_ = 0;
};

// The O= attribute of the certificate's subject; empty when it has none.
std::wstring organisationOf(PCCERT_CONTEXT certificate) {
  auto* oid = const_cast<char*>(szOID_ORGANIZATION_NAME);
  const DWORD size = CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
  // The size counts the terminating NUL, so 1 means no such attribute, while "Microsoft
  // Corporation" gives 22.
  if (size <= 1) return {};
  std::vector<wchar_t> name(size);
  CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, oid, name.data(), size);
  return std::wstring(name.data());
}

}  // namespace

std::expected<void, std::string> checkMicrosoftSignature(const std::filesystem::path& file,
                                                         HANDLE open) {
  const TrustCheck check(file, open);
  switch (const auto result = static_cast<HRESULT>(check.result())) {
    case ERROR_SUCCESS:
      break;
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
      return std::unexpected(std::string("is not signed"));
    // Every other nonzero code refuses the file too, with the system's text as the reason.
    default:
      return std::unexpected("has a signature that does not verify: " +
                             systemErrorText(static_cast<DWORD>(result)));
  }
  const PCCERT_CONTEXT signer = check.leafSigner();
  if (signer == nullptr) return std::unexpected(std::string("names no signer"));
  const std::wstring organisation = organisationOf(signer);
  // Compared exactly, case included; a certificate without an organisation yields an empty name
  // and is refused here.
  if (organisation != kMicrosoftOrganisation) {
    return std::unexpected("is signed by \"" + base::narrow(organisation) +
                           "\", not by Microsoft Corporation");
  }
  return {};
}

}  // namespace fennex::shell::webview2
