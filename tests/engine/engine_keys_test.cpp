// The development engine's key pairs and certificates: every form that the openssl
// command writes, what is refused and with which code, and the handles.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/allocation_fault.h"
#include "support/key_reading.h"

namespace {

using support::certificatePem;
using support::convert;
using support::derOf;
using support::Exact;
using support::Fenced;
using support::fromHex;
using support::Keys;
using support::openssl;
using support::privatePem;
using support::publicPem;
using support::toBase64;

std::string withCarriageReturns(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::string inLines(const std::string& text, size_t width)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i += width)
        out += text.substr(i, width) + "\n";
    return out;
}

// One PEM in all the ways in which it may be passed.
std::vector<std::string> textsOf(const std::string& pem)
{
    const std::string base64 = toBase64(derOf(pem));
    std::string unpadded = base64;
    unpadded.erase(std::remove(unpadded.begin(), unpadded.end(), '='), unpadded.end());
    return {pem,
            withCarriageReturns(pem),
            "Bag attributes: none\n" + pem + "\n\r\n ",
            toBase64(pem),
            toBase64(withCarriageReturns(pem)),
            base64,
            unpadded,
            inLines(base64, 64),
            inLines(base64, 7)};
}

// ---- What is accepted.

struct Form {
    const char* what;
    int kind;
    const char* key;
    const char* command;  // converts PKCS#8
    const char* password;
};

const Form privateForms[] = {
    {"SM2, PKCS#8", 1, "sm2", "pkey", nullptr},
    {"SM2, SEC 1", 1, "sm2", "ec", nullptr},
    {"SM2, PBES2, AES", 1, "sm2", "pkcs8 -topk8 -v2 aes-256-cbc -passout pass:word", "word"},
    {"SM2, PBES2, SM4", 1, "sm2", "pkcs8 -topk8 -v2 sm4-cbc -passout pass:word", "word"},
    {"SM2, scrypt", 1, "sm2", "pkcs8 -topk8 -scrypt -passout pass:word", "word"},
    {"RSA, PKCS#8", 3, "rsa2048", "pkey", nullptr},
    {"RSA, PKCS#1", 3, "rsa2048", "rsa -traditional", nullptr},
    {"RSA, PBES2, AES", 3, "rsa2048", "pkcs8 -topk8 -v2 aes-128-cbc -passout pass:word", "word"},
    {"RSA, PBES2, SHA-1", 3, "rsa2048",
     "pkcs8 -topk8 -v2 aes-256-cbc -v2prf hmacWithSHA1 -passout pass:word", "word"},
    {"RSA, PBES1, 3DES", 3, "rsa2048", "pkcs8 -topk8 -v1 PBE-SHA1-3DES -passout pass:word", "word"},
    {"SM2, PBES1, 3DES with two keys", 1, "sm2",
     "pkcs8 -topk8 -v1 PBE-SHA1-2DES -passout pass:word", "word"},
    {"RSA, 3072 bits", 3, "rsa3072", "pkey", nullptr},
    {"RSA, 4096 bits", 3, "rsa4096", "pkey", nullptr},
};

TEST_F(Keys, EveryPrivateFormIsRead)
{
    for (const Form& form : privateForms) {
        SCOPED_TRACE(form.what);
        const std::string pem = convert(form.command, privatePem(form.key));
        for (const std::string& text : textsOf(pem)) {
            SCOPED_TRACE(text);
            EXPECT_EQ(readPrivate(text, form.password), 0);
            EXPECT_EQ(readPrivate(text, form.password, form.kind), 0);
            EXPECT_EQ(readPrivate(text, form.password, 4 - form.kind), AVEN_E_KEY_KIND);
            EXPECT_EQ(readPublic(text), AVEN_E_KEY_ROLE);
        }
    }
}

TEST_F(Keys, EveryPublicFormIsRead)
{
    for (const char* key : {"sm2", "rsa2048", "rsa3072", "rsa4096"}) {
        const int kind = key[0] == 's' ? AVEN_KEY_SM2 : AVEN_KEY_RSA;
        for (const std::string& pem : {publicPem(key), certificatePem(key)}) {
            for (const std::string& text : textsOf(pem)) {
                SCOPED_TRACE(text);
                EXPECT_EQ(readPublic(text), 0);
                EXPECT_EQ(readPublic(text, kind), 0);
                EXPECT_EQ(readPublic(text, 4 - kind), AVEN_E_KEY_KIND);
                EXPECT_EQ(readPrivate(text), AVEN_E_KEY_ROLE);
            }
        }
    }
}

