// The development engine's key pairs and certificates: every form that the openssl
// command writes, what is refused and with which code, and the handles.
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <atomic>
#include <thread>

#include "support/der.h"
#include "support/openssl_tool.h"

namespace {

using support::certificatePem;
using support::derOf;
using support::Exact;
using support::fromHex;
using support::keyFile;
using support::oid;
using support::openssl;
using support::pattern;
using support::privatePem;
using support::publicPem;
using support::tlv;
using support::toBase64;

class Keys : public support::KeyedEngineTest {
protected:
    // The code of reading a private or a public key, which is freed at once.
    int readPrivate(const std::string& text, const char* password = nullptr,
                    int type = AVEN_KEY_ANY)
    {
        return read(type, text, "", password);
    }
    int readPublic(const std::string& text, int type = AVEN_KEY_ANY)
    {
        return read(type, "", text, nullptr);
    }
    int read(int type, const std::string& privateText, const std::string& publicText,
             const char* password)
    {
        void* handle = this;
        const int code = unmarshal(type, privateText, publicText, password, &handle);
        EXPECT_EQ(code == 0, handle != nullptr);
        EXPECT_NE(handle, this);
        EXPECT_EQ(engine.aven_keypair_free(handle), 0);
        return code;
    }

    int readCertificate(const std::string& text)
    {
        const Exact bytes(text);
        void* handle = this;
        const int code =
            engine.aven_certificate_unmarshal(bytes.data(), bytes.size(), nullptr, &handle);
        EXPECT_EQ(code == 0, handle != nullptr);
        EXPECT_EQ(engine.aven_certificate_free(handle), 0);
        return code;
    }
};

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

std::string convert(const std::string& command, const std::string& key)
{
    openssl().write("in", key);
    return openssl().make(command + " -in in -out out", "out");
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
    }
}

// ---- What a password may cost.

// An encrypted key with a hundred bytes that are none.
std::string encryptedKey(X509_ALGOR* encryption)
{
    X509_SIG* sealed = X509_SIG_new();
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* content = nullptr;
    X509_SIG_getm(sealed, &algorithm, &content);
    X509_ALGOR_copy(algorithm, encryption);
    const std::string bytes = pattern(96);
    ASN1_OCTET_STRING_set(content, reinterpret_cast<const unsigned char*>(bytes.data()), 96);
    unsigned char* der = nullptr;
    const int size = i2d_X509_SIG(sealed, &der);
    const std::string text =
        toBase64(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(size)));
    OPENSSL_free(der);
    X509_SIG_free(sealed);
    X509_ALGOR_free(encryption);
    return text;
}

// Replaces an algorithm's parameters by those in `form`.
template <class Form>
void setParameters(X509_ALGOR* algorithm, const Form* form, const ASN1_ITEM* item)
{
    ASN1_TYPE* packed = ASN1_TYPE_pack_sequence(item, const_cast<Form*>(form), nullptr);
    ASN1_TYPE_free(algorithm->parameter);
    algorithm->parameter = packed;
}

template <class Form>
Form* parametersOf(const X509_ALGOR* algorithm, const ASN1_ITEM* item)
{
    return static_cast<Form*>(ASN1_TYPE_unpack_sequence(item, algorithm->parameter));
}

void setDecimal(ASN1_INTEGER* integer, const std::string& decimal)
{
    BIGNUM* number = nullptr;
    BN_dec2bn(&number, decimal.c_str());
    BN_to_ASN1_INTEGER(number, integer);
    BN_free(number);
}

// `change` gets the key derivation's parameters.
template <class Form, class Change>
std::string pbes2Key(X509_ALGOR* encryption, const ASN1_ITEM* item, Change change)
{
    auto* scheme = parametersOf<PBE2PARAM>(encryption, ASN1_ITEM_rptr(PBE2PARAM));
    auto* form = parametersOf<Form>(scheme->keyfunc, item);
    change(*form);
    setParameters(scheme->keyfunc, form, item);
    setParameters(encryption, scheme, ASN1_ITEM_rptr(PBE2PARAM));
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(form), item);
    PBE2PARAM_free(scheme);
    return encryptedKey(encryption);
}

unsigned char salt[] = "12345678";

X509_ALGOR* pbkdf2Algorithm()
{
    return PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 1, salt, 8, nullptr, NID_hmacWithSHA256);
}

std::string pbkdf2Key(const std::string& iterations)
{
    return pbes2Key<PBKDF2PARAM>(pbkdf2Algorithm(), ASN1_ITEM_rptr(PBKDF2PARAM),
                                 [&](PBKDF2PARAM& form) { setDecimal(form.iter, iterations); });
}

