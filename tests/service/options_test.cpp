// What the operator may choose, what follows from it, and in which words the rest is refused.
#include "service/operation/options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "host/output.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

using Choice = std::function<void(ServeOptions&)>;

ServeOptions checked(const Choice& choose)
{
    ServeOptions options;
    choose(options);
    checkOptions(options);
    return options;
}

// What is said of options that are refused, "" of others.
std::string refusalOf(const Choice& choose)
{
    try {
        checked(choose);
    } catch (const UsageError& e) {
        return e.what();
    }
    return "";
}

Choice listenAt(const std::string& text)
{
    return [text](ServeOptions& options) { options.listen = text; };
}

TEST(ServeOptions, HaveDefaults)
{
    const ServeOptions options;
    EXPECT_EQ("127.0.0.1:8720", options.listen);
    EXPECT_EQ(0U, options.workers);
    EXPECT_EQ(0U, options.frontThreads);
    EXPECT_FALSE(options.noAuth);
    EXPECT_FALSE(options.noPeer);
    EXPECT_FALSE(options.lockMemory);
    EXPECT_EQ(16777216U, options.bodyBytes);
    EXPECT_EQ(0U, options.parameterBytes);
    EXPECT_EQ(1024U, options.sessions);
    EXPECT_EQ(1024U, options.queue);
    EXPECT_EQ(4096U, options.connections);
    EXPECT_EQ(2048U, options.connectionsPerAddress);
    EXPECT_EQ(1000, options.rate);
    EXPECT_EQ(2000, options.burst);
    EXPECT_EQ(30, options.requestSeconds);
    EXPECT_EQ(30, options.readSeconds);
    EXPECT_EQ(300, options.sessionSeconds);
    EXPECT_EQ(0, options.lameDuckSeconds);
    EXPECT_EQ(30, options.drainSeconds);
    EXPECT_EQ(30, options.rollSeconds);
    EXPECT_EQ("notice", options.pluginLog);
    EXPECT_EQ(256U, mostWorkers);
    EXPECT_EQ(64U, mostFrontThreads);
}

TEST(ServeOptions, ListenAtAHostAndAPort)
{
    struct Row {
        const char* listen;
        const char* host;
        const char* port;
    };
    for (const Row& row :
         {Row{"127.0.0.1:8720", "127.0.0.1", "8720"}, Row{"localhost:0", "localhost", "0"},
          Row{"[::1]:65535", "::1", "65535"}, Row{"127.9.9.9:00080", "127.9.9.9", "00080"}}) {
        const ServeOptions options = checked(listenAt(row.listen));
        EXPECT_EQ(row.host, options.host);
        EXPECT_EQ(row.port, options.port);
        EXPECT_EQ("", options.socketPath);
    }
    for (const char* text : {"", "nowhere", ":80", "80"})
        EXPECT_EQ("--listen takes HOST:PORT, an IPv6 address in brackets, or unix:/PATH",
                  refusalOf(listenAt(text)))
            << text;
    for (const char* text : {"::1:80", "[::1:80", "::1]:80"})
        EXPECT_EQ("--listen takes an IPv6 address in brackets", refusalOf(listenAt(text))) << text;
    for (const char* port : {"", "x", "8x", "-1", "+1", " 1", "65536", "99999", "000080"})
        EXPECT_EQ("--listen takes a port from 0 to 65535",
                  refusalOf(listenAt(std::string("localhost:") + port)))
            << port;
}

TEST(ServeOptions, ListenAtAUnixSocket)
{
    const ServeOptions options = checked([](ServeOptions& o) {
        o.listen = "unix:/a b";
        o.listenMode = "0660";
        o.listenGroup = "group";
        o.noAuth = true;
    });
    EXPECT_EQ("/a b", options.socketPath);
    EXPECT_EQ("", options.host);
    EXPECT_EQ("", options.port);
    for (const char* text : {"unix:", "unix:a", "unix:./a"})
        EXPECT_EQ("--listen takes a unix socket as unix:/PATH", refusalOf(listenAt(text))) << text;
    const std::string text = "--listen-mode and --listen-group are for --listen unix:/PATH";
    EXPECT_EQ(text, refusalOf([](ServeOptions& o) { o.listenMode = "0660"; }));
    EXPECT_EQ(text, refusalOf([](ServeOptions& o) { o.listenGroup = "group"; }));
}