TEST_F(Keys, ACertificateIsRead)
{
    for (const char* key : {"sm2", "rsa2048", "rsa4096"}) {
        for (const std::string& text : textsOf(certificatePem(key)))
            EXPECT_EQ(readCertificate(text), 0) << text;
        EXPECT_EQ(readCertificate(publicPem(key)), AVEN_E_KEY_ROLE);
        EXPECT_EQ(readCertificate(privatePem(key)), AVEN_E_KEY_ROLE);
    }
}

TEST_F(Keys, ACurveBlockBeforeTheKeyIsSkipped)
{
    const std::string pem = openssl().make("ecparam -name SM2 -genkey -out out", "out");
    ASSERT_NE(pem.find("PARAMETERS"), std::string::npos);
    EXPECT_EQ(readPrivate(pem), 0);
    EXPECT_EQ(readPrivate(toBase64(pem)), 0);
}

std::string replaced(std::string text, const std::string& old, const std::string& by)
{
    size_t count = 0;
    for (size_t at = 0; (at = text.find(old, at)) != std::string::npos; at += by.size(), ++count)
        text.replace(at, old.size(), by);
    EXPECT_GT(count, 0U) << old;
    return text;
}

std::string block(const std::string& label, const std::string& der)
{
    return "-----BEGIN " + label + "-----\n" + toBase64(der) + "\n-----END " + label + "-----\n";
}

// OpenSSL has named them in both ways.
TEST_F(Keys, BlocksOfCurveAndKeyMayBeNamedForSm2OrForEc)
{
    const std::string key = derOf(convert("ec", privatePem("sm2")));
    const std::string curve = derOf(openssl().make("ecparam -name SM2 -out out", "out"));
    for (const char* ofKey : {"SM2 PRIVATE KEY", "EC PRIVATE KEY"}) {
        EXPECT_EQ(readPrivate(block(ofKey, key)), 0) << ofKey;
        for (const char* ofCurve : {"SM2 PARAMETERS", "EC PARAMETERS"})
            EXPECT_EQ(readPrivate(block(ofCurve, curve) + block(ofKey, key)), 0) << ofCurve;
    }
    EXPECT_EQ(readPrivate(block("DSA PRIVATE KEY", key)), AVEN_E_KEY_TEXT);
    EXPECT_EQ(readPrivate(block("DH PARAMETERS", curve) + block("EC PRIVATE KEY", key)),
              AVEN_E_KEY_TRAILING);
}

TEST_F(Keys, ACompressedPointIsRead)
{
    openssl().write("in", privatePem("sm2"));
    const std::string pem =
        openssl().make("ec -in in -pubout -conv_form compressed -out out", "out");
    EXPECT_LT(derOf(pem).size(), derOf(publicPem("sm2")).size());
    EXPECT_EQ(readPublic(pem), 0);
    EXPECT_EQ(read(0, privatePem("sm2"), pem, nullptr), 0);
}

TEST_F(Keys, APasswordForAPlainKeyIsIgnored)
{
    EXPECT_EQ(readPrivate(privatePem("sm2"), "word"), 0);
    EXPECT_EQ(readPrivate(privatePem("rsa2048"), ""), 0);
}

TEST_F(Keys, BothHalvesMustBelongTogether)
{
    EXPECT_EQ(read(0, privatePem("sm2"), publicPem("sm2"), nullptr), 0);
    EXPECT_EQ(read(0, privatePem("sm2"), certificatePem("sm2"), nullptr), 0);
    EXPECT_EQ(read(3, privatePem("rsa2048"), publicPem("rsa2048"), nullptr), 0);
    EXPECT_EQ(read(0, privatePem("sm2"), publicPem("sm2-other"), nullptr), AVEN_E_KEY_MISMATCH);
    EXPECT_EQ(read(0, privatePem("sm2"), publicPem("rsa2048"), nullptr), AVEN_E_KEY_MISMATCH);
    EXPECT_EQ(read(0, privatePem("rsa2048"), publicPem("rsa2048-other"), nullptr),
              AVEN_E_KEY_MISMATCH);
}