std::string pbes1Key(const std::string& iterations)
{
    X509_ALGOR* encryption = PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 1, salt, 8);
    auto* form = parametersOf<PBEPARAM>(encryption, ASN1_ITEM_rptr(PBEPARAM));
    setDecimal(form->iter, iterations);
    setParameters(encryption, form, ASN1_ITEM_rptr(PBEPARAM));
    PBEPARAM_free(form);
    return encryptedKey(encryption);
}

struct Scrypt {
    std::string n, r, p;
};

std::string scryptKey(const Scrypt& cost)
{
    return pbes2Key<SCRYPT_PARAMS>(
        PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), salt, 8, nullptr, 2, 1, 1),
        ASN1_ITEM_rptr(SCRYPT_PARAMS), [&](SCRYPT_PARAMS& form) {
            setDecimal(form.costParameter, cost.n);
            setDecimal(form.blockSize, cost.r);
            setDecimal(form.parallelizationParameter, cost.p);
        });
}

TEST_F(Keys, IterationsAreLimited)
{
    const std::string limit = std::to_string(AVEN_KEY_ITERATIONS_MAX);
    const std::string beyond[] = {std::to_string(AVEN_KEY_ITERATIONS_MAX + 1),
                                  "2147483647",
                                  "2147483648",
                                  "4294967297",  // 1 in 32 bits
                                  "9223372036854775807",
                                  "18446744073709551617",
                                  "1" + std::string(1000, '0')};
    for (const auto make : {pbkdf2Key, pbes1Key}) {
        EXPECT_EQ(readPrivate(make("1"), "word"), AVEN_E_PASSWORD_WRONG);
        // Whether it may be tried is known without trying.
        EXPECT_EQ(readPrivate(make(limit)), AVEN_E_PASSWORD_MISSING);
        for (const std::string& iterations : beyond) {
            EXPECT_EQ(readPrivate(make(iterations)), AVEN_E_KEY_COST) << iterations;
            EXPECT_EQ(readPrivate(make(iterations), "word"), AVEN_E_KEY_COST) << iterations;
        }
        for (const char* iterations : {"0", "-1", "-2147483648"})
            EXPECT_EQ(readPrivate(make(iterations), "word"), AVEN_E_KEY_TEXT) << iterations;
    }
}

TEST_F(Keys, ScryptIsLimitedInTimeAndMemory)
{
    EXPECT_EQ(readPrivate(scryptKey({"2", "1", "1"}), "word"), AVEN_E_PASSWORD_WRONG);
    // The most memory that libcrypto takes, too.
    EXPECT_EQ(readPrivate(scryptKey({"16", "13797", "1"}), "word"), AVEN_E_PASSWORD_WRONG);
    const Scrypt within[] = {
        {"16384", "8", "1"},   // what openssl takes
        {"16384", "8", "8"},   // the most time
        {"32768", "1", "32"},  // the same in another way
        {"2", "8", "32764"},   // the most memory
        {"65536", "1", "1"},
    };
    for (const Scrypt& cost : within) {
        EXPECT_EQ(readPrivate(scryptKey(cost)), AVEN_E_PASSWORD_MISSING)
            << cost.n << " " << cost.r << " " << cost.p;
    }
    const std::string huge = "1" + std::string(30, '0');
    const Scrypt beyond[] = {
        {"16384", "8", "9"},
        {"32768", "1", "33"},
        {"16384", "1", "131072"},  // most of an hour
        {"32768", "8", "1"},       // 32 MiB and a little
        {"2", "8", "32765"},
        {"16", "13798", "1"},
        {"4", "65536", "1"},
        {"2", "1", "1048576"},
        {"1048576", "1", "1"},
        {"4294967296", "4294967296", "1"},
        {"9223372036854775808", "2", "1"},
        {huge, "1", "1"},
        {"2", huge, "1"},
        {"2", "1", huge},
    };
    for (const Scrypt& cost : beyond) {
        EXPECT_EQ(readPrivate(scryptKey(cost), "word"), AVEN_E_KEY_COST)
            << cost.n << " " << cost.r << " " << cost.p;
    }
    for (const Scrypt& cost : {Scrypt{"0", "1", "1"}, {"2", "0", "1"}, {"2", "1", "-1"}})
        EXPECT_EQ(readPrivate(scryptKey(cost), "word"), AVEN_E_KEY_TEXT);
    EXPECT_EQ(readPrivate(scryptKey({"3", "1", "1"}), "word"), AVEN_E_KEY_ENCRYPTION);
}

