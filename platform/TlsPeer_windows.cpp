#include "platform/TlsPeer.h"

#include <curl/curl.h>
#include <windows.h>

#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

namespace platform
{
namespace
{
// What the chain itself must be free of, whatever the SSL policy says: a policy that does
// not look at the chain's own status (Wine's) passes a chain to a root nobody trusts.
// Revocation that could not be checked is left to the policy, as the system decides it,
// and so is a validity period not nested in its issuer's, which no current rule forbids.
constexpr DWORD chainFaults = ~(DWORD) (CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_IS_NOT_TIME_NESTED);
} // namespace

bool tlsPeerIsTrusted (void* easy, const juce::String& host)
{
    curl_tlssessioninfo* session = nullptr;
    if (curl_easy_getinfo (static_cast<CURL*> (easy), CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || session == nullptr
        || session->backend != CURLSSLBACKEND_SCHANNEL || session->internals == nullptr)
        return false;

    PCCERT_CONTEXT peer = nullptr;
    if (QueryContextAttributesW (static_cast<CtxtHandle*> (session->internals), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &peer)
            != SEC_E_OK
        || peer == nullptr)
        return false;

    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = { serverAuth };
    CERT_CHAIN_PARA chainPara {};
    chainPara.cbSize = sizeof (chainPara);
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;

    bool trusted = false;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (CertGetCertificateChain (nullptr, peer, nullptr, peer->hCertStore, &chainPara, 0, nullptr, &chain) && chain != nullptr
        && (chain->TrustStatus.dwErrorStatus & chainFaults) == 0)
    {
        auto serverName = host.toWideCharPointer();
        HTTPSPolicyCallbackData https {};
        https.cbStruct = sizeof (https);
        https.dwAuthType = AUTHTYPE_SERVER;
        https.pwszServerName = const_cast<wchar_t*> (serverName);
        CERT_CHAIN_POLICY_PARA policyPara {};
        policyPara.cbSize = sizeof (policyPara);
        policyPara.pvExtraPolicyPara = &https;
        CERT_CHAIN_POLICY_STATUS status {};
        status.cbSize = sizeof (status);
        trusted = CertVerifyCertificateChainPolicy (CERT_CHAIN_POLICY_SSL, chain, &policyPara, &status) && status.dwError == 0;
    }
    if (chain != nullptr)
        CertFreeCertificateChain (chain);
    CertFreeCertificateContext (peer);
    return trusted;
}
} // namespace platform