// ---- What is refused.

TEST_F(Keys, AnUnknownTypeIsRefused)
{
    for (int type : {-1, 2, 4, 255, INT32_MAX, INT32_MIN})
        EXPECT_EQ(readPrivate(privatePem("sm2"), nullptr, type), AVEN_E_KEY_TYPE) << type;
}

TEST_F(Keys, NoKeyAtAllIsRefused)
{
    void* handle = this;
    EXPECT_EQ(engine.aven_keypair_unmarshal(0, nullptr, 0, nullptr, 0, nullptr, &handle),
              AVEN_E_KEY_MISSING);
    EXPECT_EQ(handle, nullptr);
    handle = this;
    EXPECT_EQ(engine.aven_certificate_unmarshal(nullptr, 0, nullptr, &handle), AVEN_E_KEY_MISSING);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(Keys, OneCharacterIsATextAndNoKey)
{
    EXPECT_EQ(readPrivate("A"), AVEN_E_BASE64_ENDING);
    EXPECT_EQ(readPublic("A"), AVEN_E_BASE64_ENDING);
    EXPECT_EQ(readCertificate("A"), AVEN_E_BASE64_ENDING);
    EXPECT_EQ(read(0, privatePem("sm2"), "A", nullptr), AVEN_E_BASE64_ENDING);
}

// What lies behind it in memory could complete the block.
TEST_F(Keys, ATextEndsWhereItsLengthSays)
{
    for (const auto& [text, behind] :
         {std::pair<std::string, std::string>{"-----BEGIN ", "xxxx-----END -----x"},
          {"-----BEGIN PRIVATE KEY-----", "xxxxEND PRIVATE KEY-----x"}}) {
        const Exact bytes(text + behind);
        void* handle = nullptr;
        EXPECT_EQ(engine.aven_keypair_unmarshal(0, bytes.data(), static_cast<uint32_t>(text.size()),
                                                nullptr, 0, nullptr, &handle),
                  AVEN_E_KEY_TEXT)
            << text;
    }
}

TEST_F(Keys, NullPointersAreRefused)
{
    const Exact key(privatePem("sm2"));
    const Exact certificate(certificatePem("sm2"));
    void* handle = nullptr;
    EXPECT_EQ(
        engine.aven_keypair_unmarshal(0, key.data(), key.size(), nullptr, 0, nullptr, nullptr),
        AVEN_E_NULL_POINTER);
    EXPECT_EQ(engine.aven_keypair_unmarshal(0, nullptr, 5, nullptr, 0, nullptr, &handle),
              AVEN_E_NULL_POINTER);
    EXPECT_EQ(engine.aven_keypair_unmarshal(0, nullptr, 0, nullptr, 5, nullptr, &handle),
              AVEN_E_NULL_POINTER);
    EXPECT_EQ(engine.aven_certificate_unmarshal(nullptr, 5, nullptr, &handle), AVEN_E_NULL_POINTER);
    EXPECT_EQ(
        engine.aven_certificate_unmarshal(certificate.data(), certificate.size(), nullptr, nullptr),
        AVEN_E_NULL_POINTER);
}

TEST_F(Keys, OtherAlgorithmsAreRefused)
{
    const char* const commands[] = {
        "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1",
        "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384",
        "genpkey -algorithm ED25519",
        "genpkey -algorithm X25519",
        "genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048",
    };
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        const std::string key = openssl().make(std::string(command) + " -out other", "other");
        EXPECT_EQ(readPrivate(key), AVEN_E_KEY_ALGORITHM);
        EXPECT_EQ(readPublic(openssl().make("pkey -in other -pubout -out out", "out")),
                  AVEN_E_KEY_ALGORITHM);
    }
    const std::string sec1 =
        openssl().make("ecparam -name prime256v1 -genkey -noout -out other", "other");
    EXPECT_EQ(readPrivate(sec1), AVEN_E_KEY_ALGORITHM);
    const std::string certificate =
        openssl().make("req -x509 -new -key other -subj /CN=x -out out", "out");
    EXPECT_EQ(readPublic(certificate), AVEN_E_KEY_ALGORITHM);
    EXPECT_EQ(readCertificate(certificate), AVEN_E_KEY_ALGORITHM);
}