TEST_F(Keys, DerivedKeysAreAsLongAsTheCiphers)
{
    for (const char* length : {"31", "33", "1073741824", "4294967328", "-1"}) {
        const std::string key = pbes2Key<PBKDF2PARAM>(
            pbkdf2Algorithm(), ASN1_ITEM_rptr(PBKDF2PARAM), [&](PBKDF2PARAM& form) {
                form.keylength = ASN1_INTEGER_new();
                setDecimal(form.keylength, length);
            });
        EXPECT_EQ(readPrivate(key, "word"), AVEN_E_KEY_ENCRYPTION) << length;
    }
}

TEST_F(Keys, TextsAreLimitedInLength)
{
    const std::string privateText = privatePem("sm2"), publicText = publicPem("sm2"),
                      certificate = certificatePem("sm2");
    // PEM may have text before it.
    const auto before = [](const std::string& pem, size_t size) {
        return std::string(size - pem.size(), 'x') + pem;
    };
    EXPECT_EQ(readPrivate(before(privateText, AVEN_KEY_TEXT_MAX)), 0);
    EXPECT_EQ(readPublic(before(publicText, AVEN_KEY_TEXT_MAX)), 0);
    EXPECT_EQ(readPublic(before(certificate, AVEN_KEY_TEXT_MAX)), 0);
    EXPECT_EQ(readCertificate(before(certificate, AVEN_KEY_TEXT_MAX)), 0);
    EXPECT_EQ(readPrivate(before(privateText, AVEN_KEY_TEXT_MAX + 1)), AVEN_E_INPUT_TOO_LONG);
    EXPECT_EQ(readPublic(before(publicText, AVEN_KEY_TEXT_MAX + 1)), AVEN_E_INPUT_TOO_LONG);
    EXPECT_EQ(readPublic(before(certificate, AVEN_KEY_TEXT_MAX + 1)), AVEN_E_INPUT_TOO_LONG);
    EXPECT_EQ(readCertificate(before(certificate, AVEN_KEY_TEXT_MAX + 1)), AVEN_E_INPUT_TOO_LONG);
    EXPECT_EQ(readCertificate(std::string(10 << 20, 'A')), AVEN_E_INPUT_TOO_LONG);
}

// An RSA key whose numbers have all bits set.
std::string rsaPublic(size_t modulusBits, size_t exponentBits)
{
    const auto number = [](size_t bits) {
        return tlv(0x02,
                   std::string(bits % 8 == 0 ? 1 : 0, '\0') +
                       std::string(bits % 8 == 0 ? 0 : 1, static_cast<char>((1 << bits % 8) - 1)) +
                       std::string(bits / 8, '\xFF'));
    };
    const std::string key = tlv(0x30, number(modulusBits) + number(exponentBits));
    return toBase64(tlv(0x30, tlv(0x30, oid("1.2.840.113549.1.1.1") + tlv(0x05, "")) +
                                  tlv(0x03, std::string(1, '\0') + key)));
}

TEST_F(Keys, RsaNumbersAreLimitedInSize)
{
    EXPECT_EQ(readPublic(rsaPublic(4096, 64)), 0);
    EXPECT_EQ(readPublic(rsaPublic(2048, 64)), 0);
    for (size_t bits : {65u, 2048u, 16384u})
        EXPECT_EQ(readPublic(rsaPublic(2048, bits)), AVEN_E_KEY_INVALID) << bits;
    for (size_t bits : {4097u, 16384u, 16385u, 100000u})
        EXPECT_EQ(readPublic(rsaPublic(bits, 17)), AVEN_E_RSA_SIZE) << bits;
}

