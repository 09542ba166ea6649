// zarextctl explain and store, with certificates in real containers of the development provider.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "e2e/ctl_people.h"
#include "support/certificates.h"
#include "support/openssl_fixtures.h"

namespace zarext::test {
namespace {

using nlohmann::json;
using testing::HasSubstr;

ToolResult Patched(const std::vector<std::string>& arguments) {
  return RunTool(arguments, ToolBuild::kPatched);
}

// An authority whose root is trusted, and a user whose certificate is in its container.
class Explain : public CtlTest {
 protected:
  Explain() { user.Keep(certificate); }

  [[nodiscard]] std::string File(const char* name, const Octets& octets) const {
    return WriteOctets(home_.Path() + "\\" + name, octets);
  }
  // The user's certificate explained from a file.
  [[nodiscard]] ToolResult OfUser() const {
    return Patched({"explain", File("user.cer", certificate)});
  }

  Owner25 authority{"authority"};
  Owner25 user{"user"};
  const Octets root = authority.Issue(authority, 1);
  const Octets certificate = authority.Issue(user, 2);
  const InStore trusted{L"ROOT", root};
};

using StoreCommand = Explain;

Octets Pem(const std::vector<Octets>& certificates) {
  std::string all;
  for (const Octets& certificate : certificates) {
    std::string text(certificate.size() * 2 + 200, '\0');
    auto size = static_cast<DWORD>(text.size());
    Must(CryptBinaryToStringA(certificate.data(), static_cast<DWORD>(certificate.size()),
                              CRYPT_STRING_BASE64HEADER, text.data(), &size),
         "CryptBinaryToString");
    all.append(text, 0, size);
  }
  return {all.begin(), all.end()};
}

TEST_F(Explain, ACertificateThatIsAccepted) {
  ExpectGolden("explain-accepted", OfUser(), kOfThisRun);
  ExpectGolden("explain-no-containers",
               Patched({"explain", "--no-containers", File("user.cer", certificate)}), kOfThisRun);
}

TEST_F(Explain, JsonHasEveryField) {
  const ToolResult result = Patched({"explain", File("user.cer", certificate), "--json"});
  EXPECT_EQ(0u, result.exitCode);
  EXPECT_EQ("", result.err);
  const json document = json::parse(result.out);
  EXPECT_EQ(true, document.at("accepted"));
  EXPECT_EQ(json(), document.at("firstFailure"));
  const json& text = document.at("certificate");
  EXPECT_EQ("CN=user", text.at("subject"));
  EXPECT_EQ("CN=authority", text.at("issuer"));
  EXPECT_EQ("175A02", text.at("serial"));
  EXPECT_EQ(kMakersOid, text.at("keyOid"));
  EXPECT_EQ("Ключ ГОСТ 34.310-2004", text.at("keyName"));
  EXPECT_EQ(kMakersSignature, text.at("signatureOid"));
  EXPECT_EQ("Алгоритм подписи ГОСТ 34.310.", text.at("signatureName"));
  std::vector<std::string> steps;
  for (const json& step : document.at("steps")) {
    EXPECT_EQ("passed", step.at("state")) << step;
    steps.push_back(step.at("step"));
  }
  EXPECT_THAT(steps, testing::ElementsAre("binding", "record", "provider", "import", "signatures",
                                          "trust", "container", "open", "match"));
  EXPECT_THAT(document.at("steps")[3].at("trace")[0].get<std::string>(),
              HasSubstr("EXT : ZarImportPublicKeyInfoEx : hCryptProv = "));
}

TEST_F(Explain, EveryDamageOfTheInstallationIsFound) {
  const std::string binding =
      std::string(kOidRoot) + "EncodingType 1\\CryptDllImportPublicKeyInfoEx\\" + kMakersOid;
  const std::string record =
      std::string(kOidRoot) + "EncodingType 0\\CryptDllFindOIDInfo\\" + kMakersSignature + "!4";
  const std::string provider = std::string(kProviderRoot) + "Zarvel CSP";
  const HKEY machine = HKEY_LOCAL_MACHINE;
  const auto image = [&](const std::string& path) {
    return Changed(machine, provider, "Image Path", REG_SZ, TextOctets(path));
  };
  const auto dll = [&](const char* path) {
    return Changed(machine, binding, "Dll", REG_SZ, TextOctets(path));
  };
  const std::vector<Damaged> cases = {
      {"explain-binding-missing", Removed(machine, binding)},
      {"explain-binding-other-dll", dll("C:\\other\\other.dll")},
      {"explain-binding-file-gone", dll("C:\\gone\\ZAREXT.dll")},
      {"explain-binding-escape", dll("C:\\a\x1B[31m\\other.dll")},
      {"explain-record-missing", Removed(machine, record)},
      {"explain-provider-missing", image("C:\\nowhere\\cpzarvel.dll")},
      {"explain-entry-point-missing", image(ProgramFolder() + "ZAREXT.dll")},
  };
  for (const Damaged& damaged : cases) {
    const RegistryDamage damage = damaged.damage();
    ExpectGolden(damaged.golden, OfUser(), kOfThisRun);
  }
}

// A national key in the maker's form: what the framework makes for itself.
TEST_F(Explain, AKeyInAFormThatIsNotItsOwn) {
  const Owner25 national("national", 0x2A4A);
  Signer signer = national.AsSigner();
  signer.signatureOid = "1.2.398.3.10.1.1.2.3.1";
  const UniqueCertContext made = SelfSignedCertificate(signer);
  const Octets octets(made.Get()->pbCertEncoded,
                      made.Get()->pbCertEncoded + made.Get()->cbCertEncoded);
  ExpectGolden("explain-import", Patched({"explain", File("national.cer", octets)}), kOfThisRun);
  const InStore mine(L"MY", octets, {L"profile://national"});
  ExpectGolden("explain-import-tied",
               Patched({"explain", "--store", "MY", "--subject", "national"}), kOfThisRun);
}

// A key of the right kind and of the wrong size, and an algorithm of nobody's.
TEST_F(Explain, KeysAndAlgorithmsThatAreRefused) {
  const struct {
    const char* golden;
    const char* keyOid;
    const char* signatureOid;
    const char* subject;
  } rows[] = {
      {"explain-import-refused", kMakersOid, kMakersSignature, "Subject"},
      {"explain-record-foreign", "1.2.840.10045.2.1", "1.2.643.7.1.1.3.2", "a\x1B[31mred"},
  };
  for (const auto& row : rows) {
    CertificateOrder order;
    order.publicKeyOid = row.keyOid;
    order.signatureOid = row.signatureOid;
    order.subject = row.subject;
    ExpectGolden(row.golden, Patched({"explain", File("made.cer", MakeCertificate(order))}),
                 kOfThisRun);
  }
}

TEST_F(Explain, WithOneBitOfTheSignatureChanged) {
  Octets changed = certificate;
  changed.back() ^= 1;
  ExpectGolden("explain-signature", Patched({"explain", File("changed.cer", changed)}), kOfThisRun);
}

TEST_F(Explain, WithoutItsIssuerOrATrustedRoot) {
  const Owner25 stranger("stranger");
  const Octets strangers = stranger.Issue(user, 3);
  ExpectGolden("explain-issuer", Patched({"explain", File("strangers.cer", strangers)}),
               kOfThisRun);
  const Octets strangersRoot = stranger.Issue(stranger, 4);
  ExpectGolden("explain-root", Patched({"explain", File("root.cer", strangersRoot)}), kOfThisRun);
}

TEST_F(Explain, Expired) {
  ExpectGolden("explain-expired",
               Patched({"explain", File("old.cer", authority.Issue(user, 5, 2021))}), kOfThisRun);
}

// The user's certificate with an issuer between it and the root, which has these extensions.
TEST_F(Explain, IssuersThatMayNotIssue) {
  const Octets isAuthority = {0x30, 0x03, 0x01, 0x01, 0xFF};
  const Octets signsData = {0x03, 0x02, 0x07, 0x80};
  const Octets nothing = {0x05, 0x00};
  const struct {
    const char* golden;
    CertificateExtensions extensions;
  } rows[] = {
      {"explain-issuer-no-authority", {}},
      {"explain-issuer-usage",
       {{szOID_BASIC_CONSTRAINTS2, true, isAuthority}, {szOID_KEY_USAGE, true, signsData}}},
      {"explain-issuer-extension",
       {{szOID_BASIC_CONSTRAINTS2, true, isAuthority}, {"1.2.3.4.5", true, nothing}}},
  };
  const Owner25 middle("middle");
  for (const auto& row : rows) {
    const std::string file =
        File("chain.pem",
             Pem({middle.Issue(user, 8), authority.Issue(middle, 9, 2049, row.extensions)}));
    ExpectGolden(row.golden, Patched({"explain", file}), kOfThisRun);
  }
  ExpectGolden("explain-circle",
               Patched({"explain",
                        File("circle.pem", Pem({middle.Issue(user, 10), user.Issue(middle, 11)}))}),
               kOfThisRun);
}

TEST_F(Explain, TiedToAContainerThatDoesNotServe) {
  const Owner25 other("other");
  const Owner25 token("profile://token/?kind=kztoken");
  const auto explained = [&](const char* golden, const Tie& tie) {
    const InStore mine(L"MY", certificate, tie);
    ExpectGolden(golden, Patched({"explain", "--store", "MY", "--subject", "user"}), kOfThisRun);
  };
  explained("explain-container-gone", {L"profile://nobody"});
  explained("explain-container-other", {L"profile://other"});
  explained("explain-container-no-key", {L"profile://user", AT_KEYEXCHANGE});
  explained("explain-container-no-provider", {L"profile://user", AT_SIGNATURE, nullptr});
  SetEnvironmentVariableA("ZARVEL_DEV_TOKEN_ASKS", "1");
  explained("explain-container-asks", {L"profile://token"});
  SetEnvironmentVariableA("ZARVEL_DEV_TOKEN_ASKS", nullptr);
  WriteOctets(home_.Path() + "\\c-other\\signature.key", {1, 2, 3});
  explained("explain-container-damaged", {L"profile://other"});
}

TEST_F(Explain, AnRsaCertificateIsTheFrameworks) {
  ExpectGolden("explain-rsa",
               Patched({"explain", File("rsa.cer", FromHex(openssl::kRsaCertificate))}),
               kOfThisRun);
}

// What the ANSI code page cannot spell is found all the same.
TEST_F(Explain, PathsInCyrillicLetters) {
  WriteOctets(std::filesystem::path(home_.Path()) / L"Иван.cer", user.Issue(user, 12));
  const ToolResult explained =
      RunTool({"explain", "--no-containers", "--json", home_.Path() + "\\Иван.cer"});
  EXPECT_EQ(1u, explained.exitCode);
  EXPECT_EQ("trust", json::parse(explained.out).at("firstFailure"));
  EXPECT_THAT(RunTool({"explain", home_.Path() + "\\Нет.cer"}).err,
              HasSubstr("\\Нет.cer\".\n  0x2 ERROR_FILE_NOT_FOUND"));
}

struct NoCertificate {
  const char* name;
  Octets octets;
};

Octets FromText(const std::string& text) { return {text.begin(), text.end()}; }

TEST_F(Explain, FilesThatAreNoCertificates) {
  Octets cut = certificate;
  cut.resize(cut.size() - 1);
  const std::vector<NoCertificate> files = {
      {"no-empty", {}},
      {"no-text", FromText("no certificate")},
      {"no-cut", cut},
      {"no-key", FromHex(openssl::kGost2001AKey)},
      {"no-request", SignRequest(user.AsSigner(), user.subject)},
      {"no-pem", FromText("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")},
      {"no-message", {0x30, 0x05, 0x06, 0x01, 0x2A, 0xA0, 0x00}},
      {"no-pfx", {0x30, 0x05, 0x02, 0x01, 0x03, 0x30, 0x00}},
      {"no-der", {0x30, 0x03, 0x02, 0x05, 0x00}},
      {"no-inside", {0x30, 0x07, 0x30, 0x00, 0x30, 0x00, 0x03, 0x01, 0x00}},
  };
  std::string all;
  for (const NoCertificate& file : files) {
    const ToolResult result = RunTool({"explain", File(file.name, file.octets)});
    EXPECT_EQ(2u, result.exitCode);
    EXPECT_EQ("", result.out);
    all += result.err;
  }
  ToolResult together;
  together.out = all;
  together.exitCode = 2;
  ExpectGolden("explain-no-certificates", together, kOfThisRun);
}

TEST_F(Explain, WhichOneIsMeant) {
  ExpectGolden("explain-none", Patched({"explain"}));
  ExpectGolden("explain-both", Patched({"explain", "user.cer", "--store", "MY"}));
  ExpectGolden("explain-not-found", Patched({"explain", "--store", "MY", "--subject", "nobody"}));
  ExpectGolden("explain-no-store", Patched({"explain", "--store", "NoStore"}));
  const InStore first(L"MY", certificate);
  const InStore second(L"MY", authority.Issue(user, 6));
  ExpectGolden("explain-several", Patched({"explain", "--store", "MY", "--subject", "USER"}),
               kOfThisRun);
  // As the platform's dialogues show it.
  std::string thumbprint =
      json::parse(Patched({"explain", "--json", File("user.cer", certificate)}).out)
          .at("certificate")
          .at("thumbprint");
  for (std::size_t at = 2; at < thumbprint.size(); at += 3) {
    thumbprint.insert(at, 1, at % 2 == 0 ? ' ' : ':');
  }
  const json chosen =
      json::parse(Patched({"explain", "--store", "MY", "--json", "--thumbprint", thumbprint}).out);
  EXPECT_EQ("175A02", chosen.at("certificate").at("serial"));
  ExpectGolden("explain-bad-thumbprint",
               Patched({"explain", "--store", "MY", "--thumbprint", "12"}));
}

TEST_F(StoreCommand, ListsTheProvidersStoreAndMy) {
  const InStore mine(L"MY", authority.Issue(user, 7), {L"profile://nobody"});
  ExpectGolden("store-list", Patched({"store"}), kOfThisRun);
  ExpectGolden("store-show", Patched({"store", "show", "--subject", "user", "--store", "provider"}),
               kOfThisRun);
}

TEST_F(StoreCommand, AnotherStoreOrNone) {
  const InStore issuer(L"CA", root);
  ExpectGolden("store-other", Patched({"store", "--store", "ca", "--subject", "author"}),
               kOfThisRun);
  ExpectGolden("store-none", Patched({"store", "--store", "NoStore"}));
  ExpectGolden("store-bad-thumbprint", Patched({"store", "--thumbprint", "12"}));
}

TEST_F(StoreCommand, JsonHasEveryField) {
  const ToolResult result = Patched({"store", "--json"});
  EXPECT_EQ(0u, result.exitCode);
  const json document = json::parse(result.out);
  ASSERT_EQ(2u, document.at("stores").size());
  const json& provider = document.at("stores")[0];
  EXPECT_EQ("provider", provider.at("name"));
  ASSERT_EQ(1u, provider.at("certificates").size());
  const json& entry = provider.at("certificates")[0];
  EXPECT_EQ("CN=user", entry.at("subject"));
  EXPECT_EQ("175A02", entry.at("serial"));
  EXPECT_EQ("profile://user/?sn=175A02", entry.at("container"));
  EXPECT_EQ("Zarvel CSP", entry.at("provider"));
  EXPECT_EQ(25, entry.at("providerType"));
  EXPECT_EQ("AT_SIGNATURE", entry.at("keySpec"));
  EXPECT_EQ(true, entry.at("privateKey"));
  EXPECT_EQ("MY", document.at("stores")[1].at("name"));
}

// The tool as it is handed out: what the tests' build of it fills is not what it needs here.
TEST_F(StoreCommand, NeedsNothingThatThePlatformLacks) {
  const std::vector<std::string> shown = {"store", "show",    "--subject",
                                          "user",  "--store", "provider"};
  ExpectGolden("store-show", RunTool(shown), kOfThisRun);
  ExpectGolden("explain-accepted", RunTool({"explain", File("user.cer", certificate)}), kOfThisRun);
}

// A token of the development provider waits at every access.
TEST_F(StoreCommand, ASlowTokenIsSeen) {
  HCRYPTPROV token = 0;
  Must(CryptAcquireContextA(&token, "profile://slow/?kind=kztoken", "Zarvel CSP", 25,
                            CRYPT_NEWKEYSET),
       "CryptAcquireContext");
  HCRYPTKEY key = 0;
  Must(CryptGenKey(token, 0xAA3A, CRYPT_EXPORTABLE, &key), "CryptGenKey");
  DWORD size = 0;
  Must(CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &size), "CryptExportKey");
  Octets blob(size);
  Must(CryptExportKey(key, 0, PUBLICKEYBLOB, 0, blob.data(), &size), "CryptExportKey");
  const Octets slow =
      IssueCertificate(authority.AsSigner(), "slow", SubjectKey(kMakersOid, blob), 8);
  Must(CryptSetKeyParam(key, KP_CERTIFICATE, slow.data(), 0), "CryptSetKeyParam");
  CryptDestroyKey(key);
  CryptReleaseContext(token, 0);
  SetEnvironmentVariableA("ZARVEL_DEV_TOKEN_DELAY_MS", "150");
  const json document = json::parse(Patched({"store", "--json", "--store", "provider"}).out);
  SetEnvironmentVariableA("ZARVEL_DEV_TOKEN_DELAY_MS", nullptr);
  const json& store = document.at("stores")[0];
  EXPECT_GE(store.at("milliseconds"), 150);
  for (const json& entry : store.at("certificates")) {
    if (entry.at("subject") == "CN=slow") {
      EXPECT_GE(entry.at("milliseconds"), 150);
    } else {
      EXPECT_LT(entry.at("milliseconds"), 150);
    }
  }
  EXPECT_EQ(2u, store.at("certificates").size());
}

}  // namespace
}  // namespace zarext::test