TEST_F(Keys, RsaSizesOutsideTheRangeAreRefused)
{
    for (const char* name : {"rsa1024", "rsa2040", "rsa4104"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readPrivate(privatePem(name)), AVEN_E_RSA_SIZE);
        EXPECT_EQ(readPublic(publicPem(name), 3), AVEN_E_RSA_SIZE);
        EXPECT_EQ(readCertificate(certificatePem(name)), AVEN_E_RSA_SIZE);
    }
}

TEST_F(Keys, APasswordIsNeededAndChecked)
{
    for (const Form& form : privateForms) {
        if (form.password == nullptr)
            continue;
        SCOPED_TRACE(form.what);
        const std::string pem = convert(form.command, privatePem(form.key));
        EXPECT_EQ(readPrivate(pem), AVEN_E_PASSWORD_MISSING);
        for (const char* wrong : {"", "Word", "word ", "wor", "secret"})
            EXPECT_EQ(readPrivate(pem, wrong), AVEN_E_PASSWORD_WRONG) << wrong;
    }
}

TEST_F(Keys, AWrongPasswordIsNeverMistakenForADamagedKey)
{
    // One in 256 wrong passwords leaves right padding.
    const std::string pem =
        convert("pkcs8 -topk8 -v2 aes-128-cbc -iter 1 -passout pass:word", privatePem("sm2"));
    for (int i = 0; i < 1500; ++i)
        ASSERT_EQ(readPrivate(pem, ("wrong" + std::to_string(i)).c_str()), AVEN_E_PASSWORD_WRONG);
}

TEST_F(Keys, OldEncryptionsAreRefused)
{
    const std::string old =
        convert("rsa -traditional -aes128 -passout pass:word", privatePem("rsa2048"));
    ASSERT_NE(old.find("DEK-Info"), std::string::npos);
    EXPECT_EQ(readPrivate(old, "word"), AVEN_E_KEY_ENCRYPTION);

    for (const char* scheme : {"-v1 PBE-MD5-DES", "-v1 PBE-SHA1-RC2-40", "-v2 bf-cbc"}) {
        const std::string pem = convert(std::string("pkcs8 -topk8 -provider legacy -provider "
                                                    "default -passout pass:word ") +
                                            scheme,
                                        privatePem("sm2"));
        EXPECT_EQ(readPrivate(pem, "word"), AVEN_E_KEY_ENCRYPTION) << scheme;
        // Known before there is a password.
        EXPECT_EQ(readPrivate(pem), AVEN_E_KEY_ENCRYPTION) << scheme;
    }
}

TEST_F(Keys, WhatFollowsIsRefused)
{
    const std::string key = privatePem("sm2");
    const std::string certificate = certificatePem("sm2");
    EXPECT_EQ(readPrivate(key + "x"), AVEN_E_KEY_TRAILING);
    EXPECT_EQ(readPrivate(key + key), AVEN_E_KEY_TRAILING);
    EXPECT_EQ(readPrivate(key + std::string(1, '\0')), AVEN_E_KEY_TRAILING);
    EXPECT_EQ(readPrivate(toBase64(key + "x")), AVEN_E_KEY_TRAILING);
    EXPECT_EQ(readPrivate(toBase64(derOf(key) + "x")), AVEN_E_KEY_TRAILING);
    EXPECT_EQ(readPublic(publicPem("rsa2048") + certificate), AVEN_E_KEY_TRAILING);
    EXPECT_EQ(readCertificate(certificate + certificate), AVEN_E_KEY_TRAILING);
    EXPECT_EQ(readCertificate(toBase64(derOf(certificate) + std::string(1, '\0'))),
              AVEN_E_KEY_TRAILING);
}