TEST_F(Keys, ExplicitCurvesAreRefusedEvenIfTheyAreSm2s)
{
    openssl().run("ecparam -name SM2 -genkey -noout -param_enc explicit -out explicit");
    const std::string sec1Text = openssl().read("explicit");
    EXPECT_EQ(readPrivate(sec1Text), AVEN_E_KEY_ALGORITHM);
    EXPECT_EQ(readPrivate(openssl().make("pkcs8 -topk8 -nocrypt -in explicit -out out", "out")),
              AVEN_E_KEY_ALGORITHM);
    EXPECT_EQ(
        readPublic(openssl().make("ec -in explicit -pubout -param_enc explicit -out out", "out")),
        AVEN_E_KEY_ALGORITHM);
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

// ---- Numbers that make no key. The key is that of GB/T 32918.5.

const char SM2_SCALAR[] = "3945208f7b2144b13f36e38ac6d39f95889393692860b51a42fb81ef4df7c5b8";
const char SM2_POINT[] =
    "0409f9df311e5421a150dd7d161e4bc5c672179fad1833fc076bb08ff356f35020"
    "ccea490ce26775a52dc6ea718cc1aa600aed05fbf35e084a6632f6072da9ad13";

std::string sec1(const std::string& scalarHex, const std::string& pointHex)
{
    return toBase64(
        fromHex("30770201010420" + scalarHex + "a00a06082a811ccf5501822da144034200" + pointHex));
}

std::string bareSec1(const std::string& scalarHex)
{
    return toBase64(fromHex("30310201010420" + scalarHex + "a00a06082a811ccf5501822d"));
}

std::string sm2Public(const std::string& pointHex)
{
    return toBase64(fromHex("3059301306072a8648ce3d020106082a811ccf5501822d034200" + pointHex));
}

TEST_F(Keys, TheStandardsExampleKeyIsRead)
{
    EXPECT_EQ(readPrivate(sec1(SM2_SCALAR, SM2_POINT), nullptr, 1), 0);
    EXPECT_EQ(readPublic(sm2Public(SM2_POINT), 1), 0);
    EXPECT_EQ(read(1, sec1(SM2_SCALAR, SM2_POINT), sm2Public(SM2_POINT), nullptr), 0);
}

TEST_F(Keys, AScalarWithoutItsPointIsEnough)
{
    EXPECT_EQ(read(1, bareSec1(SM2_SCALAR), sm2Public(SM2_POINT), nullptr), 0);
}

TEST_F(Keys, AKeyWithoutItsCurveIsRefused)
{
    const std::string text = toBase64(fromHex("30250201010420" + std::string(SM2_SCALAR)));
    EXPECT_EQ(readPrivate(text), AVEN_E_KEY_ALGORITHM);
}

TEST_F(Keys, Sm2NumbersOutOfRangeAreRefused)
{
    const std::string order = "fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123";
    std::string orderLessOne = order;
    orderLessOne.back() = '2';
    for (const std::string& scalar :
         {std::string(64, '0'), order, orderLessOne, std::string(64, 'f')}) {
        EXPECT_EQ(readPrivate(bareSec1(scalar)), AVEN_E_KEY_INVALID) << scalar;
    }
    std::string orderLessTwo = order;
    orderLessTwo.back() = '1';
    EXPECT_EQ(readPrivate(bareSec1(orderLessTwo)), 0);

    std::string offCurve = SM2_POINT;
    offCurve.back() = '4';
    EXPECT_EQ(readPublic(sm2Public(offCurve)), AVEN_E_KEY_INVALID);
    EXPECT_EQ(readPrivate(sec1(SM2_SCALAR, offCurve)), AVEN_E_KEY_INVALID);
    EXPECT_EQ(readPublic(sm2Public("04" + std::string(128, '0'))), AVEN_E_KEY_INVALID);
    const std::string infinity =
        toBase64(fromHex("3019301306072a8648ce3d020106082a811ccf5501822d03020000"));
    EXPECT_EQ(readPublic(infinity), AVEN_E_KEY_INVALID);

    std::string otherScalar = SM2_SCALAR;
    otherScalar.back() = '9';
    EXPECT_EQ(readPrivate(sec1(otherScalar, SM2_POINT)), AVEN_E_KEY_INVALID);
}

// Where the last byte of each number of an RSAPrivateKey (RFC 8017, A.1.2) lies: version, n,
// e, d, p, q, dp, dq, q's inverse.
std::vector<size_t> lastBytes(const std::string& der)
{
    std::vector<size_t> places;
    const auto byteAt = [&](size_t at) { return static_cast<unsigned char>(der.at(at)); };
    for (size_t at = 4; at < der.size();) {
        size_t length = byteAt(at + 1);
        at += 2;
        if (length > 128) {
            const size_t bytes = length - 128;
            length = 0;
            for (size_t i = 0; i < bytes; ++i)
                length = length << 8 | byteAt(at++);
        }
        at += length;
        places.push_back(at - 1);
    }
    return places;
}

TEST_F(Keys, RsaNumbersThatDoNotFitAreRefused)
{
    const std::string der = derOf(convert("rsa -traditional", privatePem("rsa2048")));
    EXPECT_EQ(readPrivate(toBase64(der)), 0);
    const std::vector<size_t> places = lastBytes(der);
    ASSERT_EQ(places.size(), 9u);
    for (size_t number = 1; number < places.size(); ++number) {
        std::string changed = der;
        changed[places[number]] = static_cast<char>(changed[places[number]] ^ 2);
        EXPECT_EQ(readPrivate(toBase64(changed)), AVEN_E_KEY_INVALID) << "number " << number;
    }

    std::string publicDer = derOf(publicPem("rsa2048"));
    publicDer.back() = static_cast<char>(publicDer.back() ^ 1);  // the exponent becomes even
    EXPECT_EQ(readPublic(toBase64(publicDer)), AVEN_E_KEY_INVALID);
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
