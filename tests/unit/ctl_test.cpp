// The portable parts of zarextctl: texts, names, registry values, the shared listing, trace lines,
// files that are no certificates.
#include <gmock/gmock.h>

#include <array>

#include "unit/corpus_replay.h"
#include "unit/ctl_properties.h"
#include "zarextctl/der_kind.h"
#include "zarextctl/names.h"
#include "zarextctl/registry_value.h"
#include "zarextctl/shared_listing.h"
#include "zarextctl/text.h"
#include "zarextctl/trace_line.h"

namespace zarext::ctl {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Octets = std::vector<std::uint8_t>;

TEST(CtlText, Utf8OfEveryLengthAndOfLoneHalves) {
  const std::array<std::uint16_t, 6> units = {'a', 0x043F, 0x20AC, 0xD83D, 0xDE00, 0xD800};
  EXPECT_EQ("aп€😀\xEF\xBF\xBD", Utf8FromUnits(units));
}

TEST(CtlText, Hexadecimal) {
  EXPECT_EQ("0x0", Hex(0));
  EXPECT_EQ("0xAA3A", Hex(0xAA3A));
  EXPECT_EQ("0x05", Hex(5, 2));
  EXPECT_EQ("0x80090019", Hex(0x80090019));
}

TEST(CtlText, WidthCountsCharacters) {
  EXPECT_EQ(3u, Width("при"));
  EXPECT_EQ("при  ", Padded("при", 5));
  EXPECT_EQ("longer", Padded("longer", 3));
}

TEST(CtlText, LinesWrapAtBlanksAndHang) {
  EXPECT_THAT(Wrapped("one two three", 0), ElementsAre("one two three"));
  EXPECT_THAT(Wrapped("one two three", 13), ElementsAre("one two three"));
  EXPECT_THAT(Wrapped("one two three", 8), ElementsAre("one two", "  three"));
  EXPECT_THAT(Wrapped("  ключ подписи", 8, 4), ElementsAre("  ключ", "      подписи"));
  EXPECT_THAT(Wrapped("aVeryLongWord b", 5), ElementsAre("aVeryLongWord", "  b"));
}

TEST(CtlText, ControlCharactersAreSpelled) {
  EXPECT_EQ("a\\x1B[31mключ\\x7F\\x00", Printable(std::string("a\x1B[31mключ\x7F\0", 16)));
}

TEST(CtlText, Counts) {
  EXPECT_EQ("0 lines", Count(0, "line"));
  EXPECT_EQ("1 line", Count(1, "line"));
}

TEST(CtlNames, ErrorsAlgorithmsTypesAndGroups) {
  EXPECT_EQ("0x80090008 NTE_BAD_ALGID", ErrorLabel(0x80090008));
  EXPECT_EQ("0x12345678", ErrorLabel(0x12345678));
  EXPECT_EQ("key GOST 34.310-2004", AlgorithmMeaning(0xAA3A));
  EXPECT_EQ("", AlgorithmMeaning(0x1234));
  EXPECT_EQ("25, Zarvel CSP", ProviderTypeLabel(25));
  EXPECT_EQ("3", ProviderTypeLabel(3));
  EXPECT_EQ("signature", GroupName(4));
  EXPECT_EQ("group 5", GroupName(5));
}

TEST(CtlNames, Families) {
  EXPECT_EQ("the maker's arc 1.3.6.1.4.1.32473.", FamilyLabel("1.3.6.1.4.1.32473.1.5.8"));
  EXPECT_EQ("the CryptoPro arc 1.2.643.2.2.", FamilyLabel("1.2.643.2.2.19"));
  EXPECT_EQ("the national arc 1.2.398.3.10.1", FamilyLabel("1.2.398.3.10.1"));
  EXPECT_EQ("none of ZAREXT's", FamilyLabel("1.2.643.2.2"));
}

TEST(CtlNames, WhatLooksLikeAnIdentifier) {
  for (const char* oid : {"1.2", "1.2.840.113549"}) EXPECT_TRUE(LooksLikeOid(oid)) << oid;
  for (const char* text : {"", "1", "1.", ".1", "1..2", "a.b", "43578"}) {
    EXPECT_FALSE(LooksLikeOid(text)) << text;
  }
}

struct Value {
  RegistryValue value;
  const char* text;
};

TEST(CtlRegistryValue, IsDescribedWhateverItIs) {
  const Value values[] = {
      {{1, {'a', 0, 'b', 0, 0, 0}}, "ab"},
      {{2, {'%', 0, 0, 0}}, "%"},
      {{1, {'a', 0, 0, 0, 'b', 0}}, "a"},
      {{1, {'a', 0, 'b', 0}}, "REG_SZ of 4 octets without an end"},
      {{1, {'a', 0, 'b'}}, "REG_SZ of 3 octets without an end"},
      {{1, {}}, "REG_SZ of 0 octets without an end"},
      {{4, {1, 2, 0, 0}}, "0x201"},
      {{4, {1}}, "REG_DWORD of 1 octet"},
      {{3, {1, 2, 3}}, "REG_BINARY of 3 octets"},
      {{7, {0, 0}}, "REG_MULTI_SZ of 2 octets"},
      {{99, {}}, "type 99 of 0 octets"},
      {{1, {0x1B, 0, 0, 0}}, "\\x1B"},
  };
  for (const Value& value : values) {
    EXPECT_EQ(value.text, DescribeValue(value.value));
  }
}

TEST(CtlListing, AnEntryIsReadAndAShortSectionRefused) {
  const Octets section = {5,    0,   0,    0,    0x12, 0,    0, 0,    0x30, 0x10, 0x30, 0x0E, 0x04,
                          0x01, 'a', 0x04, 0x01, 7,    0x05, 0, 0x04, 0x04, 0x3A, 0xAA, 0,    0};
  SharedListing listing = DecodeSharedListing(section);
  EXPECT_EQ("", listing.damage);
  EXPECT_EQ(5u, listing.stamp);
  ASSERT_EQ(1u, listing.entries.size());
  EXPECT_EQ("a", listing.entries[0].container);
  EXPECT_EQ(Octets{7}, listing.entries[0].serial);
  EXPECT_THAT(listing.entries[0].certificate, IsEmpty());
  EXPECT_EQ(0xAA3Au, listing.entries[0].algId);
  listing = DecodeSharedListing(std::span(section).first(7));
  EXPECT_EQ("the section has 7 octets, less than its header", listing.damage);
  EXPECT_EQ(SharedListing::State::kNeverWritten, DecodeSharedListing(Octets(8)).state);
}

TEST(CtlListing, TheAgeWrapsAround) {
  EXPECT_EQ(61, AgeOf(100, 161));
  EXPECT_EQ(-10, AgeOf(110, 100));
  EXPECT_EQ(10, AgeOf(0xFFFFFFFB, 0x100000005));
}

TEST(CtlTrace, ALineIsTakenApart) {
  const TraceLine line = ParseTraceLine(
      "id=-5 : tm=Sat Nov 21 23:46:14.046 : EXT : ZarOpenStoreProv [hCryptProv = 0]");
  EXPECT_TRUE(line.isModule);
  EXPECT_EQ(0xFFFFFFFBu, line.thread);
  EXPECT_EQ("Sat Nov 21 23:46:14.046", line.time);
  EXPECT_EQ("EXT : ZarOpenStoreProv [hCryptProv = 0]", line.message);
  EXPECT_EQ("ZarOpenStoreProv", line.exportName);
}

TEST(CtlTrace, OtherLinesStayWhole) {
  for (const char* text : {"", "id=", "id=x : tm=", "id=5 : tm=Sat", "EXT : ZarOpenStoreProv",
                           "id=5 : tm=01234567890123456789012345678901 : EXT : x"}) {
    const TraceLine line = ParseTraceLine(text);
    EXPECT_FALSE(line.isModule) << text;
    EXPECT_EQ(text, line.message);
  }
  EXPECT_FALSE(ParseTraceLine("id=5 : tm=Sat : other").isModule);
}

struct Explained {
  const char* message;
  std::vector<std::string> meaning;
};

TEST(CtlTrace, NumbersAreExplainedOnce) {
  const Explained rows[] = {
      {"EXT : A : error = 57.", {"0x57 ERROR_INVALID_PARAMETER: an argument was refused"}},
      {"EXT : A : CryptImportKey = 80090005, error = 80090005.",
       {"0x80090005 NTE_BAD_DATA: the data is not what it should be"}},
      {"EXT : A : PP_PROVTYPE=18.", {"provider type 24, PROV_RSA_AES"}},
      {"EXT : A : dwKeySpec = 1 (a045), x.",
       {"key specification 1: AT_KEYEXCHANGE", "ALG_ID 0xA045: exchange key GOST 34.310-2004"}},
      {"EXT : A : Algorithm = 1.2.643.2.2.19.", {"1.2.643.2.2.19: named"}},
      {"EXT : A : PublicKey[66] = ... 80 9 0.", {}},
      {"EXT : A : hCryptProv = 352030, dwFlags = 0.", {}},
      {"EXT : A : error = 123456789.", {}},
      {"EXT : A : error = zz, aiKey = .", {}},
      {"EXT : A : 80090019", {"0x80090019 NTE_KEYSET_NOT_DEF: the provider is not registered"}},
  };
  for (const Explained& row : rows) {
    EXPECT_EQ(row.meaning, ExplainMessage(row.message, [](const std::string&) { return "named"; }))
        << row.message;
  }
}

TEST(CtlTrace, TextsAreCutIntoLines) {
  EXPECT_THAT(LinesOf("one\r\ntwo \n\nthree\t"), ElementsAre("one", "two", "three"));
  EXPECT_THAT(LinesOf("\r\n"), IsEmpty());
}

struct Kind {
  Octets octets;
  const char* why;
};

TEST(CtlDerKind, SaysWhatAFileIsInstead) {
  const Kind kinds[] = {
      {{}, "is empty"},
      {{0x30}, "is no DER: it begins with 30"},
      {{'a', 'b', 'c', 'd', 'e'}, "is no DER: it begins with 61626364"},
      {{0x30, 0x05, 0x30, 0x00}, "is cut off: it announces 7 octets and has 4"},
      {{0x30, 0x03, 0x02, 0x05, 0x00}, "is damaged: its DER cannot be read"},
      {{0x30, 0x02, 0x05, 0x00}, "is DER, but no certificate"},
      {{0x30, 0x07, 0x02, 0x01, 0x00, 0x30, 0x00, 0x04, 0x00},
       "is a private key; give the certificate alone"},
      {{0x30, 0x0A, 0x30, 0x03, 0x02, 0x01, 0x00, 0x30, 0x00, 0x03, 0x01, 0x00},
       "is a certificate request"},
      {{0x30, 0x07, 0x30, 0x00, 0x30, 0x00, 0x03, 0x01, 0x00}, ""},
  };
  for (const Kind& kind : kinds) {
    EXPECT_EQ(kind.why, WhyNoCertificate(kind.octets));
  }
}

TEST(CtlDerKind, NamesAPemFile) {
  const std::string text = "x\n-----BEGIN PRIVATE KEY-----\nAAAA";
  EXPECT_EQ("PRIVATE KEY", PemName(Octets(text.begin(), text.end())));
  EXPECT_EQ("", PemName(Octets{0x30, 0x00}));
}

}  // namespace
}  // namespace zarext::ctl

namespace zarext::test {
namespace {

class CtlCorpus : public CorpusReplay {};

TEST_P(CtlCorpus, FindsNothing) { FindNothing(); }

INSTANTIATE_TEST_SUITE_P(Targets, CtlCorpus,
                         testing::Values(FuzzTarget{"ctl_file", CheckCertificateFile, 5},
                                         FuzzTarget{"ctl_listing", CheckListing, 4},
                                         FuzzTarget{"ctl_trace", CheckTraceText, 4},
                                         FuzzTarget{"ctl_registry", CheckRegistryValue, 4}),
                         TargetName);

}  // namespace
}  // namespace zarext::test