TEST(ServeOptions, AreSafeElsewhereThanOnTheLoopback)
{
    for (const char* address : {"127.0.0.1", "127.255.0.9", "::1", "localhost"})
        EXPECT_TRUE(isLoopback(address)) << address;
    for (const char* address : {"", "1", "128.0.0.1", "12.0.0.1", "1270.0.0.1", "0127.0.0.1", "::",
                                "::2", "127.0.0.1.example.com", "localhost.example.com", "host"})
        EXPECT_FALSE(isLoopback(address)) << address;

    EXPECT_EQ("", refusalOf([](ServeOptions& o) { o.noAuth = true; }));
    for (const char* listen : {"192.0.2.1:80", "a:80"}) {
        EXPECT_EQ("an address other than loopback needs --tls-cert and --tls-key",
                  refusalOf(listenAt(listen)));
        EXPECT_EQ("--no-auth is for loopback addresses and unix sockets only",
                  refusalOf([&](ServeOptions& o) {
                      o.listen = listen;
                      o.noAuth = true;
                      o.tlsCert = o.tlsKey = "file";
                  }));
    }
}

TEST(ServeOptions, MayNameTheNode)
{
    EXPECT_EQ("a-1", checked([](ServeOptions& o) { o.node = "a-1"; }).node);
    EXPECT_EQ("--node takes 1 to 63 of a-z, 0-9 and \"-\", which is not at an end",
              refusalOf([](ServeOptions& o) { o.node = "A"; }));
}

TEST(ServeOptions, TakeTwoTokenFiles)
{
    EXPECT_EQ("", refusalOf([](ServeOptions& o) { o.tokenFiles = {"a", "b"}; }));
    EXPECT_EQ("--token-file is given twice at most", refusalOf([](ServeOptions& o) {
                  o.tokenFiles = {"a", "b", "c"};
              }));
}

// Of each character what a name may have.
TEST(ServeOptions, AllowHostsAsClientsWriteThem)
{
    const std::string others = "-._";
    for (int c = 0; c < 256; ++c) {
        const std::string name = std::string("a") + static_cast<char>(c) + "b";
        if (c == ':' || c == '[' || c == ']')
            continue;
        const bool isGood =
            (c < 128 && isalnum(c) != 0) || others.find(static_cast<char>(c)) != std::string::npos;
        EXPECT_EQ(isGood ? "" : "--allow-host takes a host's name, with a port or without",
                  refusalOf([&](ServeOptions& o) {
                      o.allowHosts = {"good", name};
                  }))
            << c;
    }
    for (const char* name : {"a", "a:1", "[::1]", "[::1]:80"})
        EXPECT_EQ("", refusalOf([&](ServeOptions& o) { o.allowHosts = {name}; })) << name;
    for (const char* name : {"", "a:", "a:b", ":80", "a[b", "a]b", "a[::1]", "[::1", "::1]",
                             "[::1[", "]::1]", "[::1]b", "[:[:1]", "[]", "[", "]"})
        EXPECT_NE("", refusalOf([&](ServeOptions& o) { o.allowHosts = {name}; })) << name;
}

TEST(ServeOptions, AllowOriginsAsClientsWriteThem)
{
    for (const char* origin :
         {"http://a", "https://a", "https://a:1", "http://[::1]:8080", "http://Example.com"})
        EXPECT_EQ("", refusalOf([&](ServeOptions& o) { o.allowOrigins = {origin}; })) << origin;
    for (const char* origin : {"", "http", "https", "a", "http:/a", "http://", "http:///a",
                               "ttp://a", "ftp://a", "xhttp://a", "http://a/", "http://a b"})
        EXPECT_EQ(
            "--allow-origin takes an origin: http:// or https://, a host's name, and a port or "
            "none",
            refusalOf([&](ServeOptions& o) {
                o.allowOrigins = {"http://a", origin};
            }))
            << origin;
}