TEST_F(Keys, TextsThatAreNoKeysAreRefused)
{
    const std::string pem = privatePem("sm2");
    const std::string begin = "-----BEGIN PRIVATE KEY-----";
    std::string ofAnotherTag = derOf(publicPem("sm2"));
    ofAnotherTag[0] = '\x31';  // a set
    const struct {
        std::string text;
        int code;
    } rows[] = {
        {"hello", AVEN_E_BASE64_ENDING},
        {"hello, world", AVEN_E_BASE64_CHARACTER},
        {derOf(pem), AVEN_E_BASE64_CHARACTER},
        {" \n", AVEN_E_KEY_TEXT},
        {toBase64("hello"), AVEN_E_KEY_TEXT},
        {toBase64("0"), AVEN_E_KEY_TEXT},
        {toBase64(fromHex("3000")), AVEN_E_KEY_TEXT},
        {toBase64(fromHex("3080")), AVEN_E_KEY_TEXT},
        {toBase64(fromHex("30800000")), AVEN_E_KEY_TEXT},
        {toBase64(fromHex("3003020100")), AVEN_E_KEY_TEXT},
        {toBase64(fromHex("3084ffffffff")), AVEN_E_KEY_TEXT},
        {begin, AVEN_E_KEY_TEXT},
        {begin + "\n", AVEN_E_KEY_TEXT},
        {begin + "-----END PRIVATE KEY-----", AVEN_E_KEY_TEXT},
        {"-----BEGIN ", AVEN_E_KEY_TEXT},
        {"-----BEGIN CERTIFICATE" + pem.substr(begin.size() - 5), AVEN_E_KEY_TEXT},
        {begin + "\n!!!!\n-----END PRIVATE KEY-----\n", AVEN_E_BASE64_CHARACTER},
        {"-----BEGIN PUBLIC KEY-----\n" + toBase64(derOf(pem)) + "\n-----END PUBLIC KEY-----\n",
         AVEN_E_KEY_TEXT},
        // Almost a block.
        {toBase64("xxxxxxxxxx" + pem.substr(std::string("-----BEGIN ").size())), AVEN_E_KEY_TEXT},
        {replaced(pem, "-----END ", "-----AND "), AVEN_E_KEY_TEXT},
        {replaced(pem, "END PRIVATE KEY", "END PRIVATE BOX"), AVEN_E_KEY_TEXT},
        {replaced(pem, "END PRIVATE KEY-----", "END PRIVATE KEY====="), AVEN_E_KEY_TEXT},
        {"-----BEGIN PUBLIC KEY-----\n" + toBase64(ofAnotherTag) + "\n-----END PUBLIC KEY-----\n",
         AVEN_E_KEY_TEXT},
        // Two values that begin no key, and a second one that is longer than the whole.
        {toBase64(fromHex("3006040100020100")), AVEN_E_KEY_TEXT},
        {toBase64(fromHex("30053000020100")), AVEN_E_KEY_TEXT},
        {toBase64(fromHex("30050201010405")), AVEN_E_KEY_TEXT},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(readPrivate(row.text), row.code) << row.text;
        EXPECT_EQ(readPublic(row.text), row.code) << row.text;
        EXPECT_EQ(readCertificate(row.text), row.code) << row.text;
    }
    EXPECT_EQ(readPrivate(toBase64(fromHex("3006020100020100"))), AVEN_E_KEY_TEXT);
    EXPECT_EQ(readPrivate(toBase64(fromHex("3006020101040100"))), AVEN_E_KEY_ALGORITHM);
    EXPECT_EQ(readPublic(toBase64(fromHex("300530000301ff"))), AVEN_E_KEY_TEXT);
    EXPECT_EQ(readCertificate(toBase64(fromHex("300430003000"))), AVEN_E_KEY_TEXT);
    EXPECT_EQ(readPrivate(toBase64(fromHex("300430003000"))), AVEN_E_KEY_ROLE);
    EXPECT_EQ(readPrivate(toBase64(fromHex("300430000400"))), AVEN_E_KEY_TEXT);
}