class PemOptions : public testing::Test {
protected:
    PemOptions()
    {
        fs::permissions(folder.path(), fs::perms(0755));
        support::writeWhole(cert, "A comment\n-----BEGIN CERTIFICATE-----\nAAAA\n");
        support::writeWhole(key, "-----BEGIN PRIVATE KEY-----\nAAAA\n");
    }
    static std::string refusalOfBoth(const std::string& cert, const std::string& key)
    {
        return refusalOf([&](ServeOptions& o) {
            o.tlsCert = cert;
            o.tlsKey = key;
        });
    }

    const support::TemporaryFolder folder;
    const std::string cert = folder.path("cert");
    const std::string key = folder.path("key");
};

TEST_F(PemOptions, BelongTogether)
{
    EXPECT_EQ("", refusalOfBoth(cert, key));
    EXPECT_EQ("--tls-cert and --tls-key belong together", refusalOfBoth(cert, ""));
    EXPECT_EQ("--tls-cert and --tls-key belong together", refusalOfBoth("", key));
}

TEST_F(PemOptions, NameFilesThatAreFit)
{
    const std::string nothing = folder.path("nothing");
    const std::string inner = folder.path("folder");
    fs::create_directory(inner);
    EXPECT_EQ("cannot read " + nothing + ": No such file or directory",
              refusalOfBoth(nothing, key));
    EXPECT_EQ("cannot read " + nothing + ": No such file or directory",
              refusalOfBoth(cert, nothing));
    EXPECT_EQ(inner + " is not a file", refusalOfBoth(inner, key));
    EXPECT_EQ(key + " holds no certificate in PEM", refusalOfBoth(key, key));
    EXPECT_EQ(cert + " holds no private key in PEM", refusalOfBoth(cert, cert));
    // A pipe can be read once only.
    const std::string pipe = folder.path("pipe");
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    EXPECT_EQ("", refusalOfBoth(pipe, key));
}

TEST_F(PemOptions, NameFilesThatCanBeRead)
{
    fs::permissions(key, fs::perms(0));
    const pid_t pid = fork();
    if (pid == 0) {
        constexpr uid_t user = 4711;
        if (geteuid() == 0 && setresuid(user, user, user) != 0)
            _exit(2);
        _exit(refusalOfBoth(cert, key) == "cannot read " + key + ": Permission denied" ? 0 : 1);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_EQ(0, status);
}

TEST(ServeOptions, SuitTheMachine)
{
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    EXPECT_EQ(static_cast<size_t>(std::clamp(processors, 1L, 256L)),
              checked([](ServeOptions&) {}).workers);
    for (const size_t workers : {1U, 3U, 256U})
        EXPECT_EQ(workers, checked([&](ServeOptions& o) { o.workers = workers; }).workers);
}

TEST(ServeOptions, HaveAFrontThreadForFourWorkersUpToFour)
{
    for (const auto& [workers, threads] : {std::pair(1U, 1U),
                                           {3U, 1U},
                                           {4U, 1U},
                                           {5U, 2U},
                                           {8U, 2U},
                                           {9U, 3U},
                                           {12U, 3U},
                                           {13U, 4U},
                                           {16U, 4U},
                                           {17U, 4U},
                                           {256U, 4U}})
        EXPECT_EQ(threads, checked([&, workers = workers](ServeOptions& o) {
                               o.workers = workers;
                           }).frontThreads)
            << workers;
    for (const size_t threads : {1U, 2U, 64U})
        EXPECT_EQ(threads, checked([&](ServeOptions& o) {
                               o.workers = 12;
                               o.frontThreads = threads;
                           }).frontThreads);
}

TEST(ServeOptions, LetAParameterBeAsLongAsTheBody)
{
    EXPECT_EQ(77U, checked([](ServeOptions& o) { o.bodyBytes = 77; }).parameterBytes);
    for (const size_t bytes : {1U, 2U})
        EXPECT_EQ(bytes,
                  checked([&](ServeOptions& o) { o.parameterBytes = bytes; }).parameterBytes);
}

}  // namespace