TEST_F(Keys, ACutKeyIsRefusedWhereverItIsCut)
{
    const std::string ders[] = {derOf(privatePem("sm2")), derOf(convert("ec", privatePem("sm2"))),
                                derOf(publicPem("sm2")), derOf(certificatePem("sm2"))};
    for (const std::string& der : ders) {
        for (size_t size = 0; size < der.size(); ++size) {
            const std::string text = toBase64(der.substr(0, size));
            for (int code : {readPrivate(text), readPublic(text)})
                ASSERT_EQ(code, size == 0 ? AVEN_E_KEY_MISSING : AVEN_E_KEY_TEXT) << size;
        }
    }
    const std::string pem = convert("rsa -traditional", privatePem("rsa2048"));
    for (size_t size = 1; size < pem.find_last_of('-'); ++size)
        ASSERT_NE(readPrivate(pem.substr(0, size)), 0) << size;
}

TEST_F(Keys, ADamagedKeyDoesNoHarm)
{
    const std::string pems[] = {privatePem("sm2"),
                                convert("ec", privatePem("sm2")),
                                convert("rsa -traditional", privatePem("rsa2048")),
                                publicPem("sm2"),
                                publicPem("rsa2048"),
                                certificatePem("sm2")};
    for (const std::string& pem : pems) {
        std::string der = derOf(pem);
        for (size_t i = 0; i < der.size(); ++i) {
            const char flip = static_cast<char>(1 << i % 8);
            der[i] = static_cast<char>(der[i] ^ flip);
            const std::string text = toBase64(der);
            readPrivate(text);
            readPublic(text);
            readCertificate(text);
            der[i] = static_cast<char>(der[i] ^ flip);
        }
    }
}

// Each allocation fails once. libcrypto can do without some: then an SM2 key is the right one. Of
// an RSA key it may have lost a number without a word.
class KeysWithoutMemory : public Keys {
protected:
    template <class Read, class Use>
    void failEach(const std::string& text, Read read, Use use)
    {
        SCOPED_TRACE(text);
        const doubles::Journal journal = {};
        const Exact bytes(text);
        bool struck = true;
        for (size_t n = 1; struck; ++n) {
            SCOPED_TRACE(n);
            void* handle = this;
            int code = 0;
            {
                const auto fault = support::AllocationFault::nth(journal, n);
                code = read(bytes, &handle);
                struck = fault.struck();
            }
            ASSERT_TRUE(code == 0 || struck);
            ASSERT_EQ(code == 0, handle != nullptr);
            if (code == 0)
                use(handle);
        }
    }

    std::string encrypt(void* key, const std::string& text)
    {
        const PkeyCipherParams params = {key, AVEN_RSA_OAEP, 0, 0};
        const Exact in(text);
        Fenced out(1024);
        EXPECT_EQ(
            engine.aven_crypto_public_encrypt(&params, in.data(), in.size(), out.data(), &out.len),
            0);
        return out.text();
    }

    std::string decrypt(void* key, const std::string& sealed)
    {
        const PkeyCipherParams params = {key, AVEN_RSA_OAEP, 0, 0};
        const Exact in(sealed);
        Fenced out(1024);
        EXPECT_EQ(
            engine.aven_crypto_private_decrypt(&params, in.data(), in.size(), out.data(), &out.len),
            0);
        return out.text();
    }
};

TEST_F(KeysWithoutMemory, PrivateOnesAreReadRightOrNotAtAll)
{
    SKIP_WITHOUT_ALLOCATION_FAULTS();
    for (const char* name : {"sm2", "rsa2048"}) {
        const std::string pem = privatePem(name);
        const std::string sealed = encrypt(publicKey(name), "hello");
        for (const std::string& text :
             {pem, convert(name[0] == 's' ? "ec" : "rsa -traditional", pem),
              convert("pkcs8 -topk8 -v2 aes-256-cbc -iter 1 -passout pass:word", pem),
              convert("pkcs8 -topk8 -v1 PBE-SHA1-3DES -iter 1 -passout pass:word", pem)}) {
            failEach(
                text,
                [&](const Exact& bytes, void** handle) {
                    return engine.aven_keypair_unmarshal(0, bytes.data(), bytes.size(), nullptr, 0,
                                                         "word", handle);
                },
                [&](void* key) {
                    if (name[0] == 's') {
                        EXPECT_EQ(decrypt(key, sealed), "hello");
                    }
                    EXPECT_EQ(engine.aven_keypair_free(key), 0);
                });
        }
    }
}

TEST_F(KeysWithoutMemory, PublicOnesAreReadRightOrNotAtAll)
{
    SKIP_WITHOUT_ALLOCATION_FAULTS();
    for (const char* name : {"sm2", "rsa2048"}) {
        void* whole = privateKey(name);
        failEach(
            publicPem(name),
            [&](const Exact& bytes, void** handle) {
                return engine.aven_keypair_unmarshal(0, nullptr, 0, bytes.data(), bytes.size(),
                                                     nullptr, handle);
            },
            [&](void* key) {
                if (name[0] == 's') {
                    EXPECT_EQ(decrypt(whole, encrypt(key, "hello")), "hello");
                }
                EXPECT_EQ(engine.aven_keypair_free(key), 0);
            });
    }
}

// ---- Handles.

TEST_F(Keys, FreeAcceptsNull)
{
    EXPECT_EQ(engine.aven_keypair_free(nullptr), 0);
    EXPECT_EQ(engine.aven_certificate_free(nullptr), 0);
    engine.aven_global_cleanup();
    EXPECT_EQ(engine.aven_keypair_free(nullptr), 0);
    EXPECT_EQ(engine.aven_certificate_free(nullptr), 0);
}

TEST_F(Keys, FreeRefusesWhatIsNoHandleOfItsKind)
{
    void* key = privateKey("sm2");
    void* holder = certificate("sm2");
    int foreign = 0;
    EXPECT_EQ(engine.aven_keypair_free(&foreign), AVEN_E_HANDLE);
    EXPECT_EQ(engine.aven_certificate_free(&foreign), AVEN_E_HANDLE);
    EXPECT_EQ(engine.aven_keypair_free(reinterpret_cast<void*>(UINTPTR_MAX)), AVEN_E_HANDLE);
    EXPECT_EQ(engine.aven_keypair_free(holder), AVEN_E_HANDLE);
    EXPECT_EQ(engine.aven_certificate_free(key), AVEN_E_HANDLE);
    EXPECT_EQ(engine.aven_keypair_free(key), 0);
    EXPECT_EQ(engine.aven_keypair_free(key), AVEN_E_HANDLE);
    EXPECT_EQ(engine.aven_certificate_free(holder), 0);
    EXPECT_EQ(engine.aven_certificate_free(holder), AVEN_E_HANDLE);
}

TEST_F(Keys, HandlesEndWithTheEngine)
{
    void* key = privateKey("rsa2048");
    void* holder = certificate("rsa2048");
    EXPECT_EQ(engine.aven_global_cleanup(), 0);
    EXPECT_EQ(engine.aven_keypair_free(key), AVEN_E_NOT_INITIALISED);
    EXPECT_EQ(engine.aven_certificate_free(holder), AVEN_E_NOT_INITIALISED);
    void* none = this;
    EXPECT_EQ(unmarshal(0, privatePem("sm2"), "", nullptr, &none), AVEN_E_NOT_INITIALISED);
    EXPECT_EQ(engine.aven_global_init(), 0);
    EXPECT_EQ(engine.aven_keypair_free(key), AVEN_E_HANDLE);
    EXPECT_EQ(engine.aven_certificate_free(holder), AVEN_E_HANDLE);
}

TEST_F(Keys, ManyThreadsReadAndFree)
{
    const std::string texts[] = {
        privatePem("sm2"), privatePem("rsa2048"),
        convert("pkcs8 -topk8 -iter 10 -passout pass:word", privatePem("sm2"))};
    const Exact certificateText(certificatePem("sm2"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                for (const std::string& text : texts)
                    EXPECT_EQ(readPrivate(text, "word"), 0);
                void* handle = nullptr;
                const Exact text(certificatePem("sm2"));
                EXPECT_EQ(
                    engine.aven_certificate_unmarshal(text.data(), text.size(), nullptr, &handle),
                    0);
                EXPECT_EQ(engine.aven_certificate_free(handle), 0);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

TEST_F(Keys, OfManyFreesOfAHandleOneSucceeds)
{
    for (int round = 0; round < 20; ++round) {
        void* key = publicKey("rsa2048");
        std::atomic<int> freed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] { freed += engine.aven_keypair_free(key) == 0 ? 1 : 0; });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(freed, 1);
    }
}

}  // namespace
